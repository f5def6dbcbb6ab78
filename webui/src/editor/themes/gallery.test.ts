import { beforeEach, describe, expect, it, vi } from "vitest";
import { defaultStyle, projectSchema, type Project, type Template } from "@/lib/schema";
import { currentProjectAtom, editHistoryAtom, editorStore, emptyHistory, undo, userTemplatesAtom } from "@/lib/state";
import type { BuiltinTemplate } from "@/lib/themes";
import { applyTemplate, categoryLabels, deleteUserTemplate, saveCurrentStyle, templatesInCategory } from "./gallery";

const store = editorStore;
const styleOf = (size: number) => ({ ...defaultStyle(), text: { ...defaultStyle().text, size } });
const template = (id: string, size: number, category?: BuiltinTemplate["category"]): BuiltinTemplate =>
  ({ id, name: id, style: styleOf(size), builtin: category !== undefined, createdAt: 0, category: category!, blurb: "" });

function open(patch: Partial<Project> = {}): Project {
  const p = projectSchema.parse({
    id: "p", name: "A", mode: "audio", mediaId: "m", createdAt: 0, updatedAt: 0, templateId: "builtin:old",
    stems: { instrumental: "i", vocals: "v" }, vocals: { level: 0.5, mutes: [{ start: 1, end: 2 }] },
    lyrics: "ក", lines: [{ id: "l", words: [{ text: "ក", start: 1, end: 2 }] }], ...patch,
  });
  store.set(currentProjectAtom, p);
  store.set(editHistoryAtom, emptyHistory);
  store.set(userTemplatesAtom, []);
  return p;
}
const project = () => store.get(currentProjectAtom)!;
const memoryStore = () => {
  const saved = new Map<string, Template>();
  return {
    saved,
    putTemplate: vi.fn(async (t: Template) => void saved.set(t.id, t)),
    deleteTemplate: vi.fn(async (id: string) => void saved.delete(id)),
  };
};

beforeEach(() => {
  open();
});

describe("categories", () => {
  it("lists All first, then the categories", () => {
    expect(categoryLabels.map((c) => c.label)).toEqual(["All", "Visualizer", "Minimal", "Cinematic", "Social", "Video"]);
  });

  it("filters the built-ins by category", () => {
    const list = [template("a", 40, "video"), template("b", 41, "minimal"), template("c", 42, "video")];
    expect(templatesInCategory(list, "all").map((t) => t.id)).toEqual(["a", "b", "c"]);
    expect(templatesInCategory(list, "video").map((t) => t.id)).toEqual(["a", "c"]);
    expect(templatesInCategory(list, "social")).toEqual([]);
  });
});

describe("applyTemplate", () => {
  it("changes only the style and template id, one undo step per application", () => {
    const before = project();
    applyTemplate(template("builtin:a", 70, "video"));
    const after = project();
    expect(after.style.text.size).toBe(70);
    expect(after.templateId).toBe("builtin:a");
    expect({ ...after, style: before.style, templateId: before.templateId, updatedAt: 0 }).toEqual({ ...before, updatedAt: 0 });
    applyTemplate(template("builtin:b", 80, "minimal"));
    expect(store.get(editHistoryAtom).past).toHaveLength(2);
    undo();
    expect(project()).toBe(after);
    undo();
    expect(project()).toBe(before);
  });
});

describe("saving and deleting", () => {
  it("stores the current style under the trimmed name, then lists it and marks the project", async () => {
    const templates = memoryStore();
    const t = await saveCurrentStyle("  Night drive ", templates, () => 42);
    expect(t).toMatchObject({ name: "Night drive", builtin: false, createdAt: 42, style: project().style });
    expect(templates.saved.get(t!.id)).toBe(t);
    expect(store.get(userTemplatesAtom)).toEqual([t]);
    expect(project().templateId).toBe(t!.id);
  });

  it("does nothing for a name of blanks or without a project", async () => {
    const templates = memoryStore();
    expect(await saveCurrentStyle("   ", templates)).toBeNull();
    store.set(currentProjectAtom, null);
    expect(await saveCurrentStyle("Name", templates)).toBeNull();
    expect(templates.putTemplate).not.toHaveBeenCalled();
    expect(store.get(userTemplatesAtom)).toEqual([]);
  });

  it("lists nothing when the store refuses", async () => {
    const templates = { putTemplate: () => Promise.reject(new Error("quota")), deleteTemplate: () => Promise.reject(new Error("gone")) };
    await expect(saveCurrentStyle("Name", templates)).rejects.toThrow("quota");
    expect(store.get(userTemplatesAtom)).toEqual([]);
    expect(project().templateId).toBe("builtin:old");
    store.set(userTemplatesAtom, [template("u", 40)]);
    await expect(deleteUserTemplate("u", templates)).rejects.toThrow("gone");
    expect(store.get(userTemplatesAtom)).toHaveLength(1);
  });

  it("deletes a user template, leaving the project's template id and style", async () => {
    const templates = memoryStore();
    const t = (await saveCurrentStyle("Mine", templates))!;
    const before = project();
    await deleteUserTemplate(t.id, templates);
    expect(store.get(userTemplatesAtom)).toEqual([]);
    expect(templates.saved.size).toBe(0);
    expect(project()).toBe(before);
  });
});
