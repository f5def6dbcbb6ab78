// The font picker inside the desktop window (a scripted fake of it): the windowed list, the
// delayed device previews and the choice.
import { describe, expect, it, vi } from "vitest";
import { render } from "vitest-browser-react";
import { page, userEvent } from "vitest/browser";
import moulUrl from "@fontsource/moul/files/moul-khmer-400-normal.woff2?url";
import khmerWoffUrl from "@fontsource/moul/files/moul-khmer-400-normal.woff?url";
import latinWoffUrl from "@fontsource/moul/files/moul-latin-400-normal.woff?url";
import { installFakeShell } from "@/lib/desktop.fake";

const fake = installFakeShell();
const { FontPicker } = await import("./FontPicker");
const { editorStore, systemFontFamiliesAtom } = await import("@/lib/state");
const fontBytes = await (await fetch(moulUrl)).arrayBuffer();

const device = Array.from({ length: 500 }, (_v, i) => `Device ${String(i).padStart(3, "0")}`);
fake.handlers.font_faces = (call) => [{ id: device.indexOf(call.args!.family as string), weight: 400, italic: false }];
fake.handlers.font_data = () => fontBytes.slice(0);
editorStore.set(systemFontFamiliesAtom, device);

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const frame = () => new Promise((r) => requestAnimationFrame(r));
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
    // The device family at the top of the list stays in view and loads.
    await expect.poll(() => list().querySelector<HTMLElement>('[data-font="Device 000"] span:nth-child(2)')!.style.fontFamily).toBe(
      '"mlq-preview-Device 000"',
    );
    fake.calls.length = 0;
    // 800 px a frame: no entry stays rendered from one position to the next.
    const box = list();
    for (let s = 800; s <= 12000; s += 800) {
      box.scrollTop = s;
      await frame();
      expect(rendered()).toBeLessThanOrEqual(23);
    }
    expect(previewed()).toEqual([]);
    await sleep(300);
    const shown = [...list().querySelectorAll<HTMLElement>("[data-font]")].map((e) => e.dataset.font!);
    expect(shown.length).toBeGreaterThan(10);
    expect(previewed().sort()).toEqual(shown.sort());
    const row = list().querySelector<HTMLElement>(`[data-font="${shown[8]}"] span:nth-child(2)`)!;
    await expect.poll(() => row.style.fontFamily).toBe(`"mlq-preview-${shown[8]}"`);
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
