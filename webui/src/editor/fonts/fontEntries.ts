// The font picker's list without views: the flat sequence of headers, the empty choice and the
// families matching a query, and the window of it that is rendered at a scroll offset.

export type FontEntry =
  | { kind: "header"; label: string }
  | { kind: "none" }
  | { kind: "font"; name: string; system: boolean };

export interface FontEntryInputs {
  /** The lower-cased query. */
  query: string;
  webFamilies: readonly string[];
  deviceFamilies: readonly string[];
  /** Label of the empty choice; without one there is none. */
  emptyLabel?: string;
  desktop: boolean;
}

export function fontEntries({ query, webFamilies, deviceFamilies, emptyLabel, desktop }: FontEntryInputs): FontEntry[] {
  const matches = (name: string) => name.toLowerCase().includes(query);
  const out: FontEntry[] = [];
  if (emptyLabel !== undefined && query === "") out.push({ kind: "none" });
  const web = webFamilies.filter(matches);
  if (web.length > 0) {
    out.push({ kind: "header", label: "Khmer web fonts" });
    for (const name of web) out.push({ kind: "font", name, system: false });
  }
  out.push({ kind: "header", label: "On this device" });
  if (deviceFamilies.length === 0) {
    out.push({ kind: "header", label: desktop ? "No installed fonts found" : "Available in the desktop app" });
  } else {
    for (const name of deviceFamilies) if (matches(name)) out.push({ kind: "font", name, system: true });
  }
  return out;
}

export const entryHeight = 32;
export const listMaxHeight = 320;
const overscan = 6;

/** Height of the scroll box for a number of entries (4 px of padding above and below). */
export function listBoxHeight(count: number): number {
  return Math.min(listMaxHeight, count * entryHeight + 8);
}

/** The entries rendered at scroll offset `scroll`: the visible ones and six more on each side. */
export function renderedRange(scroll: number, count: number): [number, number] {
  const from = Math.max(0, Math.floor(scroll / entryHeight) - overscan);
  const to = Math.min(count, Math.ceil((scroll + listMaxHeight) / entryHeight) + overscan);
  return [from, Math.max(from, to)];
}
