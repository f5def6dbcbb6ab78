import { describe, expect, it } from "vitest";
import { projectSchema, type Project } from "@/lib/schema";
import { editorPath, isProjectPath, notProjectFilesText, shortcutAction, windowTitle } from "./shellRules";

const project = (patch: Partial<Project>): Project =>
  projectSchema.parse({ id: "p", name: "Song", mode: "audio", mediaId: "m", createdAt: 0, updatedAt: 10, ...patch });

describe("window title", () => {
  it.each<[string, Project | null, boolean, string]>([
    ["no project", null, true, "Melodara"],
    ["home with a project still open", project({}), false, "Melodara"],
    ["never saved", project({}), true, "• Song — Melodara"],
    ["empty name, never saved", project({ name: "" }), true, "• Untitled — Melodara"],
    ["saved after the last change", project({ file: { path: "/a.mlq", savedAt: 10 } }), true, "Song — Melodara"],
    ["changed after the save", project({ file: { path: "/a.mlq", savedAt: 9 } }), true, "• Song — Melodara"],
  ])("%s", (_name, p, onProjectRoute, title) => {
    expect(windowTitle(p, onProjectRoute)).toBe(title);
  });
});

describe("routes", () => {
  it("tells project routes and makes editor paths", () => {
    expect(isProjectPath("/project/abc")).toBe(true);
    expect(isProjectPath("/")).toBe(false);
    expect(isProjectPath("/projects")).toBe(false);
    expect(editorPath("3f1c")).toBe("/project/3f1c");
    expect(editorPath("a/../b")).toBe("/project/a%2F..%2Fb");
  });
});

describe("shortcuts", () => {
  const key = (k: string, mods: { ctrl?: boolean; meta?: boolean; shift?: boolean } = {}) => ({
    key: k, ctrlKey: !!mods.ctrl, metaKey: !!mods.meta, shiftKey: !!mods.shift,
  });
  it.each<[string, ReturnType<typeof key>, boolean, string | null]>([
    ["Ctrl+O", key("o", { ctrl: true }), false, "open"],
    ["Command+O", key("o", { meta: true }), false, "open"],
    ["Ctrl+Shift+O (capital)", key("O", { ctrl: true, shift: true }), false, "open"],
    ["O alone", key("o"), true, null],
    ["Ctrl+S where saving applies", key("s", { ctrl: true }), true, "save"],
    ["Command+S", key("s", { meta: true }), true, "save"],
    ["Ctrl+Shift+S", key("S", { ctrl: true, shift: true }), true, "save-as"],
    ["Ctrl+S on the home page", key("s", { ctrl: true }), false, null],
    ["Shift+S without Ctrl", key("S", { shift: true }), true, null],
    ["Ctrl+Z", key("z", { ctrl: true }), true, null],
  ])("%s", (_name, e, canSave, action) => {
    expect(shortcutAction(e, canSave)).toBe(action);
  });
});

describe("arguments that are not project files", () => {
  it.each<[string[], string]>([
    [["notes.txt"], '"notes.txt" is not a project file: Melodara projects end in .mlq'],
    [["a.txt", "b.png"], '"a.txt" and "b.png" are not project files: Melodara projects end in .mlq'],
    [["a", "b", "c"], '"a", "b" and "c" are not project files: Melodara projects end in .mlq'],
  ])("%j", (names, text) => {
    expect(notProjectFilesText(names)).toBe(text);
  });
});
