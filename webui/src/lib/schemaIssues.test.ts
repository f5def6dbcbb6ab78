import { describe, expect, it } from "vitest";
import { projectSchema } from "./schema";
import { describeIssuePath, describeValidationError } from "./schemaIssues";

const base = { id: "p", name: "Song", mode: "audio", mediaId: "m", createdAt: 1, updatedAt: 2 };
const word = { text: "ក", start: 0, end: 1 };
const line = (words: unknown[]) => ({ id: "l", words });

describe("validation failures in words", () => {
  it.each([
    ["a word's start", { lines: [line([word]), line([word, word, { text: "x", end: 1 }])] }, "Word 3 of line 2 has no valid start time"],
    ["a word's text", { lines: [line([{ start: 0, end: 1 }])] }, "Word 1 of line 1 has no valid text"],
    ["a line's id", { lines: [{ words: [] }] }, "Line 1 has no valid id"],
    ["a line that is no record", { lines: [5] }, "Line 1 is not valid"],
    ["the creation time", { createdAt: "yesterday" }, "The project has no valid creation time"],
    ["the song", { mediaId: 3 }, "The project has no valid song"],
  ])("%s", (_name, patch, want) => {
    const read = projectSchema.safeParse({ ...base, ...patch });
    expect(read.success).toBe(false);
    expect(describeValidationError(read.error)).toBe(want);
  });

  it("names a muted region and a nested field", () => {
    expect(describeIssuePath(["vocals", "mutes", 1, "end"])).toBe("Muted region 2 has no valid end time");
    expect(describeIssuePath(["style", "text", "fontSize"])).toBe("The project has no valid style text font size");
  });

  it("leaves other failures alone", () => {
    expect(describeValidationError(new Error("disk full"))).toBeNull();
  });
});
