import { describe, expect, it } from "vitest";
import { countOf, isMacUserAgent, shortcutHintFor } from "./wording";

describe("wording", () => {
  it.each([
    [0, "line", undefined, "0 lines"],
    [1, "line", undefined, "1 line"],
    [2, "line", undefined, "2 lines"],
    [1, "match", "matches", "1 match"],
    [3, "match", "matches", "3 matches"],
  ])("countOf(%s, %s)", (n, singular, plural, want) => expect(countOf(n, singular, plural)).toBe(want));

  const linux = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36";
  const mac = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36";
  const windows = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36";
  it.each([
    [linux, { key: "O" }, "Ctrl+O"],
    [linux, { shift: true, key: "Z" }, "Ctrl+Shift+Z"],
    [linux, { key: "Enter" }, "Ctrl+Enter"],
    [windows, { key: "S" }, "Ctrl+S"],
    [mac, { key: "O" }, "⌘O"],
    [mac, { shift: true, key: "Z" }, "⇧⌘Z"],
    [mac, { key: "Enter" }, "⌘↵"],
  ])("shortcut hint on %s: %j", (ua, shortcut, want) => expect(shortcutHintFor(isMacUserAgent(ua), shortcut)).toBe(want));
});
