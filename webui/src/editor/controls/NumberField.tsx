// A number field with a scrub handle: drag the handle to change the value by steps per pixel.
import { useEffect, useRef, useState, type KeyboardEvent, type PointerEvent, type ReactNode } from "react";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/app/ui/tooltip";
import { commitNumber, parseNumberText } from "@/lib/controls";
import { handleNumberKeys } from "./numberKeys";

export interface NumberFieldProps {
  value: number;
  onChange(value: number): void;
  icon?: ReactNode;
  label?: string;
  min?: number;
  max?: number;
  step?: number;
  format?: (v: number) => string;
  hint?: string;
}

export function NumberField({
  value, onChange, icon, label, min = -Infinity, max = Infinity, step = 1, format = String, hint,
}: NumberFieldProps) {
  const [typed, setTyped] = useState<string | null>(null);
  const cancelled = useRef(false);
  const scrub = useRef<{ x: number; value: number } | null>(null);
  const [scrubbing, setScrubbing] = useState(false);
  const change = (v: number) => onChange(commitNumber(v, step, min, max));

  useEffect(() => {
    if (!scrubbing) return;
    const move = (e: globalThis.PointerEvent) => {
      const s = scrub.current;
      if (s) change(s.value + (e.clientX - s.x) * step * (e.shiftKey ? 10 : 1));
    };
    const up = () => {
      scrub.current = null;
      setScrubbing(false);
    };
    const previous = document.body.style.cursor;
    document.body.style.cursor = "ew-resize";
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    return () => {
      document.body.style.cursor = previous;
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
  });

  const onHandleDown = (e: PointerEvent<HTMLSpanElement>) => {
    e.preventDefault();
    scrub.current = { x: e.clientX, value };
    setScrubbing(true);
  };
  const commit = () => {
    const text = typed;
    setTyped(null);
    if (cancelled.current) {
      cancelled.current = false;
      return;
    }
    const n = text === null ? undefined : parseNumberText(text);
    if (n !== undefined) change(n);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) =>
    handleNumberKeys(e, {
      value, step, min, max,
      onStep: (next) => {
        onChange(next);
        setTyped(format(next));
      },
      onEscape: () => (cancelled.current = true),
    });
  const field = (
    <div data-slot="number-field" className="flex h-7 w-full items-center rounded-md bg-input focus-within:ring-2 focus-within:ring-ring">
      <span
        data-slot="number-field-handle"
        className="flex h-full w-7 shrink-0 cursor-ew-resize items-center justify-center text-xxs text-muted-foreground select-none [&_svg]:size-3.5"
        onPointerDown={onHandleDown}
      >
        {icon ?? label}
      </span>
      <input
        className="tabular h-full min-w-0 flex-1 bg-transparent pr-2 text-xs text-foreground outline-none"
        aria-label={label ?? hint}
        value={typed ?? format(value)}
        onChange={(e) => setTyped(e.target.value)}
        onFocus={(e) => {
          setTyped(format(value));
          e.currentTarget.select();
        }}
        onBlur={commit}
        onKeyDown={onKeyDown}
      />
    </div>
  );
  if (!hint) return field;
  return (
    <Tooltip>
      <TooltipTrigger render={<div className="w-full" />}>{field}</TooltipTrigger>
      <TooltipContent>{hint}</TooltipContent>
    </Tooltip>
  );
}
