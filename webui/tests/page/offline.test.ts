import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launch } from "./browser";

const pageUrl = inject("pageUrl");
const origin = new URL(pageUrl).origin;

const displayFamilies = [
  "Kantumruy Pro",
  "Noto Sans Khmer",
  "Battambang",
  "Koulen",
  "Moul",
  "Hanuman",
  "Siemreap",
  "Bayon",
  "Dangrek",
  "Fasthand",
  "Kdam Thmor Pro",
  "Noto Serif Khmer",
];

describe("the built page", () => {
  let browser: Browser;
  let page: Page;
  const requests: string[] = [];
  const failures: string[] = [];

  beforeAll(async () => {
    browser = await launch();
    page = await browser.newPage();
    page.on("request", (r) => requests.push(r.url()));
    page.on("requestfailed", (r) => failures.push(`${r.url()} ${r.failure()?.errorText}`));
    page.on("response", (r) => {
      if (r.status() >= 400) failures.push(`${r.url()} ${r.status()}`);
    });
    await page.goto(pageUrl, { waitUntil: "networkidle" });
    await page.locator("main").waitFor();
  });
  afterAll(async () => {
    await browser?.close();
  });

  it("loads every typeface it declares, and requests nothing from another origin", async () => {
    // Ask for every declared face so that each font file is fetched.
    const states = await page.evaluate(async () => {
      const faces = [...document.fonts];
      await Promise.allSettled(faces.map((f) => f.load()));
      return faces.map((f) => ({ family: f.family.replace(/^["']|["']$/g, ""), weight: f.weight, status: f.status }));
    });
    await page.waitForLoadState("networkidle");
    expect(states.filter((s) => s.status !== "loaded")).toEqual([]);
    const families = new Set(states.map((s) => s.family));
    for (const family of [
      "Figtree Variable",
      "Merriweather Variable",
      "JetBrains Mono Variable",
      "Inter Khmer Looped",
      "Inter Khmer Loopless",
      ...displayFamilies,
    ]) {
      expect(families.has(family), family).toBe(true);
    }
    expect(failures).toEqual([]);
    const fetched = requests.filter((u) => !u.startsWith("data:"));
    expect(fetched.length).toBeGreaterThan(20);
    expect(fetched.filter((u) => new URL(u).origin !== origin)).toEqual([]);
  });

  // Which font file actually drew the glyphs of a node, as Chromium reports it.
  async function fontsOf(style: string, text: string): Promise<Record<string, number>> {
    await page.evaluate(
      async ([style, text]) => {
        document.getElementById("probe")?.remove();
        const el = document.createElement("div");
        el.id = "probe";
        el.setAttribute("style", style);
        el.textContent = text;
        document.body.append(el);
        await document.fonts.ready;
      },
      [style, text],
    );
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("DOM.enable");
    await cdp.send("CSS.enable");
    const { root } = await cdp.send("DOM.getDocument");
    const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector: "#probe" });
    const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
    await cdp.detach();
    return Object.fromEntries(
      fonts.filter((f) => f.isCustomFont).map((f) => [f.familyName, f.glyphCount]),
    );
  }

  it.each([
    // The default text list: Latin from Figtree, Khmer from the looped Khmer face.
    ["text", "", "Melodara ចម្រៀង karaoke", ["Figtree", "Noto Sans Khmer"]],
    // The heading list: Latin from Merriweather, Khmer from the loopless Khmer face.
    ["headings", "font-family: var(--font-heading)", "Melodara ចម្រៀង", ["Merriweather", "Kantumruy Pro"]],
    ["a display family", "font-family: Koulen", "Koulen ចម្រៀង", ["Koulen"]],
    ["a display family without Latin", "font-family: Siemreap, var(--font-sans)", "Siemreap ចម្រៀង", ["Siemreap", "Figtree"]],
  ])("draws each script of a mixed line in its face: %s", async (_name, style, text, want) => {
    // Chromium names a face by its file's family, which may carry a style ("Figtree Light").
    const fonts = await fontsOf(style, text);
    const drawn = Object.keys(fonts);
    expect(drawn).toHaveLength(want.length);
    for (const family of want) {
      const name = drawn.find((d) => d === family || d.startsWith(`${family} `));
      expect(name, `${family} among ${drawn.join(", ")}`).toBeDefined();
      expect(fonts[name!]).toBeGreaterThan(0);
    }
  });
});
