// The hand-typed romanization of one timed line, spread over its Khmer words when the field is left.
import { distributeRomanization, lineRomanText } from "@/lib/romanization";
import type { LyricLine } from "@/lib/schema";
import { updateProject } from "@/lib/state";
import { useLocalEdit } from "./useLocalEdit";

/** Replaces the line's romanization by a typed text; edits of one line within 1.2 s make one undo step. */
export function commitRomanEdit(line: LyricLine, edit: string): void {
  const typed = edit.trim();
  if (typed === lineRomanText(line)) return;
  updateProject((p) => {
    const i = p.lines.findIndex((l) => l.id === line.id);
    if (i < 0) return p;
    const lines = p.lines.map((l, k) => (k === i ? distributeRomanization(l, typed) : l));
    return { ...p, lines };
  }, `roman.${line.id}`);
}

export function RomanLineInput({ line }: { line: LyricLine }) {
  const shown = lineRomanText(line);
  const edit = useLocalEdit(shown);
  const pending = line.words.some((w) => w.roman === undefined);
  return (
    <input
      aria-label="Romanization"
      data-slot="roman-line-input"
      spellCheck={false}
      placeholder={pending ? "Romanizing…" : "Romanized text"}
      className="h-5 w-full min-w-0 truncate rounded-sm bg-transparent px-1 text-xxs text-muted-foreground italic outline-none placeholder:text-muted-foreground/60 hover:bg-secondary focus:bg-input focus:text-foreground focus:ring-1 focus:ring-ring focus:ring-inset"
      value={edit.value}
      onChange={(e) => edit.set(e.target.value)}
      onKeyDown={edit.onKeyDown}
      onClick={(e) => e.stopPropagation()}
      onBlur={(e) => {
        commitRomanEdit(line, e.currentTarget.value);
        edit.reset();
      }}
    />
  );
}
