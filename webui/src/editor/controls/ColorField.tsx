// Colour controls: the field with its hex text and optional opacity bar, and the picker.
import { useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { clampValue, DRAG_THRESHOLD, hexToHsv, hsvToHex, parseHexText, parseNumberText } from "@/lib/controls";
import { Popover, PopoverContent, PopoverTrigger } from "./Popover";

/** Calls `onMove` with the pointer's fractions inside the element's rectangle at the press, until release. */
function pointerAreaDrag(e: PointerEvent<HTMLElement>, onMove: (fx: number, fy: number) => void): void {
  const target = e.currentTarget;
  const rect = target.getBoundingClientRect();
  target.setPointerCapture(e.pointerId);
  const report = (x: number, y: number) =>
    onMove(clampValue((x - rect.left) / rect.width, 0, 1), clampValue((y - rect.top) / rect.height, 0, 1));
  report(e.clientX, e.clientY);
  const move = (ev: globalThis.PointerEvent) => report(ev.clientX, ev.clientY);
  const up = () => {
    target.removeEventListener("pointermove", move);
    target.removeEventListener("pointerup", up);
    target.removeEventListener("pointercancel", up);
  };
  target.addEventListener("pointermove", move);
  target.addEventListener("pointerup", up);
  target.addEventListener("pointercancel", up);
}

export function ColorPicker({ value, onChange, swatches }: { value: string; onChange(color: string): void; swatches?: readonly string[] }) {
  const [hsv, setHsv] = useState(() => hexToHsv(value));
  // The latest h, s, v for pointer handlers that outlive a render.
  const latest = useRef(hsv);
  const reported = useRef<string | null>(null);
  const seen = useRef(value);
  if (value.toLowerCase() !== seen.current.toLowerCase()) {
    seen.current = value;
    if (reported.current === null || value.toLowerCase() !== reported.current.toLowerCase()) {
      // An outside change resets the picker, and what it reported before is forgotten: a later
      // return to that colour (redo after undo) is an outside change too.
      reported.current = null;
      latest.current = hexToHsv(value);
      setHsv(latest.current);
    }
  }
  const set = (h: number, s: number, v: number) => {
    latest.current = { h, s, v };
    setHsv({ h, s, v });
    const hex = hsvToHex(h, s, v);
    reported.current = hex;
    seen.current = hex;
    onChange(hex);
  };
  const pure = hsvToHex(hsv.h, 1, 1);
  const current = hsvToHex(hsv.h, hsv.s, hsv.v);
  return (
    <div data-slot="color-picker" className="flex w-56 flex-col gap-2.5">
      <div
        data-slot="color-picker-square"
        className="relative h-36 w-full cursor-crosshair touch-none rounded-md"
        style={{ background: `linear-gradient(to top, #000, transparent), linear-gradient(to right, #fff, ${pure})` }}
        onPointerDown={(e) => pointerAreaDrag(e, (fx, fy) => set(latest.current.h, fx, 1 - fy))}
      >
        <span
          className="pointer-events-none absolute size-3.5 -translate-1/2 rounded-full ring-2 ring-white"
          style={{ left: `${hsv.s * 100}%`, top: `${(1 - hsv.v) * 100}%`, background: current }}
        />
      </div>
      <div
        data-slot="color-picker-hue"
        className="relative h-3 w-full touch-none rounded-full"
        style={{ background: "linear-gradient(to right, #f00, #ff0, #0f0, #0ff, #00f, #f0f, #f00)" }}
        onPointerDown={(e) => pointerAreaDrag(e, (fx) => set(fx * 360, latest.current.s, latest.current.v))}
      >
        <span
          className="pointer-events-none absolute top-1/2 size-3.5 -translate-1/2 rounded-full ring-2 ring-white"
          style={{ left: `${(hsv.h / 360) * 100}%`, background: pure }}
        />
      </div>
      {swatches && swatches.length > 0 ? (
        <div className="flex flex-wrap gap-1.5">
          {swatches.map((swatch) => (
            <button
              key={swatch}
              type="button"
              title={swatch}
              className="size-5 rounded-sm ring-1 ring-foreground/10"
              style={{ background: swatch }}
              onClick={() => {
                const { h, s, v } = hexToHsv(swatch);
                set(h, s, v);
              }}
            />
          ))}
        </div>
      ) : null}
    </div>
  );
}

export interface ColorFieldProps {
  color: string;
  onChange(color: string): void;
  opacity?: number;
  onOpacity?(opacity: number): void;
  swatches?: readonly string[];
}

export function ColorField({ color, onChange, opacity, onOpacity, swatches }: ColorFieldProps) {
  const [hexText, setHexText] = useState<string | null>(null);
  const [percentText, setPercentText] = useState<string | null>(null);
  const escaped = useRef(false);
  const drag = useRef<{ id: number; x: number; rect: DOMRect; moving: boolean } | null>(null);
  const hasOpacity = opacity !== undefined && onOpacity !== undefined;
  const percent = hasOpacity ? Math.round(opacity * 100) : 100;

  const leaveHex = () => {
    const text = hexText;
    setHexText(null);
    if (escaped.current || text === null) {
      escaped.current = false;
      return;
    }
    const parsed = parseHexText(text);
    if (parsed) onChange(parsed);
  };
  const leavePercent = () => {
    const text = percentText;
    setPercentText(null);
    if (escaped.current || text === null) {
      escaped.current = false;
      return;
    }
    const n = parseNumberText(text);
    if (n !== undefined && onOpacity) onOpacity(clampValue(Math.round(n), 0, 100) / 100);
  };
  const keys = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") e.currentTarget.blur();
    else if (e.key === "Escape") {
      escaped.current = true;
      e.currentTarget.blur();
    }
  };
  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (!hasOpacity || e.button !== 0) return;
    const target = e.target as HTMLElement;
    if (target.closest("button") || (target instanceof HTMLInputElement && document.activeElement === target)) return;
    e.currentTarget.setPointerCapture(e.pointerId);
    drag.current = { id: e.pointerId, x: e.clientX, rect: e.currentTarget.getBoundingClientRect(), moving: false };
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d || d.id !== e.pointerId || !onOpacity) return;
    if (!d.moving) {
      if (Math.abs(e.clientX - d.x) < DRAG_THRESHOLD) return;
      d.moving = true;
      (document.activeElement as HTMLElement | null)?.blur();
    }
    onOpacity(Math.round(clampValue((e.clientX - d.rect.left) / d.rect.width, 0, 1) * 100) / 100);
  };
  const endDrag = () => {
    drag.current = null;
  };

  return (
    <div
      data-slot="color-field"
      className="relative flex h-7 w-full touch-none items-center gap-2 overflow-hidden rounded-md bg-input pr-2 focus-within:ring-2 focus-within:ring-ring"
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={endDrag}
      onPointerCancel={endDrag}
    >
      {hasOpacity ? <div className="pointer-events-none absolute inset-y-0 left-0 bg-inset" style={{ width: `${percent}%` }} /> : null}
      <Popover>
        <PopoverTrigger
          render={<button type="button" aria-label="Pick color" className="checker relative ml-1 size-5 shrink-0 overflow-hidden rounded-sm" />}
        >
          <span className="absolute inset-0" style={{ background: color, opacity: hasOpacity ? opacity : 1 }} />
        </PopoverTrigger>
        <PopoverContent side="left" align="start" sideOffset={10} className="w-auto p-3">
          <ColorPicker value={color} onChange={onChange} swatches={swatches} />
        </PopoverContent>
      </Popover>
      <input
        aria-label="Hex color"
        className="tabular relative min-w-0 flex-1 bg-transparent text-xs text-foreground uppercase outline-none"
        value={hexText ?? color.replace("#", "").toUpperCase()}
        onChange={(e) => setHexText(e.target.value)}
        onFocus={(e) => {
          setHexText(color.replace("#", "").toUpperCase());
          e.currentTarget.select();
        }}
        onBlur={leaveHex}
        onKeyDown={keys}
      />
      {hasOpacity ? (
        <input
          aria-label="Opacity"
          className="tabular relative w-10 bg-transparent text-right text-xs text-foreground outline-none"
          value={percentText ?? `${percent}%`}
          onChange={(e) => setPercentText(e.target.value)}
          onFocus={(e) => {
            setPercentText(`${percent}%`);
            e.currentTarget.select();
          }}
          onBlur={leavePercent}
          onKeyDown={keys}
        />
      ) : null}
    </div>
  );
}
