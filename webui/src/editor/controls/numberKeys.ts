// Keys of a control's typed number text: Enter commits by leaving, Escape leaves without
// committing, the arrows step the value (ten steps with Shift) at once.
import type { KeyboardEvent } from "react";
import { commitNumber } from "@/lib/controls";

export interface NumberKeys {
  value: number;
  step: number;
  min: number;
  max: number;
  onStep(next: number): void;
  onEscape(): void;
}

export function handleNumberKeys(e: KeyboardEvent<HTMLInputElement>, keys: NumberKeys): void {
  if (e.key === "Enter") e.currentTarget.blur();
  else if (e.key === "Escape") {
    keys.onEscape();
    e.currentTarget.blur();
  } else if (e.key === "ArrowUp" || e.key === "ArrowDown") {
    e.preventDefault();
    keys.onStep(commitNumber(keys.value + (e.key === "ArrowUp" ? 1 : -1) * keys.step * (e.shiftKey ? 10 : 1), keys.step, keys.min, keys.max));
  }
}
