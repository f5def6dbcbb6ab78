// The theme gallery's actions: apply a template's whole look, save the current style as a
// template of the user's own, and delete one.
import { newId, type Template } from "@/lib/schema";
import { currentProjectAtom, editorStore, updateProject, userTemplatesAtom } from "@/lib/state";
import { templateCategories, type BuiltinTemplate, type TemplateCategory } from "@/lib/themes";

export type CategoryKey = "all" | TemplateCategory;

const labels: Record<TemplateCategory, string> = {
  visualizer: "Visualizer",
  minimal: "Minimal",
  cinematic: "Cinematic",
  social: "Social",
  video: "Video",
};

/** The gallery's filter keys and labels, in order. */
export const categoryLabels: readonly { key: CategoryKey; label: string }[] = [
  { key: "all", label: "All" },
  ...templateCategories.map((key) => ({ key, label: labels[key] })),
];

export function templatesInCategory(templates: readonly BuiltinTemplate[], key: CategoryKey): BuiltinTemplate[] {
  return key === "all" ? [...templates] : templates.filter((t) => t.category === key);
}

/** Replaces the project's whole style by the template's: one undo step of its own. */
export function applyTemplate(template: Template): void {
  updateProject((p) => ({ ...p, style: template.style, templateId: template.id }));
}

export interface TemplateStore {
  putTemplate(template: Template): Promise<void>;
  deleteTemplate(id: string): Promise<void>;
}

/**
 * Stores the open project's style under a trimmed name, then lists it and marks the project as
 * using it. Gives the stored template, or null when there is no project or no name.
 */
export async function saveCurrentStyle(name: string, store: TemplateStore, now: () => number = Date.now): Promise<Template | null> {
  const trimmed = name.trim();
  const project = editorStore.get(currentProjectAtom);
  if (!project || trimmed === "") return null;
  const template: Template = { id: newId(), name: trimmed, style: project.style, builtin: false, createdAt: now() };
  await store.putTemplate(template);
  editorStore.set(userTemplatesAtom, [...editorStore.get(userTemplatesAtom), template]);
  updateProject((p) => ({ ...p, templateId: template.id }));
  return template;
}

/** Deletes a user template from the store, then from the list; the project keeps its template id. */
export async function deleteUserTemplate(id: string, store: TemplateStore): Promise<void> {
  await store.deleteTemplate(id);
  editorStore.set(
    userTemplatesAtom,
    editorStore.get(userTemplatesAtom).filter((t) => t.id !== id),
  );
}
