// How the editor's lyrics area lays out its text. The browser's line breaking costs time that grows
// with the square of a paragraph's length (Khmer has no spaces to break at), so a project whose
// lyrics hold one paragraph of a few hundred kilobytes would freeze the editor each time it opens.
// A text with such a paragraph is shown unwrapped, one row per line, which costs time in
// proportion to its length; ordinary lyrics wrap in the narrow sidebar as before.

/** Paragraphs up to this many UTF-16 code units are wrapped. */
export const longestWrappedLine = 2000;

/** The length of the text's longest line, in UTF-16 code units: one pass, no copies. */
export function longestLineLength(text: string): number {
  let longest = 0;
  let start = 0;
  for (;;) {
    const end = text.indexOf("\n", start);
    const length = (end < 0 ? text.length : end) - start;
    if (length > longest) longest = length;
    if (end < 0) return longest;
    start = end + 1;
  }
}

/** The `wrap` of a text area holding the text: "soft" unless a line is too long to wrap quickly. */
export function textAreaWrap(text: string): "soft" | "off" {
  return longestLineLength(text) > longestWrappedLine ? "off" : "soft";
}
