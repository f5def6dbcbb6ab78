import { readFile, readdir } from "node:fs/promises";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import type { Browser } from "playwright-core";
import { launch } from "./browser";

const distDir = inject("distDir");
const pageUrl = inject("pageUrl");

function pngSize(bytes: Buffer): [number, number] {
  expect(bytes.subarray(1, 4).toString("ascii")).toBe("PNG");
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

describe("dist/index.html", () => {
  let browser: Browser;
  beforeAll(async () => {
    browser = await launch();
  });
  afterAll(async () => {
    await browser?.close();
  });

  it("is the host document the shell serves", async () => {
    const page = await browser.newPage();
    // Read the document as built, before the entry script renders anything.
    await page.route("**/assets/*.js", (route) => route.abort());
    await page.goto(pageUrl);
    const doc = await page.evaluate(() => {
      const attr = (sel: string, name: string) => document.querySelector(sel)?.getAttribute(name) ?? null;
      const entry = document.querySelector<HTMLScriptElement>("script[src]");
      return {
        lang: document.documentElement.lang,
        classes: [...document.documentElement.classList],
        charset: document.characterSet,
        metaCharset: attr("meta[charset]", "charset"),
        icon: [attr("link[rel=icon]", "href"), attr("link[rel=icon]", "type")],
        touchIcon: attr("link[rel=apple-touch-icon]", "href"),
        viewport: attr("meta[name=viewport]", "content"),
        colorScheme: attr("meta[name=color-scheme]", "content"),
        title: document.title,
        entry: entry && { type: entry.type, crossOrigin: entry.crossOrigin, src: entry.getAttribute("src") },
        stylesheets: [...document.querySelectorAll("link[rel=stylesheet]")].map((l) => l.getAttribute("href")),
        preloads: [...document.querySelectorAll("link[rel=modulepreload]")].map((l) => l.getAttribute("href")),
        root: document.querySelector("body > #root")?.childNodes.length ?? null,
      };
    });
    await page.close();

    expect(doc.lang).toBe("en");
    expect(doc.classes).toEqual(["dark"]);
    expect(doc.charset).toBe("UTF-8");
    expect(doc.metaCharset?.toUpperCase()).toBe("UTF-8");
    expect(doc.icon).toEqual(["/favicon.png", "image/png"]);
    expect(doc.touchIcon).toBe("/apple-touch-icon.png");
    expect(doc.viewport).toBe("width=device-width, initial-scale=1.0");
    expect(doc.colorScheme).toBe("dark");
    expect(doc.title).toBe("Melodara");
    expect(doc.entry).toMatchObject({ type: "module", crossOrigin: "anonymous" });
    expect(doc.entry!.src).toMatch(/^\/assets\/index-[\w-]{8}\.js$/);
    expect(doc.stylesheets).toHaveLength(1);
    expect(doc.stylesheets[0]).toMatch(/^\/assets\/index-[\w-]{8}\.css$/);
    for (const href of doc.preloads) expect(href).toMatch(/^\/assets\/[\w-]+\.js$/);
    expect(doc.root).toBe(0);
  });

  it("names only files of its own build", async () => {
    const html = await readFile(join(distDir, "index.html"), "utf8");
    expect(html).not.toMatch(/(https?:)?\/\/[a-z0-9.-]+\.[a-z]{2,}/i);
    const assets = new Set(await readdir(join(distDir, "assets")));
    for (const [, ref] of html.matchAll(/(?:src|href)="([^"]+)"/g)) {
      if (ref.startsWith("/assets/")) expect(assets.has(ref.slice("/assets/".length)), ref).toBe(true);
      else expect(await readFile(join(distDir, ref))).toBeTruthy();
    }
  });

  it("ships the icons and the logo at their sizes", async () => {
    for (const [file, size] of [
      ["favicon.png", 64],
      ["apple-touch-icon.png", 180],
      ["logo.png", 128],
    ] as const) {
      expect(pngSize(await readFile(join(distDir, file))), file).toEqual([size, size]);
    }
  });

  it("emits the interface typefaces as woff2 files under /assets/", async () => {
    const assets = await readdir(join(distDir, "assets"));
    const fonts = assets.filter((f) => f.endsWith(".woff2"));
    for (const prefix of [
      "figtree-latin-wght-normal-",
      "figtree-latin-ext-wght-normal-",
      "merriweather-vietnamese-wght-normal-",
      "jetbrains-mono-greek-wght-normal-",
      "noto-sans-khmer-khmer-wght-normal-",
      "kantumruy-pro-khmer-wght-normal-",
      "koulen-khmer-400-normal-",
    ]) {
      expect(fonts.some((f) => f.startsWith(prefix)), prefix).toBe(true);
    }
    expect(assets.filter((f) => f.endsWith(".woff"))).toEqual([]);
  });
});
