import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { render } from "vitest-browser-react";
import { page, userEvent } from "vitest/browser";
import { TooltipProvider } from "@/app/ui/tooltip";
import { playbackClock } from "@/lib/clock";
import { projectSchema, type Project } from "@/lib/schema";
import {
  currentAnalysisAtom, currentProjectAtom, editHistoryAtom, editorStore, emptyHistory, isPlayingAtom, selectedLineIdAtom,
  timelineZoomAtom, undo, vocalsPcm16kAtom,
} from "@/lib/state";
import { Timeline, TrackHeaders, ZoomMeterColumn } from ".";

/** A playback source that the test moves by hand. */
class FakeSource extends EventTarget {
  currentTime = 0;
  duration = 600;
  paused = true;
  readyState = 4;
  loop = false;
  muted = false;
  play() {
    this.paused = false;
    return Promise.resolve();
  }
  pause() {
    this.paused = true;
  }
}

const store = editorStore;
let source: FakeSource;

function open(patch: Record<string, unknown> = {}): Project {
  const p = projectSchema.parse({
    id: "p", name: "Song", mode: "audio", mediaId: "m", mediaName: "song.mp3", createdAt: 0, updatedAt: 0, duration: 600,
    lines: [
      { id: "l1", words: [{ text: "ab", start: 1, end: 2 }, { text: "cd", start: 2.5, end: 3 }] },
      { id: "l2", words: [{ text: "ef", start: 4, end: 5 }] },
    ],
    ...patch,
  });
  store.set(currentProjectAtom, p);
  store.set(editHistoryAtom, emptyHistory);
  return p;
}

const project = () => store.get(currentProjectAtom)!;
const history = () => store.get(editHistoryAtom);

function pointer(type: string, target: Element, x: number, extra: PointerEventInit = {}) {
  const r = target.getBoundingClientRect();
  target.dispatchEvent(
    new PointerEvent(type, {
      bubbles: true, cancelable: true, pointerId: 1, isPrimary: true, button: 0,
      buttons: type === "pointerup" || type === "pointercancel" ? 0 : 1, clientX: x, clientY: r.top + r.height / 2, ...extra,
    }),
  );
}

async function mount() {
  await render(
    <TooltipProvider>
      <div style={{ display: "flex", width: 1572, height: 220 }}>
        <div style={{ width: 300 }}><TrackHeaders /></div>
        <div style={{ flex: 1, minWidth: 0 }}><Timeline /></div>
        <div style={{ width: 272 }}><ZoomMeterColumn /></div>
      </div>
    </TooltipProvider>,
  );
  // Laid out once the lanes have taken the width the resize observer reported.
  await expect.poll(() => document.querySelector<HTMLElement>("[data-slot=timeline-content] > .sticky")?.style.width).toBe("1000px");
  return {
    scroller: document.querySelector<HTMLElement>("[data-slot=timeline]")!,
    el: (selector: string) => document.querySelector<HTMLElement>(selector)!,
  };
}

/** Client x of song time t in the scroller. */
function xAt(scroller: HTMLElement, t: number): number {
  return scroller.getBoundingClientRect().left - scroller.scrollLeft + t * store.get(timelineZoomAtom);
}

beforeEach(() => {
  store.set(timelineZoomAtom, 80);
  store.set(selectedLineIdAtom, null);
  store.set(isPlayingAtom, false);
  store.set(currentAnalysisAtom, null);
  store.set(vocalsPcm16kAtom, null);
  source = new FakeSource();
  playbackClock.attach(source);
});
afterEach(() => playbackClock.detach(source));

describe("zoom", () => {
  it("clamps the buttons' zoom, dispatches every request, and fits the song from its start", async () => {
    open({ duration: 100 });
    store.set(timelineZoomAtom, 500);
    const { scroller } = await mount();
    expect(scroller.clientWidth).toBe(1000);
    const seen: number[] = [];
    scroller.addEventListener("mq-zoom", (e) => seen.push((e as CustomEvent<number>).detail));
    const zoomIn = page.getByRole("button", { name: "Zoom in" });
    await zoomIn.click();
    await zoomIn.click();
    expect(seen).toEqual([600, 600]);
    expect(scroller.dataset.zoom).toBe("600");

    scroller.scrollLeft = 30_000;
    await expect.poll(() => scroller.scrollLeft).toBe(30_000);
    await page.getByRole("button", { name: "Fit" }).click();
    expect(store.get(timelineZoomAtom)).toBeCloseTo(9.4, 9);
    // The offset follows on the next animation frame.
    await expect.poll(() => scroller.scrollLeft).toBe(0);

    await page.getByRole("button", { name: "Zoom out" }).click();
    expect(store.get(timelineZoomAtom)).toBeCloseTo(9.4 / 1.5, 9);
  });

  it("zooms about the pointer with Ctrl + wheel and scrolls sideways with a plain wheel", async () => {
    open();
    const { scroller } = await mount();
    scroller.scrollLeft = 4000;
    await expect.poll(() => scroller.scrollLeft).toBe(4000);
    const at200 = (scroller.scrollLeft + 200) / 80;
    const wheel = (init: WheelEventInit) => {
      const e = new WheelEvent("wheel", { bubbles: true, cancelable: true, clientX: scroller.getBoundingClientRect().left + 200, ...init });
      scroller.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(wheel({ ctrlKey: true, deltaY: -100 })).toBe(true);
    const zoom = store.get(timelineZoomAtom);
    expect(zoom).toBeCloseTo(80 * Math.E, 9);
    // The offset that keeps the moment under the pointer follows on the next animation frame.
    await expect.poll(() => Math.abs((scroller.scrollLeft + 200) / zoom - at200)).toBeLessThan(1 / zoom);

    const before = scroller.scrollLeft;
    expect(wheel({ deltaY: 120 })).toBe(true);
    expect(scroller.scrollLeft).toBeCloseTo(before + 120, 0);
    expect(wheel({ deltaX: 50, deltaY: 10 })).toBe(false);
    // A sideways swipe past the start stays in the timeline: it never becomes a history gesture.
    expect(getComputedStyle(scroller).overscrollBehaviorX).toBe("none");
  });
});

describe("playhead", () => {
  it("moves with the clock, and the view follows only while playing", async () => {
    open();
    const { scroller, el } = await mount();
    playbackClock.seek(100);
    await expect.poll(() => el("[data-slot=playhead]").style.transform).toBe("translateX(8000px)");
    expect(el("[data-slot=playhead-time]").textContent).toBe("1:40.00");
    expect(el("[data-slot=transport-clock]").textContent).toBe("1:40.00");
    expect(scroller.scrollLeft).toBe(0);

    source.paused = false;
    source.currentTime = 100.5;
    await expect.poll(() => scroller.scrollLeft).toBe(8040 - 150);
    scroller.scrollLeft = 0;
    source.currentTime = 100.6;
    await expect.poll(() => scroller.scrollLeft).toBe(8048 - 150);
  });
});

describe("seeking and lyric drags", () => {
  it("seeks on a click of the lanes and the ruler, with no undo step", async () => {
    open();
    const { scroller, el } = await mount();
    pointer("pointerdown", el("[data-slot=audio-lane]"), xAt(scroller, 7));
    expect(source.currentTime).toBeCloseTo(7, 6);
    pointer("pointerdown", el("[data-slot=lyrics-lane]"), xAt(scroller, 9));
    expect(source.currentTime).toBeCloseTo(9, 6);
    const ruler = el("[data-slot=timeline-ruler]");
    pointer("pointerdown", ruler, xAt(scroller, 2));
    pointer("pointermove", ruler, xAt(scroller, 3));
    expect(source.currentTime).toBeCloseTo(3, 6);
    pointer("pointermove", ruler, xAt(scroller, 4), { buttons: 2 });
    expect(source.currentTime).toBeCloseTo(3, 6);
    pointer("pointerup", ruler, xAt(scroller, 4));
    expect(history().past).toHaveLength(0);
  });

  it("seeks to a clicked word's start and selects its line; a right press seeks where it lands", async () => {
    const before = open();
    const { scroller } = await mount();
    const chip = document.querySelectorAll("[data-slot=word-chip]")[1];
    pointer("pointerdown", chip, xAt(scroller, 2.7));
    pointer("pointermove", chip, xAt(scroller, 2.7) + 2);
    pointer("pointerup", chip, xAt(scroller, 2.7) + 2);
    expect(source.currentTime).toBe(2.5);
    expect(store.get(selectedLineIdAtom)).toBe("l1");
    expect(project()).toBe(before);
    expect(history().past).toHaveLength(0);
    await expect.element(page.getByTitle("abcd", { exact: true })).toBeInTheDocument();

    pointer("pointerdown", chip, xAt(scroller, 2.8), { button: 2, buttons: 2 });
    expect(source.currentTime).toBeCloseTo(2.8, 6);
  });

  it("makes one undo step of a drag, also one that comes back to the press point", async () => {
    const before = open();
    const { scroller } = await mount();
    const chip = document.querySelectorAll("[data-slot=word-chip]")[0];
    const x = xAt(scroller, 1.5);
    pointer("pointerdown", chip, x);
    pointer("pointermove", chip, x + 24);
    expect(project().lines[0].words[0]).toMatchObject({ start: 1.3, end: 2.3 });
    expect(project().updatedAt).toBeGreaterThan(0);
    expect(document.documentElement.style.cursor).toBe("grabbing");
    pointer("pointermove", chip, x + 1);
    expect(project().lines[0].words[0].start).toBeCloseTo(1.0125, 9);
    pointer("pointermove", chip, x);
    pointer("pointerup", chip, x);
    expect(document.documentElement.style.cursor).toBe("");
    expect(history().past).toEqual([before]);
    expect(project().lines[0].words[0]).toMatchObject({ start: 1, end: 2 });
    undo();
    expect(project()).toBe(before);
  });

  it("drags word edges and whole lines within their neighbours, a cancel ending the drag", async () => {
    const before = open();
    const { scroller } = await mount();
    const endHandle = document.querySelectorAll("[data-slot=word-end-handle]")[0];
    pointer("pointerdown", endHandle, xAt(scroller, 2));
    pointer("pointermove", endHandle, xAt(scroller, 2) - 400);
    pointer("pointerup", endHandle, xAt(scroller, 2) - 400);
    expect(project().lines[0].words[0].end).toBeCloseTo(1.03, 9);

    const title = document.querySelectorAll("[data-slot=line-title]")[1];
    pointer("pointerdown", title, xAt(scroller, 4.5));
    pointer("pointermove", title, xAt(scroller, 4.5) - 800);
    pointer("pointercancel", title, 0);
    expect(project().lines[1].words[0]).toMatchObject({ start: 3, end: 4 });
    expect(store.get(selectedLineIdAtom)).toBe("l2");
    expect(history().past).toHaveLength(2);
    undo();
    undo();
    expect(project()).toBe(before);
  });
});

describe("mute lane", () => {
  const stems = { instrumental: "i", vocals: "v" };

  it("draws a region from a stroke of 0.1 s or more, seeks on a shorter one", async () => {
    open({ stems, vocals: { level: 0, mutes: [] } });
    const { scroller, el } = await mount();
    const lane = el("[data-slot=mute-lane]");
    pointer("pointerdown", lane, xAt(scroller, 3));
    pointer("pointerup", lane, xAt(scroller, 3.05));
    expect(source.currentTime).toBeCloseTo(3.05, 6);
    expect(history().past).toHaveLength(0);

    pointer("pointerdown", lane, xAt(scroller, 5));
    pointer("pointermove", lane, xAt(scroller, 4));
    await expect.poll(() => document.querySelector("[data-slot=mute-preview]")).not.toBeNull();
    pointer("pointerup", lane, xAt(scroller, 4));
    expect(project().vocals).toEqual({ level: 1, mutes: [{ start: expect.closeTo(4, 6), end: expect.closeTo(5, 6) }] });
    expect(project().audioTrack).toBe("instrumental");
    expect(history().past).toHaveLength(1);
    await expect.poll(() => document.querySelector("[data-slot=mute-preview]")).toBeNull();
  });

  it("merges and sorts regions when a drag is cancelled midway, as one undo step", async () => {
    const before = open({ stems, vocals: { level: 1, mutes: [{ start: 1, end: 2 }, { start: 6, end: 7 }] } });
    const { scroller } = await mount();
    await expect.poll(() => document.querySelectorAll("[data-slot=mute-region]").length).toBe(2);
    const region = document.querySelectorAll("[data-slot=mute-region]")[1];
    pointer("pointerdown", region, xAt(scroller, 6.5));
    pointer("pointermove", region, xAt(scroller, 6.5) - 400);
    expect(project().vocals.mutes).toEqual([{ start: 1, end: 2 }, { start: 1, end: 2 }]);
    pointer("pointermove", region, xAt(scroller, 6.5) - 440);
    pointer("pointercancel", region, 0);
    expect(project().vocals.mutes).toEqual([{ start: 0.5, end: 2 }]);
    expect(history().past).toEqual([before]);
    expect(source.currentTime).toBe(0);
  });

  it("resizes with a floor of 0.05 s and removes with the button, Delete and not in a text field", async () => {
    open({ stems, vocals: { level: 1, mutes: [{ start: 1, end: 2 }, { start: 6, end: 7 }] } });
    const { scroller } = await mount();
    const endHandle = document.querySelectorAll("[data-slot=mute-end-handle]")[0];
    pointer("pointerdown", endHandle, xAt(scroller, 2));
    pointer("pointermove", endHandle, xAt(scroller, 2) - 400);
    pointer("pointerup", endHandle, xAt(scroller, 2) - 400);
    expect(project().vocals.mutes[0]).toEqual({ start: 1, end: 1.05 });
    await expect.element(page.elementLocator(document.querySelectorAll("[data-slot=mute-region]")[0])).toHaveAttribute("data-selected");

    const input = document.createElement("input");
    document.body.append(input);
    input.focus();
    await userEvent.keyboard("{Delete}");
    expect(project().vocals.mutes).toHaveLength(2);
    input.remove();
    await userEvent.keyboard("{Escape}");
    await userEvent.keyboard("{Delete}");
    expect(project().vocals.mutes).toHaveLength(2);

    const region = document.querySelectorAll("[data-slot=mute-region]")[1];
    pointer("pointerdown", region, xAt(scroller, 6.5));
    pointer("pointerup", region, xAt(scroller, 6.5));
    await expect.element(page.elementLocator(region)).toHaveAttribute("data-selected");
    await userEvent.keyboard("{Backspace}");
    expect(project().vocals.mutes).toEqual([{ start: 1, end: 1.05 }]);

    const steps = history().past.length;
    await userEvent.hover(page.elementLocator(document.querySelector("[data-slot=mute-region]")!));
    await page.getByRole("button", { name: "Remove muted region" }).click();
    expect(project().vocals.mutes).toEqual([]);
    expect(history().past).toHaveLength(steps + 1);
  });
});

describe("headers", () => {
  it("describes the lanes and leaves out the vocal lane without stems", async () => {
    open({ lines: [] });
    const { el } = await mount();
    await expect.element(page.getByText("Not aligned")).toBeInTheDocument();
    await expect.element(page.getByText("song.mp3")).toBeInTheDocument();
    expect(document.querySelector("[data-slot=mute-lane]")).toBeNull();
    expect(document.querySelectorAll("[data-slot=lane-header]")).toHaveLength(2);
    expect(el("[data-slot=audio-lane]").style.top).toBe("100px");
  });

  it("turns the vocals off and back on at the level they had, each click one undo step", async () => {
    open({ stems: { instrumental: "i", vocals: "v" }, vocals: { level: 0.8, mutes: [{ start: 1, end: 2 }] } });
    const { el } = await mount();
    await expect.element(page.getByText("80% · 1 muted")).toBeInTheDocument();
    expect(el("[data-slot=audio-lane]").style.top).toBe("148px");
    await page.getByRole("button", { name: "Turn vocals off" }).click();
    expect(project().vocals).toEqual({ level: 0, mutes: [{ start: 1, end: 2 }] });
    expect(project().audioTrack).toBe("instrumental");
    await expect.element(page.getByText("Off · 1 muted")).toBeInTheDocument();
    await page.getByRole("button", { name: "Turn vocals on" }).click();
    expect(project().vocals.level).toBe(0.8);
    expect(history().past).toHaveLength(2);
  });

  it("turns vocals that were off when the header mounted on at 100 %", async () => {
    open({ stems: { instrumental: "i", vocals: "v" }, vocals: { level: 0, mutes: [] } });
    await mount();
    await page.getByRole("button", { name: "Turn vocals on" }).click();
    expect(project().vocals.level).toBe(1);
    await expect.element(page.getByText("100%", { exact: true })).toBeInTheDocument();
  });

  it("flips the source's loop flag and the mute state from the transport bar", async () => {
    open();
    await mount();
    await page.getByRole("button", { name: "Loop" }).click();
    expect(source.loop).toBe(true);
    await expect.element(page.getByRole("button", { name: "Disable loop" })).toBeInTheDocument();
    await page.getByRole("button", { name: "Play  Space" }).click();
    expect(source.paused).toBe(false);
  });
});
