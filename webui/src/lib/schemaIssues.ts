// Validation failures of a stored or opened record told in words: what is wrong and where
// ("Word 3 of line 12 has no valid start time"), not the validator's own report.
import type { z } from "zod";

/** The collections whose items are named by their number, with the name of one item. */
const itemNames: Record<string, string> = { lines: "line", words: "word", mutes: "muted region" };

/** Field names that read better as other words. */
const fieldNames: Record<string, string> = {
  start: "start time",
  end: "end time",
  roman: "romanization",
  id: "id",
  mediaId: "song",
  imageId: "cover image",
  mediaName: "song file name",
  createdAt: "creation time",
  updatedAt: "time of the last change",
};

function fieldWords(key: string): string {
  return fieldNames[key] ?? key.replace(/([a-z])([A-Z])/g, "$1 $2").toLowerCase();
}

/** One issue's path in words: "Word 3 of line 12 has no valid start time". */
export function describeIssuePath(path: readonly PropertyKey[]): string {
  const owners: string[] = [];
  let fields: string[] = [];
  path.forEach((key, i) => {
    const collection = path[i - 1];
    if (typeof key === "number" && typeof collection === "string" && itemNames[collection]) {
      fields.pop();
      owners.unshift(`${itemNames[collection]} ${key + 1}`);
      fields = [];
    } else if (typeof key === "string") {
      fields.push(key);
    } else {
      fields.push(`item ${String(key)}`);
    }
  });
  const subject = owners.length ? owners.join(" of ") : "the project";
  const text = fields.length ? `${subject} has no valid ${fields.map(fieldWords).join(" ")}` : `${subject} is not valid`;
  return text[0].toUpperCase() + text.slice(1);
}

/** The first issue of a validation failure in words; other failures give their own message. */
export function describeValidationError(error: unknown): string | null {
  const issues = (error as { issues?: z.core.$ZodIssue[] } | null)?.issues;
  if (!Array.isArray(issues) || issues.length === 0) return null;
  return describeIssuePath(issues[0].path);
}
