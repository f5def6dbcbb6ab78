// Alignment through the real desktop window: a project created on the home page from a short song
// with Khmer lyrics is separated, aligned by the native half, and its timed lines appear on the
// timeline. Skipped when no binary with the window shell is built, and skipped with the native
// half's own text when the binary was built without one of the models it needs.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { wav } from "../wav";
import { closeWindow, hasShell, openWindow, type DesktopWindow } from "./window";

const lyrics = ["ខ្ញុំស្រលាញ់អ្នក", "អ្នកស្រលាញ់ខ្ញុំ", "យើងទៅផ្ទះ"];
const songSeconds = 6;

/**
 * A sung-like phrase per lyric line: syllables of a vibrato voice with its harmonics and a vowel
 * colour, over a low accompaniment that never stops.
 */
function song(t: number): number {
  const accompaniment = 0.08 * Math.sin(2 * Math.PI * 110 * t) + 0.04 * Math.sin(2 * Math.PI * 165 * t);
  const line = Math.floor(t / 2);
  const inLine = t - line * 2;
  if (inLine < 0.3 || inLine > 1.8) return accompaniment;
  const syllable = (inLine - 0.3) / 0.25;
  const within = syllable - Math.floor(syllable);
  const envelope = Math.sin(Math.PI * within) ** 0.6;
  const pitch = 196 * (1 + 0.12 * ((Math.floor(syllable) + line) % 3)) * (1 + 0.01 * Math.sin(2 * Math.PI * 5.5 * t));
  let voice = 0;
  for (let h = 1; h <= 8; h++) voice += Math.sin(2 * Math.PI * pitch * h * t) / h ** (1 + 0.4 * (Math.floor(syllable) % 2));
  return accompaniment + 0.35 * envelope * voice;
}

/** The tiny requests that answer "embedded model is missing: …" when the binary lacks a model. */
async function missingModel(page: Page): Promise<string | null> {
  const silence = [...wav(0.25, () => 0, 16000)];
  const answers = await page.evaluate(async (wavBytes) => {
    const shell = (window as unknown as { __MLQ_SHELL__: { invoke(n: string, b: unknown, h?: object): Promise<unknown> } }).__MLQ_SHELL__;
    const errorOf = (p: Promise<unknown>) => p.then(() => "", (e: unknown) => String(e));
    return [
      await errorOf(shell.invoke("align", new Float32Array(4000), { "x-text": encodeURIComponent("ខ្ញុំ") })),
      await errorOf(shell.invoke("separate", new Uint8Array(wavBytes))),
    ];
  }, silence);
  return answers.find((a) => a.includes("embedded model is missing")) ?? null;
}

describe.skipIf(!hasShell)("alignment in the desktop window", () => {
  const root = hasShell ? mkdtempSync(join(tmpdir(), "mlq-align-")) : "";
  let window: DesktopWindow | null = null;
  let page: Page;
  let missing: string | null = null;
  const problems: string[] = [];

  beforeAll(async () => {
    window = await openWindow(root);
    page = window.page;
    page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
    page.on("console", (m) => {
      // Refused commands also show up as failed resources; their texts reach the user as toasts.
      if (m.type() === "error" && !m.text().startsWith("Failed to load resource")) problems.push(`console: ${m.text()}`);
    });
    missing = await missingModel(page);
  }, 120_000);

  afterAll(async () => {
    if (window) await closeWindow(window);
    if (root) rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  });

  it("creates a project from a short song with lyrics and shows its timed lines", async (ctx) => {
    if (missing) {
      const note = `skipped, the binary lacks a model: ${missing}`;
      console.warn(`align.test.ts ${note}`);
      ctx.skip(note);
    }
    await page.getByRole("heading", { name: "What are we singing today?" }).waitFor();
    await page.locator("input[type=file]").setInputFiles({ name: "ចម្រៀង.wav", mimeType: "audio/wav", buffer: wav(songSeconds, song, 16000) });
    await page.getByText("Audio · 0:06").waitFor();
    await page.getByRole("textbox", { name: "Lyrics" }).fill(lyrics.join("\n"));
    await page.getByRole("button", { name: "Create project" }).click();
    await page.waitForURL(/\/project\/[\w-]+$/);

    // Opening a project with lyrics and no timing separates the vocals, then aligns on them.
    const done = page.getByText(/^Aligned \d+ lines$/);
    const failed = page.getByText(/Alignment failed|embedded model|Aligning on the full mix instead/);
    // However long the machine takes: the test's own timeout bounds the wait.
    await Promise.race([done.waitFor({ timeout: 0 }), failed.waitFor({ timeout: 0 })]);
    expect(await failed.count(), await failed.allInnerTexts().then((t) => t.join("\n"))).toBe(0);
    expect(await done.innerText()).toBe(`Aligned ${lyrics.length} lines`);
    await page.getByText(/^On the separated vocals · \d+s$/).waitFor();

    // Every lyric line is a block on the timeline, its words timed inside the song and in order.
    const blocks = page.locator("[data-slot=line-block]");
    await expect.poll(() => blocks.count()).toBe(lyrics.length);
    const compact = (s: string) => s.replace(/[\s\u200b]/g, "");
    const titles = await page.locator("[data-slot=line-title]").allInnerTexts();
    expect(titles.map(compact)).toEqual(lyrics);
    const tips = await page.locator("[data-slot=word-chip]").evaluateAll((els) => els.map((e) => e.getAttribute("title") ?? ""));
    expect(tips.length).toBeGreaterThanOrEqual(lyrics.length);
    const seconds = (m: RegExpMatchArray) => Number(m[1]) * 60 + Number(m[2]);
    // Shown to the hundredth, so a word of a single frame may show the same start and end.
    let last = 0;
    for (const tip of tips) {
      const times = [...tip.matchAll(/(\d+):(\d\d(?:\.\d+)?)/g)].map(seconds);
      expect(times, tip).toHaveLength(2);
      const [start, end] = times;
      expect(start, tip).toBeGreaterThanOrEqual(last);
      expect(end, tip).toBeGreaterThanOrEqual(start);
      expect(end, tip).toBeLessThanOrEqual(songSeconds);
      last = end;
    }
    expect(last).toBeGreaterThan(0);
    expect(problems).toEqual([]);
  }, 300_000);
});
