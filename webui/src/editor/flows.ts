// The editor's flows wired to the desktop bridge and to the page's notifications: what the views'
// buttons start. Views import from here; nothing here imports a view.
import { toast } from "sonner";
import { alignProject, realignProjectLine, type Notifier } from "@/lib/alignment";
import { isDesktop, requestAlignment, requestSeparation } from "@/lib/desktop";
import { runAnalysis } from "@/lib/runAnalysis";
import type { LyricLine } from "@/lib/schema";
import { separateVocals } from "@/lib/separation";
import { editorStore } from "@/lib/state";

export const notify: Notifier = {
  success: (text, description) => void toast.success(text, { description }),
  warning: (text, description) => void toast.warning(text, { description }),
  error: (text, description) => void toast.error(text, { description }),
};

export const separationDeps = {
  request: requestSeparation,
  notify: { success: (t: string) => void toast.success(t), error: (t: string) => void toast.error(t) },
};

/** The quiet separation that the alignment flow runs first. */
export const separateQuietly = () => separateVocals(editorStore, separationDeps, { quiet: true });

/** Aligns the open project's lyrics, separating the vocals first on the desktop. */
export function startAlignment(): void {
  void alignProject({
    request: requestAlignment,
    isDesktop: () => isDesktop,
    separateVocals: separateQuietly,
    decodeVocals: async (blob) => (await runAnalysis(blob)).pcm16k,
    notify,
  });
}

/** Aligns one timed line again to `text`. */
export function realignTimedLine(line: LyricLine, text: string): Promise<void> {
  return realignProjectLine(line, text, { request: requestAlignment, notify });
}
