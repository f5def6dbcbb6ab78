import { describe, expect, it } from "vitest";
import { render } from "vitest-browser-react";
import { expectColor } from "../../../tests/color";

async function styleOf(className: string, tag: "div" | "input" = "div") {
  const Tag = tag;
  const screen = await render(<Tag data-testid="probe" className={className} />);
  return getComputedStyle(screen.container.querySelector("[data-testid=probe]")!);
}

describe("design tokens", () => {
  it.each<[string, keyof CSSStyleDeclaration, string]>([
    ["text-xxs", "fontSize", "10px"],
    ["text-xxs", "lineHeight", "13.3333px"],
    ["text-xs", "fontSize", "11px"],
    ["text-xs", "lineHeight", "14.6667px"],
    ["text-sm", "lineHeight", "20px"],
    ["text-4xl", "fontSize", "36px"],
    ["font-strong", "fontWeight", "450"],
    ["font-light", "fontWeight", "300"],
    ["rounded-sm", "borderTopLeftRadius", "3.6px"],
    ["rounded-md", "borderTopLeftRadius", "4.8px"],
    ["rounded-lg", "borderTopLeftRadius", "6px"],
    ["rounded-xl", "borderTopLeftRadius", "8.4px"],
    ["p-1", "paddingTop", "4px"],
    ["tracking-tight", "letterSpacing", "-0.4px"],
    ["tabular", "fontVariantNumeric", "tabular-nums"],
    ["transition-colors", "transitionDuration", "0.15s"],
    ["transition-colors", "transitionTimingFunction", "cubic-bezier(0.4, 0, 0.2, 1)"],
    ["animate-spin", "animationDuration", "1s"],
    ["font-mono", "fontFamily", '"JetBrains Mono Variable", ui-monospace, Menlo, monospace'],
    ["font-heading", "fontFamily", '"Merriweather Variable", "Inter Khmer Loopless", serif'],
  ])("%s sets %s to %s", async (className, property, value) => {
    expect((await styleOf(className))[property]).toBe(value);
  });

  it.each([
    ["bg-background", "#121212"],
    ["bg-canvas", "#171717"],
    ["bg-primary", "#008cff"],
    ["bg-primary/80", "#008cffcc"],
    ["bg-muted", "#ffffff17"],
    ["bg-inset", "#ffffff1c"],
    ["bg-selection", "#013e70"],
    ["bg-chart-4", "#cc3399"],
    ["bg-sidebar-primary", "#008cff"],
  ])("%s is %s", async (className, hex) => {
    expectColor((await styleOf(className)).backgroundColor, hex);
  });

  it("are keyed to the root's dark class", async () => {
    const root = document.documentElement;
    expect(getComputedStyle(root).getPropertyValue("--primary")).toBe("#008cff");
    root.classList.remove("dark");
    try {
      expect(getComputedStyle(root).getPropertyValue("--primary")).toBe("");
    } finally {
      root.classList.add("dark");
    }
  });

  it("style the page: dark body, default faces, no selection outside inputs", async () => {
    const body = getComputedStyle(document.body);
    expectColor(body.backgroundColor, "#121212");
    expectColor(body.color, "#f2f2f2");
    expect(body.fontFamily).toBe('"Figtree Variable", "Inter Khmer Looped", sans-serif');
    expect(body.userSelect).toBe("none");
    expect(body.overflow).toBe("hidden");
    expect(body.overscrollBehaviorY).toBe("none");
    expect(getComputedStyle(document.documentElement).overscrollBehaviorX).toBe("none");
    expect(body.textRendering).toBe("geometricprecision");
    expect((await styleOf("", "input")).userSelect).toBe("text");
    expectColor((await styleOf("border")).borderTopColor, "#ffffff0f");
  });
});
