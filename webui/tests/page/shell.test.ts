// The built page as the window shows it: the entry script's drop guard, and a project made on the
// home page that is still listed after the page is loaded again.
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import type { Browser } from "playwright-core";
import { launch } from "./browser";
import { wav } from "../wav";

const pageUrl = inject("pageUrl");

describe("the application page", () => {
  let browser: Browser;
  beforeAll(async () => {
    browser = await launch();
  });
  afterAll(async () => {
    await browser?.close();
  });

  it("cancels drops that no drop zone takes", async () => {
    const page = await browser.newPage();
    await page.goto(pageUrl);
    await page.getByRole("heading", { name: "What are we singing today?" }).waitFor();
    const prevented = await page.evaluate(() =>
      ["dragover", "drop"].map((type) => {
        const e = new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() });
        document.documentElement.dispatchEvent(e);
        return e.defaultPrevented;
      }),
    );
    expect(prevented).toEqual([true, true]);
    await page.close();
  });

  it("keeps a project created on the home page across loads, and opens the editor's path directly", async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(pageUrl);
    await page.locator("input[type=file]").setInputFiles({ name: "My Song.wav", mimeType: "audio/wav", buffer: wav(1) });
    await page.getByText("Audio · 0:01").waitFor();
    await page.getByRole("textbox", { name: "Lyrics" }).fill("one line");
    await page.getByRole("button", { name: "Create project" }).click();
    await page.waitForURL(/\/project\/[\w-]+$/);
    const id = new URL(page.url()).pathname.split("/").pop()!;
    expect(await page.evaluate(() => sessionStorage.getItem("mq-auto-align"))).toBe(id);

    // Loading the editor's path directly serves the page, whose router finds the route.
    await page.goto(`${pageUrl}project/${id}`);
    await page.locator("#root > *").first().waitFor();
    expect(new URL(page.url()).pathname).toBe(`/project/${id}`);

    await page.goto(pageUrl);
    await page.getByRole("button", { name: "Open My Song" }).waitFor();
    expect(await page.title()).toBe("Melodara");
    await context.close();
  });
});
