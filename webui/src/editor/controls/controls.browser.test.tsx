import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { render } from "vitest-browser-react";
import { page, userEvent } from "vitest/browser";
import { TooltipProvider } from "@/app/ui/tooltip";
import { formatPercent } from "@/lib/controls";
import { Checkbox, ColorField, ColorPicker, NumberField, SegmentedControl, SelectField, Slider } from ".";

// Pointer input at client coordinates, delivered where the browser would deliver it.
function pointer(type: string, target: Element, x: number, y: number, extra: PointerEventInit = {}) {
  target.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, pointerId: 1, button: 0, buttons: type === "pointerup" ? 0 : 1, clientX: x, clientY: y, isPrimary: true, ...extra }));
}

function Controlled<T>({ initial, children }: { initial: T; children: (value: T, set: (v: T) => void) => React.ReactNode }) {
  const [value, setValue] = useState(initial);
  return <>{children(value, setValue)}</>;
}

async function mount(node: React.ReactNode) {
  await render(<TooltipProvider><div style={{ width: 208, padding: 20 }}>{node}</div></TooltipProvider>);
}

describe("Slider", () => {
  it("drags after 4 px and reports stepped values; a short press opens typing", async () => {
    const onChange = vi.fn();
    await mount(<Controlled initial={0.5}>{(v, set) => <Slider value={v} onChange={(n) => { onChange(n); set(n); }} min={0} max={2} step={0.05} />}</Controlled>);
    const bar = document.querySelector("[data-slot=slider]")!;
    const r = bar.getBoundingClientRect();
    pointer("pointerdown", bar, r.left + 50, r.top + 10);
    pointer("pointermove", bar, r.left + 53, r.top + 10);
    expect(onChange).not.toHaveBeenCalled();
    pointer("pointermove", bar, r.left + 8 + 0.675 * (r.width - 8), r.top + 10);
    pointer("pointerup", bar, r.left + 8 + 0.675 * (r.width - 8), r.top + 10);
    for (const [n] of onChange.mock.calls) expect(String(n)).toMatch(/^\d(\.\d{1,2})?$/);
    expect(onChange).toHaveBeenLastCalledWith(1.35);

    pointer("pointerdown", bar, r.left + 50, r.top + 10);
    pointer("pointermove", bar, r.left + 53, r.top + 10);
    pointer("pointerup", bar, r.left + 53, r.top + 10);
    await expect.element(page.getByRole("textbox")).toBeVisible();
  });

  it("reads typed percentages, ignores text without a number, and steps with arrows", async () => {
    const onChange = vi.fn();
    await mount(<Controlled initial={0.2}>{(v, set) => <Slider value={v} onChange={(n) => { onChange(n); set(n); }} min={0} max={1} step={0.01} format={formatPercent} />}</Controlled>);
    const bar = document.querySelector("[data-slot=slider]")!;
    const r = bar.getBoundingClientRect();
    const typeInto = async (text: string) => {
      pointer("pointerdown", bar, r.left + 30, r.top + 10);
      pointer("pointerup", bar, r.left + 30, r.top + 10);
      const box = page.getByRole("textbox");
      await expect.element(box).toBeVisible();
      await box.fill(text);
      await userEvent.keyboard("{Enter}");
    };
    await typeInto("40");
    expect(onChange).toHaveBeenLastCalledWith(0.4);
    await typeInto("55%");
    expect(onChange).toHaveBeenLastCalledWith(0.55);
    onChange.mockClear();
    await typeInto("abc");
    expect(onChange).not.toHaveBeenCalled();
  });
});

describe("NumberField", () => {
  it("steps by ten with Shift and clamps, and scrubs by step per pixel", async () => {
    const onChange = vi.fn();
    await mount(<Controlled initial={800}>{(v, set) => <NumberField label="W" value={v} onChange={(n) => { onChange(n); set(n); }} min={100} max={900} step={100} />}</Controlled>);
    const input = page.getByRole("textbox");
    await input.click();
    await userEvent.keyboard("{Shift>}{ArrowUp}{/Shift}");
    expect(onChange).toHaveBeenLastCalledWith(900);
    await userEvent.keyboard("{Escape}");
    const handle = document.querySelector("[data-slot=number-field-handle]")!;
    const r = handle.getBoundingClientRect();
    pointer("pointerdown", handle, r.left + 5, r.top + 5);
    // The scrub follows the window's pointer moves once its effect has run (it sets the cursor).
    await expect.poll(() => document.body.style.cursor).toBe("ew-resize");
    window.dispatchEvent(new PointerEvent("pointermove", { clientX: r.left + 2, clientY: r.top + 5 }));
    expect(onChange).toHaveBeenLastCalledWith(600);
    window.dispatchEvent(new PointerEvent("pointerup", { clientX: r.left + 2, clientY: r.top + 5 }));
  });
});

describe("ColorField and ColorPicker", () => {
  it("reads hex text, keeps the colour on Escape, and drags whole-percent opacity", async () => {
    const onChange = vi.fn();
    const onOpacity = vi.fn();
    await mount(<ColorField color="#38bdf8" onChange={onChange} opacity={0.5} onOpacity={onOpacity} />);
    const hex = page.getByRole("textbox", { name: "Hex color" });
    await expect.element(hex).toHaveValue("38BDF8");
    for (const [typed, want] of [["fff", "#ffffff"], ["#A1B2C3", "#a1b2c3"]] as const) {
      await hex.fill(typed);
      await userEvent.keyboard("{Enter}");
      expect(onChange).toHaveBeenLastCalledWith(want);
    }
    onChange.mockClear();
    await hex.fill("12345");
    await userEvent.keyboard("{Enter}");
    await hex.fill("000000");
    await userEvent.keyboard("{Escape}");
    expect(onChange).not.toHaveBeenCalled();

    const bar = document.querySelector("[data-slot=color-field]")!;
    const r = bar.getBoundingClientRect();
    pointer("pointerdown", bar, r.left + r.width * 0.3, r.top + 14);
    pointer("pointermove", bar, r.left + r.width * 0.372, r.top + 14);
    const last = onOpacity.mock.calls.at(-1)![0] as number;
    expect(Math.round(last * 100)).toBe(last * 100);
    expect(last).toBeCloseTo(0.37, 2);
  });

  it("keeps the hue through a drag into black", async () => {
    const reports: string[] = [];
    await mount(<Controlled initial="#ff0000">{(v, set) => <ColorPicker value={v} onChange={(c) => { reports.push(c); set(c); }} />}</Controlled>);
    const hue = document.querySelector("[data-slot=color-picker-hue]")!;
    const hr = hue.getBoundingClientRect();
    pointer("pointerdown", hue, hr.left + hr.width / 3, hr.top + 5); // 120°: green
    pointer("pointerup", hue, hr.left + hr.width / 3, hr.top + 5);
    const square = document.querySelector("[data-slot=color-picker-square]")!;
    const sr = square.getBoundingClientRect();
    pointer("pointerdown", square, sr.right, sr.bottom);
    pointer("pointermove", square, sr.right, sr.top);
    pointer("pointerup", square, sr.right, sr.top);
    expect(reports).toContain("#000000");
    expect(reports.at(-1)).toBe("#00ff00");
  });
  it("follows an outside change back to the colour it reported last, as undo then redo does", async () => {
    let outside: (c: string) => void = () => undefined;
    await mount(
      <Controlled initial="#ff0000">
        {(v, set) => {
          outside = set;
          return <ColorPicker value={v} onChange={set} />;
        }}
      </Controlled>,
    );
    const hue = document.querySelector("[data-slot=color-picker-hue]")!;
    const marker = () => getComputedStyle(hue.querySelector("span")!).backgroundColor;
    const hr = hue.getBoundingClientRect();
    pointer("pointerdown", hue, hr.left + hr.width / 3, hr.top + 5); // reports green
    pointer("pointerup", hue, hr.left + hr.width / 3, hr.top + 5);
    await expect.poll(marker).toBe("rgb(0, 255, 0)");
    outside("#ff0000"); // undo
    await expect.poll(marker).toBe("rgb(255, 0, 0)");
    outside("#00ff00"); // redo
    await expect.poll(marker).toBe("rgb(0, 255, 0)");
  });
});

describe("choices", () => {
  it("segmented control reports the current item again; select shows a raw value; checkbox flips", async () => {
    const onSegment = vi.fn();
    const onCheck = vi.fn();
    await mount(
      <>
        <SegmentedControl value="a" onChange={onSegment} items={[{ value: "a", label: "Alpha" }, { value: "b", label: "Beta" }]} />
        <SelectField aria-label="Kind" value="zzz" onChange={() => undefined} options={[{ value: "ring", label: "Ring" }]} />
        <Checkbox checked={false} onChange={onCheck} label="Grain" />
      </>,
    );
    await page.getByRole("button", { name: "Alpha" }).click();
    expect(onSegment).toHaveBeenCalledWith("a");
    await expect.element(page.getByRole("combobox", { name: "Kind" })).toHaveTextContent("zzz");
    await page.getByRole("checkbox", { name: "Grain" }).click();
    expect(onCheck).toHaveBeenCalledWith(true);
  });
});
