import { beforeEach, describe, expect, it, vi } from "vitest";
import { render } from "vitest-browser-react";
import { page, userEvent } from "vitest/browser";
import { Toaster } from "sonner";
import { TooltipProvider } from "@/app/ui/tooltip";
import { analyzeAudio } from "@/lib/analysis";
import { projectSchema, type LyricLine, type Project } from "@/lib/schema";
import {
  activeLineIdAtom, currentAnalysisAtom, isPlayingAtom, currentProjectAtom, editHistoryAtom, editorStore, emptyHistory, selectedLineIdAtom,
  undo, updateProject,
} from "@/lib/state";
import { LyricsTab } from "./LyricsTab";

const store = editorStore;
const lines: LyricLine[] = [
  { id: "l1", words: [{ text: "មើល", start: 12.4, end: 13 }, { text: "ទៅ", start: 13, end: 14 }] },
  { id: "l2", words: [{ text: "លើ", start: 15, end: 16 }] },
];

function open(patch: Partial<Project> = {}) {
  store.set(
    currentProjectAtom,
    projectSchema.parse({ id: "p", name: "A", mode: "audio", mediaId: "m", createdAt: 0, updatedAt: 0, lyrics: "មើលទៅ\nលើ", ...patch }),
  );
  store.set(editHistoryAtom, emptyHistory);
}
const project = () => store.get(currentProjectAtom)!;
const tab = () =>
  render(
    <TooltipProvider>
      <div style={{ width: 300, height: 700 }}>
        <LyricsTab />
      </div>
    </TooltipProvider>,
  );
const view = (name: string) => page.getByRole("button", { name, exact: true });

beforeEach(() => {
  store.set(currentAnalysisAtom, null);
  store.set(activeLineIdAtom, null);
  store.set(selectedLineIdAtom, null);
  store.set(isPlayingAtom, false);
});

describe("LyricsTab", () => {
  it("opens on the text without lines and follows the lines when they come", async () => {
    open();
    await tab();
    await expect.element(view("Text")).toHaveAttribute("aria-pressed", "true");
    await view("Timed lines").click();
    await expect.element(view("Text")).toHaveAttribute("aria-pressed", "true");
    updateProject((p) => ({ ...p, lines }));
    await expect.element(view("Timed lines")).toHaveAttribute("aria-pressed", "true");
    await expect.element(page.getByRole("textbox", { name: "Line text" }).first()).toHaveValue("មើលទៅ");
    updateProject((p) => ({ ...p, lines: [] }));
    await expect.element(page.getByRole("textbox", { name: "Line text" })).not.toBeInTheDocument();
    await expect.element(view("Timed lines")).toHaveAttribute("aria-pressed", "true");
    await view("Text").click();
    await expect.element(page.getByRole("textbox", { name: "Lyrics" })).toHaveValue("មើលទៅ\nលើ");
  });

  it("wraps ordinary lyrics and shows a paragraph of 250 KB unwrapped, one row per line", async () => {
    open();
    await tab();
    const area = page.getByRole("textbox", { name: "Lyrics" });
    await expect.element(area).toHaveAttribute("wrap", "soft");
    updateProject((p) => ({ ...p, lyrics: `${"មើលទៅលើមេឃមានផ្កាយ".repeat(4500)}\nលើ` }));
    await expect.element(area).toHaveAttribute("wrap", "off");
  });

  it("keeps the Align button off while the song is analysed and undoes a burst of typing at once", async () => {
    open({ lyrics: "" });
    await tab();
    const align = page.getByRole("button", { name: "Align lyrics to the vocals" });
    await expect.element(align).toBeDisabled();
    await expect.element(page.getByText("0 lines")).toBeVisible();
    await userEvent.type(page.getByRole("textbox", { name: "Lyrics" }), "ក\nខ");
    await expect.element(page.getByText("Analyzing audio…")).toBeVisible();
    await expect.element(page.getByText("2 lines")).toBeVisible();
    await expect.element(align).toBeDisabled();
    store.set(currentAnalysisAtom, analyzeAudio(new Float32Array(16000), 16000, 1));
    await expect.element(align).toBeEnabled();
    await expect.element(page.getByText("Analyzing audio…")).not.toBeInTheDocument();
    expect(store.get(editHistoryAtom).past).toHaveLength(1);
    undo();
    await expect.element(page.getByRole("textbox", { name: "Lyrics" })).toHaveValue("");
  });

  it("retypes a line on Enter, puts it back on Escape, and selects a row on a click", async () => {
    open({ lines });
    await tab();
    const before = project().lines;
    const first = page.getByRole("textbox", { name: "Line text" }).first();
    await expect.element(page.getByText("0:12")).toBeVisible();
    await first.fill("មើលមេឃ");
    await userEvent.keyboard("{Escape}");
    await expect.element(first).toHaveValue("មើលទៅ");
    await expect.poll(() => document.activeElement?.getAttribute("aria-label")).not.toBe("Line text");
    expect(project().lines).toBe(before);
    await first.fill("មើលមេឃ");
    await userEvent.keyboard("{Enter}");
    await expect.poll(() => project().lines[0].words.map((w) => w.text).join("")).toBe("មើលមេឃ");
    expect(project().lyrics).toBe("មើលមេឃ\nលើ");
    expect(store.get(selectedLineIdAtom)).toBeNull();
    await page.getByText(".02").click();
    expect(store.get(selectedLineIdAtom)).toBe("l2");
  });

  it("offers the mute toggle only with stems, labelled by the line's state", async () => {
    open({ lines, stems: { instrumental: "i", vocals: "v" }, vocals: { level: 0.5, mutes: [{ start: 12, end: 15 }] } });
    await tab();
    await expect.element(page.getByRole("button", { name: "Unmute vocals on this line", exact: true })).toBeInTheDocument();
    await page.getByRole("button", { name: "Mute vocals on this line", exact: true }).click({ force: true });
    await expect.poll(() => page.getByRole("button", { name: "Unmute vocals on this line", exact: true }).elements().length).toBe(2);
    expect(project().vocals.mutes).toEqual([{ start: 12, end: 16.1 }]);
    await page.getByRole("button", { name: "Delete line" }).first().click({ force: true });
    expect(project().lines.map((l) => l.id)).toEqual(["l2"]);
    await expect.element(page.getByText(".01")).toBeVisible();
  });

  it("keeps the active row centred while playing and scrolls nothing while paused", async () => {
    const many = Array.from({ length: 60 }, (_v, i) => ({ id: `m${i}`, words: [{ text: `line ${i}`, start: i * 2, end: i * 2 + 1 }] }));
    open({ lines: many });
    await tab();
    const list = document.querySelector<HTMLElement>('[data-slot="timed-line-list"]')!;
    const scrollTo = vi.spyOn(list, "scrollTo");
    const activeShown = (id: string) => expect.poll(() => list.querySelector(`[data-line-id="${id}"]`)?.hasAttribute("data-active")).toBe(true);
    // React runs a render's effects before it renders the next update: once the second active
    // line shows, the scrolling effect of the first has run.
    store.set(activeLineIdAtom, "m39");
    await activeShown("m39");
    store.set(activeLineIdAtom, "m40");
    await activeShown("m40");
    expect(scrollTo).not.toHaveBeenCalled();
    expect(list.scrollTop).toBe(0);
    store.set(isPlayingAtom, true);
    await expect.poll(() => {
      const row = list.querySelector<HTMLElement>('[data-line-id="m40"]')!;
      return Math.abs(row.offsetTop + row.offsetHeight / 2 - (list.scrollTop + list.clientHeight / 2));
    }).toBeLessThan(2);
    await expect.element(page.getByText(".41")).toBeVisible();
  });

  it("imports timing from the menu's file chooser and clears it again", async () => {
    open();
    await render(
      <TooltipProvider>
        <div style={{ width: 300, height: 700 }}>
          <LyricsTab />
        </div>
        <Toaster />
      </TooltipProvider>,
    );
    const chooser = document.querySelector<HTMLInputElement>('[data-slot="timing-file"]')!;
    const file = new File([JSON.stringify([{ text: "ក", start: 0, end: 1 }, { text: "ខ។", start: 1, end: 2 }, { text: "គ", start: 2, end: 3 }])], "t.json");
    await userEvent.upload(chooser, file);
    await expect.element(page.getByText("Imported 2 lines")).toBeVisible();
    expect(chooser.value).toBe("");
    expect(project().lyrics).toBe("កខ។\nគ");
    await expect.element(view("Timed lines")).toHaveAttribute("aria-pressed", "true");
    await page.getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitem", { name: "Clear timing" }).click();
    expect(project().lines).toEqual([]);
    await userEvent.upload(chooser, new File(["{"], "bad.json"));
    await expect.element(page.getByText(/JSON/)).toBeVisible();
    expect(project().lines).toEqual([]);
  });
});
