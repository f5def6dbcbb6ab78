// The Media tab in the browser (outside the desktop window): the vocal level slider, the sound
// choice and stem removal, and the cover image.
import { beforeEach, describe, expect, it } from "vitest";
import { render } from "vitest-browser-react";
import { page, userEvent } from "vitest/browser";
import { Toaster } from "sonner";
import { TooltipProvider } from "@/app/ui/tooltip";
import { projectSchema, type Project } from "@/lib/schema";
import { coverImageAtom, currentProjectAtom, editHistoryAtom, editorStore, emptyHistory, separatingSinceAtom, undo } from "@/lib/state";
import { getMedia, putMedia } from "@/lib/storage";
import { MediaTab } from "./MediaTab";

const store = editorStore;
const project = () => store.get(currentProjectAtom)!;

function open(patch: Partial<Project> = {}) {
  store.set(
    currentProjectAtom,
    projectSchema.parse({ id: "p", name: "Song", mode: "audio", mediaId: "m", mediaName: "song.wav", createdAt: 0, updatedAt: 0, ...patch }),
  );
  store.set(editHistoryAtom, emptyHistory);
  store.set(coverImageAtom, null);
  store.set(separatingSinceAtom, null);
}

const tab = () =>
  render(
    <TooltipProvider>
      <div style={{ width: 300, height: 800 }}>
        <MediaTab />
      </div>
      <Toaster />
    </TooltipProvider>,
  );

function pointer(type: string, target: Element, x: number, y: number) {
  target.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, pointerId: 1, button: 0, buttons: type === "pointerup" ? 0 : 1, clientX: x, clientY: y, isPrimary: true }));
}

async function pngFile(): Promise<File> {
  const canvas = new OffscreenCanvas(4, 4);
  const g = canvas.getContext("2d")!;
  g.fillStyle = "#e07c46";
  g.fillRect(0, 0, 4, 4);
  return new File([await canvas.convertToBlob({ type: "image/png" })], "cover.png", { type: "image/png" });
}

beforeEach(() => open());

describe("MediaTab", () => {
  it("reads the Vocals slider's own percentage text back as a fraction", async () => {
    open({ stems: { instrumental: "si", vocals: "sv" }, audioTrack: "instrumental", vocals: { level: 0.8, mutes: [] } });
    await tab();
    const slider = page.getByRole("slider", { name: "Vocals" });
    await expect.element(slider).toHaveAttribute("aria-valuetext", "80%");
    const bar = document.querySelector("[data-slot=slider]")!;
    const format = (v: number) => (v === 0 ? "Off" : `${Math.round(v * 100)}%`);
    const typeInto = async (text: string | null) => {
      const shown = format(project().vocals.level);
      const r = bar.getBoundingClientRect();
      pointer("pointerdown", bar, r.left + 30, r.top + 10);
      pointer("pointerup", bar, r.left + 30, r.top + 10);
      const box = page.getByRole("textbox", { name: "Vocals" });
      await expect.element(box).toHaveValue(shown);
      if (text !== null) await box.fill(text);
      await userEvent.keyboard("{Enter}");
      await expect.element(page.getByRole("slider", { name: "Vocals" })).toBeVisible();
    };
    // A click and leave keeps the level as it is.
    await typeInto(null);
    expect(project().vocals.level).toBe(0.8);
    for (const [typed, want] of [["40%", 0.4], ["25", 0.25], ["150%", 1], ["0", 0]] as const) {
      await typeInto(typed);
      expect(project().vocals.level, typed).toBe(want);
    }
    await expect.element(page.getByRole("slider", { name: "Vocals" })).toHaveAttribute("aria-valuetext", "Off");
  });

  it("switches the sound between the song and the stems, and removes the stems", async () => {
    await putMedia("si", new Blob(["i"]));
    await putMedia("sv", new Blob(["v"]));
    open({ stems: { instrumental: "si", vocals: "sv" }, audioTrack: "original" });
    await tab();
    await expect.element(page.getByText("song.wav")).toBeVisible();
    expect(page.getByRole("slider", { name: "Vocals" }).query()).toBeNull();
    await page.getByRole("button", { name: "Stems", exact: true }).click();
    expect(project().audioTrack).toBe("instrumental");
    await expect.element(page.getByRole("slider", { name: "Vocals" })).toBeVisible();
    await page.getByRole("button", { name: "Original" }).click();
    expect(project().audioTrack).toBe("original");

    await page.getByRole("button", { name: "Remove stems" }).click();
    await expect.element(page.getByRole("button", { name: "Separate vocals" })).toBeDisabled();
    await expect.element(page.getByText("Vocal separation runs in the Melodara desktop app.")).toBeVisible();
    expect(project().stems).toBeNull();
    // Undo can bring the stems back, so their blobs stay while the history names them.
    expect(await getMedia("sv")).not.toBeNull();
    undo();
    await expect.element(page.getByRole("button", { name: "Remove stems" })).toBeVisible();
  });

  it("takes a chosen cover image, refuses a file that is no image, and removes the cover", async () => {
    await tab();
    await expect.element(page.getByText("Drop or choose an image")).toBeVisible();
    const chooser = document.querySelector<HTMLInputElement>('[data-slot="cover-file"]')!;
    await userEvent.upload(chooser, new File(["not an image"], "notes.png", { type: "image/png" }));
    await expect.element(page.getByText("That image could not be read")).toBeVisible();
    expect(project().imageId).toBeNull();

    await userEvent.upload(chooser, await pngFile());
    await expect.poll(() => project().imageId).not.toBeNull();
    expect(chooser.value).toBe("");
    const id = project().imageId!;
    expect((await getMedia(id))?.type).toBe("image/png");
    expect(project().style.background.useMedia).toBe(true);
    await expect.element(page.getByRole("button", { name: "Remove image" })).toBeVisible();
    expect(document.querySelector("[data-slot=cover-file]")!.previousElementSibling!.querySelector("img")).not.toBeNull();

    await page.getByRole("button", { name: "Remove image" }).click();
    await expect.element(page.getByText("Drop or choose an image")).toBeVisible();
    expect(project().imageId).toBeNull();
  });

  it("has no cover image section for a video", async () => {
    open({ mode: "video" });
    await tab();
    await expect.element(page.getByText("Video ·", { exact: false })).toBeVisible();
    expect(page.getByText("Cover image").query()).toBeNull();
  });
});
