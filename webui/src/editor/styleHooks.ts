// Hooks through which the inspector's controls read and set one style field.
import { useAtomValue } from "jotai";
import { useMemo } from "react";
import type { Style, StyleGroup } from "../lib/schema";
import { currentStyleAtom, editorStore, setStyle, styleValue } from "../lib/state";

export function useStyleValue<G extends StyleGroup, F extends keyof Style[G]>(group: G, field: F): Style[G][F] | undefined {
  return styleValue(useAtomValue(currentStyleAtom, { store: editorStore }), group, field);
}

export function useSetStyle(): typeof setStyle {
  return useMemo(() => setStyle, []);
}
