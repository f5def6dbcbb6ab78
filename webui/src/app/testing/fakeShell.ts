// A scripted stand-in for the desktop window around the page, for component tests: the bridge's
// opened-files watch and window title, and the project-file open and save flows, with everything
// they were asked recorded. Tests install it with vi.mock over the real modules (see the shell
// and home page tests).
import type { createStore } from "jotai";

type Watcher = (paths: string[]) => void;
type RefusedWatcher = (names: string[]) => void;

export const shell = {
  /** The native list behind `opened_files`: paths handed over and not fetched yet. */
  pending: [] as string[],
  watchers: new Set<Watcher>(),
  refusedWatchers: new Set<RefusedWatcher>(),
  fetches: 0,
  titles: [] as string[],
  /** Paths `openProjectFile` was called with (undefined: the open dialog). */
  opened: [] as (string | undefined)[],
  /** What the open dialog answers: a path, or null for a cancel. */
  dialogAnswer: null as string | null,
  /** The project id stored in each known file; other paths fail to import. */
  files: {} as Record<string, string>,
  /** The notice an import of each path gives (a newer stored version was kept). */
  notices: {} as Record<string, { text: string; description: string }>,
  /** The save-as flag of each save. */
  saves: [] as boolean[],
  /** What the next saves give: true (written), false (cancelled) or a failure. */
  saveOutcome: true as boolean | Error,

  reset(): void {
    this.pending = [];
    this.watchers.clear();
    this.refusedWatchers.clear();
    this.fetches = 0;
    this.titles = [];
    this.opened = [];
    this.dialogAnswer = null;
    this.files = {};
    this.notices = {};
    this.saves = [];
    this.saveOutcome = true;
  },

  /**
   * A later launch (or a double-click) hands over paths: the native side sends "mlq-opened",
   * naming the arguments that were not project files.
   */
  launch(paths: string[], refused: string[] = []): void {
    this.pending.push(...paths);
    if (refused.length > 0) for (const watcher of this.refusedWatchers) watcher(refused);
    for (const watcher of this.watchers) void fetchInto(watcher);
  },
};

async function fetchInto(watcher: Watcher): Promise<void> {
  await Promise.resolve(); // a command answers asynchronously
  shell.fetches += 1;
  const paths = shell.pending.splice(0);
  if (paths.length > 0) watcher(paths);
}

/** The bridge's surface as the shell uses it, inside the desktop window. */
export const fakeDesktop = {
  isDesktop: true,
  desktopMessage: "This needs the Melodara desktop app",
  watchOpenedFiles(callback: Watcher, refused?: RefusedWatcher): () => void {
    shell.watchers.add(callback);
    if (refused) shell.refusedWatchers.add(refused);
    void fetchInto(callback);
    return () => {
      shell.watchers.delete(callback);
      if (refused) shell.refusedWatchers.delete(refused);
    };
  },
  async setWindowTitle(title: string): Promise<void> {
    shell.titles.push(title);
  },
};

/** Opening and saving project files, answered from the script. */
export const fakeProjectFile = {
  async openProjectFile(path?: string, notify?: (notice: { text: string; description: string }) => void): Promise<string | null> {
    shell.opened.push(path);
    const chosen = path ?? shell.dialogAnswer;
    if (chosen === null) return null;
    const id = shell.files[chosen];
    if (id === undefined) throw new Error("This is not a Melodara project");
    const notice = shell.notices[chosen];
    if (notice) notify?.(notice);
    return id;
  },
  async saveProjectFile(_store: ReturnType<typeof createStore>, saveAs = false, notices: { onWriting?: () => void } = {}): Promise<boolean> {
    shell.saves.push(saveAs);
    if (shell.saveOutcome !== false) notices.onWriting?.();
    if (shell.saveOutcome instanceof Error) throw shell.saveOutcome;
    return shell.saveOutcome;
  },
};
