import { beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { cleanup, render } from "vitest-browser-react";
import { page, userEvent } from "vitest/browser";
import { createMemoryRouter, RouterProvider, useParams } from "react-router";
import { toast } from "sonner";
import { projectSchema, type Project } from "@/lib/schema";
import { autoAlignKey, closeStorage, getProject, listProjects, putMedia, putProject, storedKeys } from "@/lib/storage";
import { Toaster } from "../Toaster";
import { shell } from "../testing/fakeShell";
import { textFile, wavFile, webmFile } from "../testing/mediaFixtures";
import { HomePage } from "./HomePage";

vi.mock("@/lib/projectFile", async (importOriginal) => ({
  ...(await importOriginal<object>()),
  ...(await import("../testing/fakeShell")).fakeProjectFile,
}));

function Editor() {
  return <p>editor {useParams().id}</p>;
}

async function show() {
  const router = createMemoryRouter(
    [
      { path: "/", Component: HomePage },
      { path: "/project/:id", Component: Editor },
    ],
    { initialEntries: ["/"] },
  );
  const tree = (
    <>
      <RouterProvider router={router} />
      <Toaster />
    </>
  );
  const screen = await render(tree);
  // Renders the same page again: React renders that together with any update already waiting.
  again = () => screen.rerender(tree);
  return router;
}
let again: () => Promise<void>;

function stored(id: string, patch: Partial<Project> = {}): Project {
  return projectSchema.parse({
    id, name: `Song ${id}`, mode: "audio", mediaId: `media-${id}`, createdAt: 0, updatedAt: Date.now(), ...patch,
  });
}

function drop(files: File[], target: Element = document.querySelector("main")!) {
  const data = new DataTransfer();
  for (const f of files) data.items.add(f);
  const e = new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true });
  target.dispatchEvent(e);
  return e;
}

const lyricsBox = () => page.getByRole("textbox", { name: "Lyrics" });
const createButton = () => page.getByRole("button", { name: "Create project" });
const fileRow = () => document.querySelector("[data-slot=file-row]")?.textContent ?? "";

beforeEach(async () => {
  shell.reset();
  toast.dismiss();
  sessionStorage.clear();
  closeStorage();
  await new Promise((resolve) => {
    const req = indexedDB.deleteDatabase("melodara");
    req.onsuccess = req.onerror = req.onblocked = resolve;
  });
});

describe("creating a project", () => {
  it("from the first of three dropped files, with lyrics: stored, marked for alignment, opened", async () => {
    const router = await show();
    await expect.element(page.getByText("Projects you create will show up here.")).toBeVisible();
    const e = drop([wavFile("first.wav", 1), wavFile("second.wav"), wavFile("third.wav")]);
    expect(e.defaultPrevented).toBe(true);
    await expect.poll(fileRow).toContain("first.wav");
    expect(fileRow()).toContain("Audio · 0:01 · ");
    expect(fileRow()).not.toContain("second");
    await expect.element(page.getByText("Lyric visualizer for your song")).toBeVisible();
    await expect.element(lyricsBox()).toHaveFocus();

    await userEvent.type(lyricsBox(), "  \nfirst line\n\n   \nsecond line  ");
    await expect.element(page.getByText("2 lines")).toBeVisible();
    await createButton().click();

    await expect.poll(() => router.state.location.pathname).toMatch(/^\/project\//);
    const id = router.state.location.pathname.slice("/project/".length);
    expect(sessionStorage.getItem(autoAlignKey)).toBe(id);
    const p = await getProject(id);
    expect(p).toMatchObject({ name: "first", mode: "audio", lyrics: "first line\n\n   \nsecond line" });
  });

  it("with blank lyrics: no line count, no automatic alignment, empty lyrics; Ctrl+Enter creates", async () => {
    const router = await show();
    drop([wavFile(".wav")]);
    await expect.element(createButton()).toBeEnabled();
    await userEvent.type(lyricsBox(), "   \n  \n");
    expect(document.body.textContent).not.toMatch(/\d+ lines/);
    await userEvent.keyboard("{Control>}{Enter}{/Control}");
    await expect.poll(() => router.state.location.pathname).toMatch(/^\/project\//);
    expect(sessionStorage.getItem(autoAlignKey)).toBeNull();
    const [p] = await listProjects();
    expect(p).toMatchObject({ name: "", mediaName: ".wav", lyrics: "" });
  });

  it("keeps each lyric line on one row, so that a pasted paragraph of 250 KB is never wrapped", async () => {
    await show();
    const box = (await lyricsBox().element()) as HTMLTextAreaElement;
    const paragraph = "ខ្ញុំស្រលាញ់អ្នកយើងទៅផ្ទះ".repeat(3500); // 87,500 code units, 262 KB of UTF-8
    box.focus();
    document.execCommand("insertText", false, `${paragraph}\nយើងទៅផ្ទះ`);
    await expect.element(page.getByText("2 lines")).toBeVisible();
    expect(box.value.length).toBe(paragraph.length + 10);
    expect(box.getAttribute("wrap")).toBe("off");
    expect(box.scrollWidth).toBeGreaterThan(box.clientWidth * 100);
  });

  it("refuses a video without sound and keeps the file attached before", async () => {
    await show();
    await expect.element(createButton()).toBeDisabled();
    drop([await webmFile("clip.webm", true)]);
    await expect.element(page.getByText("Lyrics over your video")).toBeVisible();
    drop([await webmFile("silent.webm", false)]);
    await expect.element(page.getByText("This file has no audio track")).toBeVisible();
    drop([textFile("notes.mp3")]);
    await expect.element(page.getByText("Input has an unsupported or unrecognizable format.")).toBeVisible();
    expect(fileRow()).toContain("clip.webm");
    expect(fileRow()).toContain("Video · 0:01");

    await page.getByRole("button", { name: "Remove file" }).click();
    await expect.element(page.getByText("Song or music video")).toBeVisible();
    await expect.element(createButton()).toBeDisabled();
    expect(await listProjects()).toEqual([]);
  });

  it("attaches a chosen file, and a drop without files attaches nothing", async () => {
    await show();
    const input = document.querySelector<HTMLInputElement>("input[type=file]")!;
    expect(input.accept).toBe("audio/*,video/*,.mp3,.m4a,.wav,.flac,.ogg,.mp4,.mov,.webm,.mkv");
    // Text dragged onto the lyrics box is taken by the page, not inserted.
    const data = new DataTransfer();
    data.setData("text/plain", "dragged words");
    const e = new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true });
    document.querySelector("textarea")!.dispatchEvent(e);
    expect(e.defaultPrevented).toBe(true);
    expect(fileRow()).toBe("");

    await userEvent.upload(page.getByTestId("media-input"), wavFile("picked.wav"));
    await expect.poll(fileRow).toContain("picked.wav");
    expect(input.value).toBe("");
    await expect.element(page.getByRole("button", { name: "Replace file" })).toBeVisible();
  });
});

describe("the project list", () => {
  it("lists 12 recent projects in the sidebar and all of them in the grid, newest first", async () => {
    for (let i = 0; i < 30; i++) await putProject(stored(`p${i}`, { updatedAt: 1000 + i }));
    await show();
    await expect.element(page.getByRole("heading", { name: "Recent projects 30" })).toBeVisible();
    const recent = page.getByRole("navigation", { name: "Recent projects" }).getByRole("button");
    expect(recent.elements()).toHaveLength(12);
    expect(recent.elements()[0].textContent).toBe("Song p29");
    expect(document.querySelectorAll("[data-slot=project-card]")).toHaveLength(30);
  });

  it("shows lines and the time since the last change on each card, and opens it", async () => {
    // The clock stands still: 45 s ago stays "just now" however long the page takes to show it.
    const now = Date.now();
    const clock = vi.spyOn(Date, "now").mockReturnValue(now);
    onTestFinished(() => clock.mockRestore());
    await putProject(stored("a", { updatedAt: now - 45_000 }));
    await putProject(stored("b", { updatedAt: now - 25 * 3600_000, lines: [{ id: "l", words: [] }, { id: "m", words: [] }] }));
    await putProject(stored("c", { updatedAt: now - 3 * 86400_000, lines: [{ id: "l", words: [] }] }));
    const router = await show();
    await expect.element(page.getByText("1 line · 3 days ago")).toBeVisible();
    await expect.element(page.getByText("Not aligned · just now")).toBeVisible();
    await expect.element(page.getByText("2 lines · yesterday")).toBeVisible();
    await page.getByRole("button", { name: "Open Song b" }).click();
    await expect.poll(() => router.state.location.pathname).toBe("/project/b");
  });

  it("hints the shortcuts with this system's keys", async () => {
    await show();
    const keys = [...document.querySelectorAll("kbd")].map((k) => k.textContent);
    expect(keys).toEqual(navigator.userAgent.includes("Mac") ? ["⌘O", "⌘↵"] : ["Ctrl+O", "Ctrl+Enter"]);
  });

  it("deletes a project with its media, cover and stems after confirmation", async () => {
    await putProject(stored("keep"));
    await putMedia("media-keep", new Blob(["k"]));
    await putProject(stored("gone", { imageId: "img", stems: { instrumental: "inst", vocals: "voc" } }));
    for (const id of ["media-gone", "img", "inst", "voc"]) await putMedia(id, new Blob([id]));
    await show();

    const card = () => [...document.querySelectorAll("[data-slot=project-card]")].find((c) => c.textContent?.includes("Song gone"));
    await expect.poll(card).toBeTruthy();
    const options = page.getByRole("button", { name: "Project options" });
    await options.nth(0).click();
    await page.getByRole("menuitem", { name: "Delete" }).click();
    await expect.element(page.getByRole("alertdialog")).toBeVisible();
    await expect.element(page.getByText("Delete “Song gone”?")).toBeVisible();
    await page.getByRole("button", { name: "Cancel" }).click();
    await expect.poll(() => document.querySelector("[role=alertdialog]")).toBeNull();
    expect(await storedKeys("projects")).toHaveLength(2);

    await options.nth(0).click();
    await page.getByRole("menuitem", { name: "Delete" }).click();
    await page.getByRole("button", { name: "Delete" }).click();
    await expect.poll(card).toBeUndefined();
    await expect.poll(() => document.querySelector("[role=alertdialog]")).toBeNull();
    expect(await storedKeys("projects")).toEqual(["keep"]);
    expect(await storedKeys("media")).toEqual(["media-keep"]);
  });

  it("opens a project file from the sidebar", async () => {
    shell.files["/song.mlq"] = "imported";
    const router = await show();
    shell.dialogAnswer = null;
    await page.getByRole("button", { name: "Open project…" }).click();
    await expect.poll(() => shell.opened).toEqual([undefined]);
    expect(router.state.location.pathname).toBe("/");
    shell.dialogAnswer = "/song.mlq";
    await page.getByRole("button", { name: "Open project…" }).click();
    await expect.poll(() => router.state.location.pathname).toBe("/project/imported");
  });
});

describe("StorageMeter", () => {
  it("shows the usage, or nothing without an estimate", async () => {
    const estimate = vi.spyOn(navigator.storage, "estimate").mockResolvedValue({ usage: 2_500_000, quota: 10e9 });
    await show();
    await expect.element(page.getByText("Project storage")).toBeVisible();
    await expect.element(page.getByText("3 MB")).toBeVisible();
    const bar = document.querySelector<HTMLElement>("[data-slot=storage-meter] [role=presentation]")!;
    expect(bar.style.width).toBe("1%");
    await cleanup();
    estimate.mockResolvedValue({ usage: 0, quota: 10e9 });
    await show();
    await expect.element(page.getByText("What are we singing today?")).toBeVisible();
    await expect.poll(() => estimate.mock.results.length).toBe(2);
    await estimate.mock.results[1].value;
    await again();
    expect(document.querySelectorAll("[data-slot=storage-meter]")).toHaveLength(0);
    estimate.mockRestore();
  });
});
