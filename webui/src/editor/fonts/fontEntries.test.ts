import { describe, expect, it } from "vitest";
import { fontEntries, listBoxHeight, renderedRange, type FontEntry } from "./fontEntries";

const web = ["Kantumruy Pro", "Noto Sans Khmer", "Moul"];
const label = (e: FontEntry) => (e.kind === "header" ? `#${e.label}` : e.kind === "none" ? "none" : `${e.name}${e.system ? "*" : ""}`);

describe("fontEntries", () => {
  it.each([
    { name: "empty choice first with an empty query", query: "", empty: "None", device: ["Arial"], want: ["none", "#Khmer web fonts", "Kantumruy Pro", "Noto Sans Khmer", "Moul", "#On this device", "Arial*"] },
    { name: "any query hides the empty choice", query: "mo", empty: "None", device: ["Arial", "Monaco"], want: ["#Khmer web fonts", "Moul", "#On this device", "Monaco*"] },
    { name: "no web match drops its header, device header stays", query: "zz", empty: undefined, device: ["Arial"], want: ["#On this device"] },
    { name: "matching ignores letter case", query: "noto", empty: undefined, device: ["NOTO Mono"], want: ["#Khmer web fonts", "Noto Sans Khmer", "#On this device", "NOTO Mono*"] },
  ])("$name", ({ query, empty, device, want }) => {
    expect(fontEntries({ query, webFamilies: web, deviceFamilies: device, emptyLabel: empty, desktop: true }).map(label)).toEqual(want);
  });

  it("says why the device list is empty", () => {
    const tail = (desktop: boolean) => fontEntries({ query: "", webFamilies: web, deviceFamilies: [], desktop }).map(label).slice(-2);
    expect(tail(true)).toEqual(["#On this device", "#No installed fonts found"]);
    expect(tail(false)).toEqual(["#On this device", "#Available in the desktop app"]);
  });
});

describe("the rendered window", () => {
  it("has a box of at most 320 px", () => {
    expect(listBoxHeight(3)).toBe(104);
    expect(listBoxHeight(200)).toBe(320);
  });

  it("renders the visible ten and six more on each side", () => {
    const counts = [0, 400, 1000, 3000, 6000 - 320].map((s) => {
      const [a, b] = renderedRange(s, 200);
      return b - a;
    });
    expect(counts[0]).toBe(16);
    for (const n of counts.slice(1)) expect([22, 23]).toContain(n);
    expect(renderedRange(200 * 32 - 320, 200)[1]).toBe(200);
    expect(renderedRange(0, 3)).toEqual([0, 3]);
  });
});
