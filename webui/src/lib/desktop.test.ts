import { describe, expect, it } from "vitest";
import { encodeHeaderValue, revealLabelFor } from "./desktop";

describe("desktop bridge helpers", () => {
  it.each([
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/131.0 Safari/537.36 Edg/131.0", "Show in Explorer"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 Safari/605.1.15", "Show in Finder"],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/131.0 Safari/537.36", "Show in folder"],
    ["", "Show in folder"],
  ])("labels the reveal button for %s", (agent, label) => {
    expect(revealLabelFor(agent)).toBe(label);
  });

  it.each([
    ["line feeds and blanks", "a b\nc", "a%20b%0Ac"],
    ["the characters kept as they are", "AZaz09-_.!~*'()", "AZaz09-_.!~*'()"],
    ["percent, plus and backslash", "%+\\", "%25%2B%5C"],
    ["Khmer in upper-case hexadecimal", "ក", "%E1%9E%80"],
    ["a lone surrogate", "\uDC00", "%EF%BF%BD"],
  ])("percent-encodes %s", (_label, text, encoded) => {
    expect(encodeHeaderValue(text)).toBe(encoded);
  });
});
