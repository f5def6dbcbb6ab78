// STAND-IN, to be replaced by the project file module when it lands: only the names the shell
// and the home page use. Opening and saving fail until then.
import type { createStore } from "jotai";
import type { Project } from "./schema";

const notBuilt = "Project files are not available in this build";

/** Imports a project file (asking for one without a path); the imported id, or null when cancelled. */
export async function openProjectFile(_path?: string): Promise<string | null> {
  throw new Error(notBuilt);
}

/** Saves the open project to its file (or a chosen one); false when nothing was written. */
export async function saveProjectFile(_store: ReturnType<typeof createStore>, _saveAs = false): Promise<boolean> {
  throw new Error(notBuilt);
}

export function hasUnsavedChanges(p: Project): boolean {
  return !p.file || p.updatedAt > p.file.savedAt;
}
