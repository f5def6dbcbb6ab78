// The font picker inside the desktop window (a scripted fake of it): the windowed list, the
// delayed device previews and the choice.
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { render } from "vitest-browser-react";
import { page, userEvent } from "vitest/browser";
import moulUrl from "@fontsource/moul/files/moul-khmer-400-normal.woff2?url";
import khmerWoffUrl from "@fontsource/moul/files/moul-khmer-400-normal.woff?url";
import latinWoffUrl from "@fontsource/moul/files/moul-latin-400-normal.woff?url";
import { installFakeShell } from "@/lib/desktop.fake";

const fake = installFakeShell();
const { FontPicker, previewDelayMs } = await import("./FontPicker");
const { entryHeight, renderedRange } = await import("./fontEntries");
const { editorStore, systemFontFamiliesAtom } = await import("@/lib/state");
const fontBytes = await (await fetch(moulUrl)).arrayBuffer();

const device = Array.from({ length: 500 }, (_v, i) => `Device ${String(i).padStart(3, "0")}`);
fake.handlers.font_faces = (call) => [{ id: device.indexOf(call.args!.family as string), weight: 400, italic: false }];
fake.handlers.font_data = () => fontBytes.slice(0);
editorStore.set(systemFontFamiliesAtom, device);

const frame = () => new Promise((r) => requestAnimationFrame(r));

/** Runs `step` inside act: it ends once React has rendered what the step caused and run the effects. */
async function settled(step: () => Promise<void>): Promise<void> {
  const env = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
  const was = env.IS_REACT_ACT_ENVIRONMENT;
  env.IS_REACT_ACT_ENVIRONMENT = true;
  try {
    await act(step);
  } finally {
    env.IS_REACT_ACT_ENVIRONMENT = was;
  }
}

/** Waits frame by frame for `ok` (the test's timeout ends a wait that never ends). */
async function until(ok: () => boolean): Promise<void> {
  while (!ok()) await new Promise((r) => requestAnimationFrame(r));
}
const previewed = () => fake.calls.filter((c) => c.name === "font_faces").map((c) => c.args!.family as string);
const list = () => document.querySelector<HTMLElement>('[data-slot="font-list"]')!;
const rendered = () => list().firstElementChild!.children.length;

async function openPicker(props: { value?: string | null; emptyLabel?: string } = {}) {
  const onChange = vi.fn();
  await render(<div style={{ width: 240, marginLeft: 400 }}><FontPicker value={props.value ?? "Moul"} onChange={onChange} emptyLabel={props.emptyLabel} /></div>);
  await page.getByRole("button", { name: "Font" }).click();
  await expect.element(page.getByRole("textbox", { name: "Search fonts" })).toHaveFocus();
  return onChange;
}

describe("FontPicker", () => {
  it("renders only the visible entries and loads no device face while scrolling fast", async () => {
    await openPicker({ emptyLabel: "None" });
    expect(list().clientHeight).toBe(320);
    expect(rendered()).toBe(16);
    // The device families at the top of the list stay in view and load (on real timers, all
    // of them done before the test's clock takes over).
    const faceOf = (name: string) => list().querySelector<HTMLElement>(`[data-font="${name}"] span:nth-child(2)`)?.style.fontFamily;
    const topDevices = [...list().querySelectorAll<HTMLElement>('[data-font^="Device "]')].map((e) => e.dataset.font!);
    expect(topDevices).toContain("Device 000");
    await expect.poll(() => topDevices.filter((name) => faceOf(name) !== `"mlq-preview-${name}"`)).toEqual([]);
    fake.calls.length = 0;
    // A fast scroll on a clock of the test's own: 800 px every 50 ms, so no entry stays rendered
    // for the preview delay. Each step runs inside act, which ends once React has rendered the
    // scroll and run the effects, the timers of the entries before included. expect.poll would
    // move that clock on each try: the waits go by frames.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const box = list();
      const firstRendered = () => Number.parseFloat((list().firstElementChild!.firstElementChild as HTMLElement).style.top);
      const shownFonts = () => [...list().querySelectorAll<HTMLElement>("[data-font]")].map((e) => e.dataset.font!);
      for (let s = 800; s <= 12000; s += 800) {
        await settled(async () => {
          box.scrollTop = s;
          await frame(); // the scroll event comes before the next frame's callbacks
        });
        expect(firstRendered()).toBe(renderedRange(s, Number.MAX_SAFE_INTEGER)[0] * entryHeight);
        expect(rendered()).toBeLessThanOrEqual(23);
        vi.advanceTimersByTime(50);
      }
      expect(previewed()).toEqual([]);
      // Held still, every rendered device entry loads its face.
      const shown = shownFonts();
      expect(shown.length).toBeGreaterThan(10);
      vi.advanceTimersByTime(previewDelayMs);
      await until(() => previewed().length >= shown.length);
      expect(previewed().sort()).toEqual(shown.sort());
      await until(() => faceOf(shown[8]) === `"mlq-preview-${shown[8]}"`);
    } finally {
      vi.useRealTimers();
    }
  });

  it("hides the empty choice on a query and keeps the device header", async () => {
    await openPicker({ emptyLabel: "None" });
    await expect.element(page.getByRole("option", { name: "None" })).toBeVisible();
    await userEvent.type(page.getByRole("textbox", { name: "Search fonts" }), "zz");
    await expect.element(page.getByText("On this device")).toBeVisible();
    // The filter follows the typed query a moment later (a deferred value).
    await expect.poll(() => page.getByText("Khmer web fonts").query()).toBeNull();
    await expect.poll(() => page.getByRole("option").elements().length).toBe(0);
    await expect.poll(() => list().clientHeight).toBe(40);
  });

  it("shows the Khmer sample only for a device face that has Khmer glyphs", async () => {
    const faces: Record<string, string> = { "Face With Khmer": khmerWoffUrl, "Face Without Khmer": latinWoffUrl };
    const names = Object.keys(faces);
    const handlers = { faces: fake.handlers.font_faces, data: fake.handlers.font_data };
    fake.handlers.font_faces = (call) => [{ id: names.indexOf(call.args!.family as string), weight: 400, italic: false }];
    fake.handlers.font_data = async (call) => (await fetch(faces[names[call.args!.id as number]])).arrayBuffer();
    editorStore.set(systemFontFamiliesAtom, names);
    try {
      await openPicker();
      await userEvent.type(page.getByRole("textbox", { name: "Search fonts" }), "face");
      const sample = (family: string) => list().querySelector<HTMLElement>(`[data-font="${family}"] [data-slot="font-sample"]`);
      await expect.poll(() => sample("Face With Khmer")?.style.fontFamily).toBe('"mlq-preview-Face With Khmer"');
      await expect.poll(() => sample("Face Without Khmer")?.style.fontFamily).toBe('"mlq-preview-Face Without Khmer"');
      expect(sample("Face With Khmer")!.textContent).toBe("Aa ក ខ");
      expect(sample("Face Without Khmer")!.textContent).toBe("Aa");
      await userEvent.clear(page.getByRole("textbox", { name: "Search fonts" }));
      await expect.poll(() => sample("Moul")?.textContent).toBe("Aa ក ខ");
    } finally {
      fake.handlers.font_faces = handlers.faces;
      fake.handlers.font_data = handlers.data;
      editorStore.set(systemFontFamiliesAtom, device);
    }
  });

  it("passes a choice on, the selected family again included, and closes", async () => {
    const onChange = await openPicker({ value: "Moul" });
    await page.getByRole("option", { name: /^Moul/ }).click();
    expect(onChange).toHaveBeenCalledWith("Moul");
    await expect.element(page.getByRole("textbox", { name: "Search fonts" })).not.toBeInTheDocument();
  });
});
