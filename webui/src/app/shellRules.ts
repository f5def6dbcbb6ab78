// The application shell's rules, apart from the views: which paths are project routes, the
// window title, and which key presses are the shell's shortcuts.
import { hasUnsavedChanges } from "@/lib/projectFile";
import type { Project } from "@/lib/schema";

export const productName = "Melodara";

const projectPrefix = "/project/";

export function isProjectPath(pathname: string): boolean {
  return pathname.startsWith(projectPrefix);
}

/** The editor's path for a project id (ids from files may hold any character). */
export function editorPath(id: string): string {
  return projectPrefix + encodeURIComponent(id);
}

/** "Melodara", or on a project route with an open project "• name — Melodara" ("• " while unsaved). */
export function windowTitle(project: Project | null, onProjectRoute: boolean): string {
  if (!onProjectRoute || !project) return productName;
  const mark = hasUnsavedChanges(project) ? "• " : "";
  return `${mark}${project.name || "Untitled"} — ${productName}`;
}

export type ShortcutAction = "open" | "save" | "save-as";

type KeyPress = Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "shiftKey">;

/** Ctrl or Command with O opens; with S saves (save-as with Shift), only where saving applies. */
export function shortcutAction(e: KeyPress, canSave: boolean): ShortcutAction | null {
  if (!e.ctrlKey && !e.metaKey) return null;
  const key = e.key.toLowerCase();
  if (key === "o") return "open";
  if (key === "s" && canSave) return e.shiftKey ? "save-as" : "save";
  return null;
}

/** The notice for arguments handed to the application that are not project files. */
export function notProjectFilesText(names: readonly string[]): string {
  const last = names[names.length - 1];
  const list = names.length === 1 ? `"${last}"` : `${names.slice(0, -1).map((n) => `"${n}"`).join(", ")} and "${last}"`;
  return `${list} ${names.length === 1 ? "is not a project file" : "are not project files"}: Melodara projects end in .mlq`;
}
