import { describe, expect, it } from "vitest";
import { mergeClassNames } from "./classNames";

describe("mergeClassNames", () => {
  it.each<[string, Parameters<typeof mergeClassNames>, string]>([
    ["padding shorthand replaces both axes", ["px-2 py-1", "p-3"], "p-3"],
    ["later side padding survives over the shorthand", ["p-3", "px-2"], "p-3 px-2"],
    ["own size xxs replaces xs", ["text-xs", "text-xxs"], "text-xxs"],
    ["xs replaces own size xxs", ["text-xxs", "text-xs"], "text-xs"],
    ["xxs is a size, not a colour", ["text-xxs", "text-primary"], "text-xxs text-primary"],
    ["two colours: the last wins", ["text-primary text-foreground"], "text-foreground"],
    ["own weight strong replaces medium", ["font-medium", "font-strong"], "font-strong"],
    ["strong is a weight, not a family", ["font-heading", "font-strong"], "font-heading font-strong"],
    ["two backgrounds", ["bg-primary", "bg-destructive/20"], "bg-destructive/20"],
    ["variants merge separately", ["hover:bg-primary bg-card", "hover:bg-muted"], "bg-card hover:bg-muted"],
    ["arbitrary size against a named one", ["text-sm", "text-[0.8rem]"], "text-[0.8rem]"],
    ["radius", ["rounded-lg", "rounded-[min(var(--radius-md),10px)]"], "rounded-[min(var(--radius-md),10px)]"],
    ["unrelated classes kept in order", ["flex items-center", "gap-2"], "flex items-center gap-2"],
  ])("%s", (_name, input, expected) => {
    expect(mergeClassNames(...input)).toBe(expected);
  });

  it("accepts lists, records and skips empty values", () => {
    expect(
      mergeClassNames("a", ["b", ["c", false]], { d: true, e: false }, undefined, null, "", 0, "f"),
    ).toBe("a b c d f");
  });

  it("lets the caller's record override a default", () => {
    expect(mergeClassNames("h-8 bg-primary", { "bg-secondary": true, "h-6": false })).toBe(
      "h-8 bg-secondary",
    );
  });

  it("returns an empty text for nothing", () => {
    expect(mergeClassNames()).toBe("");
    expect(mergeClassNames(false, null, undefined, "")).toBe("");
  });
});
