// Opening a project file in the editor: from the open dialog, a shortcut or a file that the
// operating system handed over.
import { openProjectFile } from "@/lib/projectFile";
import { editorPath } from "./shellRules";
import { toastError } from "./toast";

export interface EditorNavigation {
  navigate(to: string): void;
  /** The path shown when the import has finished. */
  currentPath(): string;
  reload(): void;
}

/** Reloads the whole page; replaced in tests, where a reload would end the run. */
export const pageActions = {
  reload(): void {
    window.location.reload();
  },
};

/**
 * Imports the file at `path` (asking for one without it) and shows it. The editor already showing
 * that project reloads the page, so that it reads the imported version afresh.
 */
export async function openInEditor(nav: EditorNavigation, path?: string): Promise<void> {
  try {
    const id = await openProjectFile(path);
    if (id === null) return;
    const to = editorPath(id);
    if (nav.currentPath() === to) nav.reload();
    else nav.navigate(to);
  } catch (failure) {
    toastError(failure);
  }
}

/**
 * Imports every project file handed over, in order, and shows the last one that could be
 * imported; a file that fails is said in a notice and the others still open.
 */
export async function openAllInEditor(nav: EditorNavigation, paths: readonly string[]): Promise<void> {
  let shown: string | null = null;
  for (const path of paths) {
    try {
      const id = await openProjectFile(path);
      if (id !== null) shown = id;
    } catch (failure) {
      toastError(failure);
    }
  }
  if (shown === null) return;
  const to = editorPath(shown);
  if (nav.currentPath() === to) nav.reload();
  else nav.navigate(to);
}
