// A field's local edit copy over a shown value: the copy is thrown away whenever the shown value
// changes, and Escape puts the shown value back before leaving the field.
import { useState, type KeyboardEvent } from "react";

export function useLocalEdit(shown: string) {
  const [draft, setDraft] = useState<{ base: string; value: string } | null>(null);
  const value = draft && draft.base === shown ? draft.value : shown;
  return {
    value,
    set: (next: string) => setDraft({ base: shown, value: next }),
    reset: () => setDraft(null),
    /** Enter leaves the field; Escape restores the shown value and leaves on the next frame. */
    onKeyDown: (e: KeyboardEvent<HTMLInputElement>) => {
      if (e.key === "Enter") {
        e.preventDefault();
        e.currentTarget.blur();
      } else if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        const field = e.currentTarget;
        setDraft(null);
        requestAnimationFrame(() => field.blur());
      }
    },
  };
}
