// The pill at the top left of the stage while the song is being analysed, or after that failed.
import { useAtomValue } from "jotai";
import { currentAnalysisAtom, editorStore, loadErrorAtom } from "@/lib/state";

export function AnalysisBadge() {
  const analysis = useAtomValue(currentAnalysisAtom, { store: editorStore });
  const error = useAtomValue(loadErrorAtom, { store: editorStore });
  if (analysis && error === null) return null;
  return (
    <div
      data-slot="analysis-badge"
      role="status"
      className="pointer-events-none absolute top-3 left-3 z-10 flex max-w-[calc(100%-1.5rem)] items-center gap-2 rounded-full bg-background/80 px-3 py-1 text-xs backdrop-blur-sm"
    >
      {error !== null ? (
        <span className="truncate text-destructive">Audio analysis failed: {error}</span>
      ) : (
        <>
          <span className="size-1.5 shrink-0 animate-pulse rounded-full bg-primary" />
          <span className="text-muted-foreground">Analyzing audio…</span>
        </>
      )}
    </div>
  );
}
