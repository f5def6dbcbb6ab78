// Small wording rules shared by the views: counted nouns and keyboard shortcut hints.

/** "1 line", "2 lines", "0 lines": the count with the noun's singular or plural form. */
export function countOf(n: number, singular: string, plural = `${singular}s`): string {
  return `${n} ${n === 1 ? singular : plural}`;
}

/** A shortcut: the primary modifier (Command on a Mac, Ctrl elsewhere), optionally Shift, and a key. */
export interface Shortcut {
  shift?: boolean;
  key: string;
}

/** Whether a user-agent string names a Mac, whose shortcuts use Command. */
export function isMacUserAgent(userAgent: string): boolean {
  return /Mac/.test(userAgent) && !/iPhone|iPad/.test(userAgent);
}

/**
 * The hint for a shortcut on the user's system: Mac symbols (⇧⌘Z, ⌘↵) on a Mac, else the key
 * names joined with "+" (Ctrl+Shift+Z, Ctrl+Enter).
 */
export function shortcutHintFor(mac: boolean, { shift = false, key }: Shortcut): string {
  if (mac) return `${shift ? "⇧" : ""}⌘${key === "Enter" ? "↵" : key}`;
  return ["Ctrl", ...(shift ? ["Shift"] : []), key].join("+");
}

const onMac = isMacUserAgent(typeof navigator === "undefined" ? "" : navigator.userAgent);

/** The hint for a shortcut on this system. */
export const shortcutHint = (shortcut: Shortcut): string => shortcutHintFor(onMac, shortcut);
