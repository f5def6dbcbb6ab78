import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const root = fileURLToPath(new URL("../../..", import.meta.url));
const css = readFileSync(new URL("./fonts.css", import.meta.url), "utf8");

type Face = { family: string; weight: string; src: string; range: string };
const faces: Face[] = [...css.matchAll(/@font-face \{([^}]*)\}/g)].map(([, body]) => ({
  family: /font-family: "([^"]+)"/.exec(body)![1],
  weight: /font-weight: ([^;]+);/.exec(body)![1],
  src: /src: url\("([^"]+)"\)/.exec(body)![1],
  range: /unicode-range: ([^;]+);/.exec(body)![1],
}));

describe("fonts.css", () => {
  it("is what its generator writes from the installed packages", () => {
    expect(() =>
      execFileSync(process.execPath, ["scripts/gen-fonts-css.mjs", "--check"], { cwd: root, stdio: "pipe" }),
    ).not.toThrow();
  });

  it("limits the interface's Khmer faces to the Khmer blocks", () => {
    for (const family of ["Inter Khmer Looped", "Inter Khmer Loopless"]) {
      const own = faces.filter((f) => f.family === family);
      expect(own).toHaveLength(1);
      expect(own[0].range).toBe("U+1780-17FF,U+19E0-19FF,U+200B,U+25CC");
      expect(own[0].src).toMatch(/-khmer-wght-normal\.woff2$/);
    }
  });

  it.each([
    ["Kantumruy Pro", "300 400 500 600 700"],
    ["Noto Sans Khmer", "300 400 500 600 700 800"],
    ["Battambang", "400 700 900"],
    ["Koulen", "400"],
    ["Moul", "400"],
    ["Hanuman", "400 700 900"],
    ["Siemreap", "400"],
    ["Bayon", "400"],
    ["Dangrek", "400"],
    ["Fasthand", "400"],
    ["Kdam Thmor Pro", "400"],
    ["Noto Serif Khmer", "400 500 600 700 800"],
  ])("serves %s in weights %s, as khmer and latin woff2 files", (family, weights) => {
    const own = faces.filter((f) => f.family === family);
    const khmer = own.filter((f) => /-khmer-\d+-normal\.woff2$/.test(f.src));
    expect(khmer.map((f) => f.weight).join(" ")).toBe(weights);
    for (const f of own) {
      expect(f.src).toMatch(/^@fontsource\/[a-z-]+\/files\/[a-z-]+-(khmer|latin)-\d+-normal\.woff2$/);
    }
    expect(own.length === khmer.length || own.length === 2 * khmer.length).toBe(true);
  });
});
