import { MemoryRouter, Route, Routes } from "react-router";
import { describe, expect, it, vi } from "vitest";
import { render } from "vitest-browser-react";
import { page, userEvent } from "vitest/browser";
import { TooltipProvider } from "@/app/ui/tooltip";
import { audioBufferToWav } from "@/lib/exporter/audio";
import { projectSchema } from "@/lib/schema";
import { coalesceMs, currentProjectAtom, editHistoryAtom, editorStore } from "@/lib/state";
import { getProject, putMedia, putProject } from "@/lib/storage";
import { EditorPage } from "./EditorPage";

function songWav(): Blob {
  const buffer = new AudioBuffer({ numberOfChannels: 1, length: 16000, sampleRate: 16000 });
  buffer.getChannelData(0).fill(0.1);
  return audioBufferToWav(buffer);
}

async function openEditor(patch: Record<string, unknown> = {}) {
  const id = crypto.randomUUID();
  const stored = { id, name: "Song", mode: "audio", mediaId: `${id}-m`, createdAt: 1, updatedAt: 2, templateId: "builtin:x", ...patch };
  await putProject(stored as never);
  await putMedia(`${id}-m`, songWav());
  await render(
    <TooltipProvider>
      <div style={{ width: 1400, height: 860 }}>
        <MemoryRouter initialEntries={[`/project/${id}`]}>
          <Routes>
            <Route path="/project/:id" element={<EditorPage />} />
            <Route path="/" element={<p>home</p>} />
          </Routes>
        </MemoryRouter>
      </div>
    </TooltipProvider>,
  );
  await expect.element(page.getByRole("textbox", { name: "Project name" })).toHaveValue("Song");
  return id;
}

describe("EditorPage", () => {
  it("opens the project, writes it back read through its rules, and shows the inspector's sections", async () => {
    const id = await openEditor({ style: { text: { size: 500 } } });
    for (const title of ["Lyrics", "Fill", "Romanization", "Intro title", "Palette", "Visualizer", "Background", "Effects"]) {
      await expect.element(page.getByRole("heading", { name: title, exact: true })).toBeInTheDocument();
    }
    await expect.element(page.getByText("Add a cover image from the Media tab.")).toBeVisible();
    // Written back by the autosave a moment after opening.
    await expect.poll(async () => (await getProject(id))?.style.text.size).toBe(54);
  });

  it("goes home when the song is missing", async () => {
    const id = crypto.randomUUID();
    await putProject(projectSchema.parse({ id, name: "Lost", mode: "audio", mediaId: "nowhere", createdAt: 1, updatedAt: 1 }));
    await render(
      <MemoryRouter initialEntries={[`/project/${id}`]}>
        <Routes>
          <Route path="/project/:id" element={<EditorPage />} />
          <Route path="/" element={<p>home page</p>} />
        </Routes>
      </MemoryRouter>,
    );
    await expect.element(page.getByText("home page")).toBeVisible();
  });

  // Renames within the coalescing pause make one step, so whether the field's own undo joins the
  // typed rename depends on the clock: the test holds Date.now still and moves it by hand (not
  // with fake timers, which every expect.poll try would move on).
  it.each([
    { gap: "no pause", pause: 0, afterEditorUndo: "Song", pastLeft: 0 },
    { gap: "a pause", pause: coalesceMs, afterEditorUndo: "Renamed", pastLeft: 1 },
  ])("leaves Ctrl+Z in the name field to the field and undoes elsewhere ($gap before the field's undo)", async ({ pause, afterEditorUndo, pastLeft }) => {
    await openEditor();
    let now = Date.now();
    const clock = vi.spyOn(Date, "now").mockImplementation(() => now);
    try {
      const name = page.getByRole("textbox", { name: "Project name" });
      await name.fill("Renamed");
      expect(editorStore.get(editHistoryAtom).past.length).toBe(1);
      now += pause;
      await userEvent.keyboard("{Control>}z{/Control}");
      // The field's own undo changes its text; the editor's history is not stepped back.
      await expect.element(name).toHaveValue("Song");
      expect(editorStore.get(currentProjectAtom)?.name).toBe("Song");
      expect(editorStore.get(editHistoryAtom).future.length).toBe(0);
      (document.activeElement as HTMLElement).blur();
      await userEvent.keyboard("{Control>}z{/Control}");
      expect(editorStore.get(editHistoryAtom).future.length).toBe(1);
      expect(editorStore.get(editHistoryAtom).past.length).toBe(pastLeft);
      expect(editorStore.get(currentProjectAtom)?.name).toBe(afterEditorUndo);
    } finally {
      clock.mockRestore();
    }
  });

  it("a slider drag is one undo step and clears the template", async () => {
    await openEditor();
    const bar = document.querySelector("[data-slot=slider]")!; // Spacing, the first slider
    const r = bar.getBoundingClientRect();
    const at = (type: string, x: number) =>
      bar.dispatchEvent(new PointerEvent(type, { bubbles: true, pointerId: 1, button: 0, clientX: x, clientY: r.top + 10 }));
    at("pointerdown", r.left + 60);
    for (let x = 70; x < 140; x += 10) at("pointermove", r.left + x);
    at("pointerup", r.left + 140);
    const p = editorStore.get(currentProjectAtom)!;
    expect(p.templateId).toBeNull();
    expect(p.style.text.lineHeight).not.toBe(1.8);
    expect(editorStore.get(editHistoryAtom).past.length).toBe(1);
  });
});
