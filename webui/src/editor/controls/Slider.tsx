// A compact slider: drag past 4 px to set the value, click to type it.
import { useMemo, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { clampValue, commitNumber, DRAG_THRESHOLD, parseNumberText, showsPercent, sliderValueAt, SLIDER_MIN_FILL } from "@/lib/controls";
import { mergeClassNames } from "@/lib/classNames";
import { handleNumberKeys } from "./numberKeys";

export interface SliderProps {
  value: number;
  onChange(value: number): void;
  min?: number;
  max?: number;
  step?: number;
  format?: (v: number) => string;
  disabled?: boolean;
  "aria-label"?: string;
}

const defaultFormat = (v: number) => String(Math.round(v));

interface Press {
  id: number;
  x: number;
  y: number;
  rect: DOMRect;
  moved: boolean;
}

export function Slider({ value, onChange, min = 0, max = 100, step = 1, format = defaultFormat, disabled = false, ...aria }: SliderProps) {
  const [editing, setEditing] = useState(false);
  const [typed, setTyped] = useState("");
  const [dragging, setDragging] = useState(false);
  const press = useRef<Press | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const cancelled = useRef(false);
  const v = clampValue(value, min, max);
  const range = max - min || 1;
  const fraction = (v - min) / range;
  const percent = useMemo(() => showsPercent(format, min, max), [format, min, max]);
  const valueAt = (x: number, rect: DOMRect) => sliderValueAt(x, rect.left, rect.width, min, max, step);

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (disabled || editing || e.button !== 0) return;
    e.currentTarget.setPointerCapture(e.pointerId);
    press.current = { id: e.pointerId, x: e.clientX, y: e.clientY, rect: e.currentTarget.getBoundingClientRect(), moved: false };
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    const p = press.current;
    if (!p || p.id !== e.pointerId) return;
    if (!p.moved && Math.hypot(e.clientX - p.x, e.clientY - p.y) < DRAG_THRESHOLD) return;
    p.moved = true;
    setDragging(true);
    onChange(valueAt(e.clientX, p.rect));
  };
  const onPointerUp = (e: PointerEvent<HTMLDivElement>) => {
    const p = press.current;
    if (!p || p.id !== e.pointerId) return;
    press.current = null;
    setDragging(false);
    if (p.moved) onChange(valueAt(e.clientX, p.rect));
    else {
      setEditing(true);
      setTyped(format(v));
      requestAnimationFrame(() => {
        input.current?.focus();
        input.current?.select();
      });
    }
  };
  const onPointerCancel = () => {
    press.current = null;
    setDragging(false);
  };
  const commit = () => {
    setEditing(false);
    if (cancelled.current) {
      cancelled.current = false;
      return;
    }
    const n = parseNumberText(typed);
    if (n === undefined) return;
    onChange(commitNumber(percent ? n / 100 : n, step, min, max));
  };
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) =>
    handleNumberKeys(e, {
      value: v, step, min, max,
      onStep: (next) => {
        onChange(next);
        setTyped(format(next));
      },
      onEscape: () => (cancelled.current = true),
    });

  return (
    <div
      data-slot="slider"
      data-dragging={dragging || undefined}
      aria-disabled={disabled || undefined}
      className={mergeClassNames(
        "group relative h-7 w-full touch-none overflow-hidden rounded-md bg-input select-none",
        disabled && "pointer-events-none opacity-50",
      )}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerCancel}
    >
      <div
        data-slot="slider-fill"
        className={mergeClassNames("absolute inset-y-0 left-0 bg-inset", fraction >= 1 ? "rounded-md" : "rounded-l-md")}
        style={{ width: `calc(${SLIDER_MIN_FILL}px + ${fraction} * (100% - ${SLIDER_MIN_FILL}px))` }}
      >
        <span
          className={mergeClassNames(
            "absolute top-1/2 right-1 w-0.5 -translate-y-1/2 rounded-full bg-foreground/40 opacity-0 transition-opacity",
            dragging ? "h-4 opacity-100" : "h-3 group-hover:opacity-70",
          )}
        />
      </div>
      {editing ? (
        <input
          ref={input}
          aria-label={aria["aria-label"]}
          className="tabular absolute inset-0 bg-transparent pl-2 text-xs text-foreground outline-none"
          value={typed}
          onChange={(e) => setTyped(e.target.value)}
          onFocus={(e) => {
            setTyped(format(v));
            e.currentTarget.select();
          }}
          onBlur={commit}
          onKeyDown={onKeyDown}
        />
      ) : (
        <span
          role="slider"
          tabIndex={disabled ? -1 : 0}
          aria-label={aria["aria-label"]}
          aria-valuemin={min}
          aria-valuemax={max}
          aria-valuenow={v}
          aria-valuetext={format(v)}
          className="tabular pointer-events-none absolute inset-y-0 left-2 flex items-center text-xs text-foreground"
        >
          {format(v)}
        </span>
      )}
    </div>
  );
}
