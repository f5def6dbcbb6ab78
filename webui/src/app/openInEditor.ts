// Opening a project file in the editor: from the open dialog, a shortcut or a file that the
// operating system handed over.
import { openProjectFile, type ImportNotice } from "@/lib/projectFile";
import { editorPath } from "./shellRules";
import { toastError, toastNotice } from "./toast";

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
 * Imports the file at `path` (asking for one without it) and shows it, or the newer stored version
 * of its project with a notice saying so. The editor already showing that project reloads the
 * page, so that it reads the imported version afresh.
 */
export function openInEditor(nav: EditorNavigation, path?: string): Promise<void> {
  return openEach(nav, [path]);
}

/**
 * Imports every project file handed over, in order, and shows the last one that could be
 * imported; a file that fails is said in a notice and the others still open. A file that left a
 * newer stored version of its project in place says so, and that version is what is shown.
 */
export function openAllInEditor(nav: EditorNavigation, paths: readonly string[]): Promise<void> {
  return openEach(nav, paths);
}

// An undefined path asks for the file with the open dialog.
async function openEach(nav: EditorNavigation, paths: readonly (string | undefined)[]): Promise<void> {
  let shown: string | null = null;
  let keptNewer = false;
  for (const path of paths) {
    try {
      let notice: ImportNotice | null = null;
      const id = await openProjectFile(path, (n) => (notice = n));
      if (notice) toastNotice(notice);
      if (id !== null) {
        shown = id;
        keptNewer = notice !== null;
      }
    } catch (failure) {
      toastError(failure);
    }
  }
  if (shown === null) return;
  const to = editorPath(shown);
  // A newer stored version was kept: an editor showing it already shows what is to be shown.
  if (nav.currentPath() !== to) nav.navigate(to);
  else if (!keptNewer) nav.reload();
}
