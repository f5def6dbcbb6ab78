import { describe, expect, it } from "vitest";
import { longestLineLength, textAreaWrap } from "./textLayout";

describe("textAreaWrap", () => {
  const long = "ក".repeat(2001);
  it.each([
    ["", 0, "soft"],
    ["ab\ncde\r\nf", 4, "soft"],
    ["\n\n", 0, "soft"],
    [`${"ខ".repeat(2000)}\nx`, 2000, "soft"],
    [`a\n${long}\nb`, 2001, "off"],
    [long, 2001, "off"],
  ])("%#: longest line %i gives %s", (text, longest, wrap) => {
    expect(longestLineLength(text)).toBe(longest);
    expect(textAreaWrap(text)).toBe(wrap);
  });
});
