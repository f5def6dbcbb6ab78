// The editor's centre column: the header, the stage with the live preview and its overlays, and
// the aspect switcher.
import { useAtomValue } from "jotai";
import { useLayoutEffect, useRef, useState } from "react";
import { currentProjectAtom, editorStore } from "@/lib/state";
import { AlignmentOverlay } from "./AlignmentOverlay";
import { AnalysisBadge } from "./AnalysisBadge";
import { AspectSwitcher } from "./AspectSwitcher";
import { PreviewCanvas } from "./PreviewCanvas";
import { PreviewHeader } from "./PreviewHeader";
import { previewBox } from "./previewRules";

export function PreviewPane() {
  const project = useAtomValue(currentProjectAtom, { store: editorStore });
  const aspect = project?.aspect ?? "landscape";
  const stageRef = useRef<HTMLDivElement>(null);
  const [stage, setStage] = useState({ width: 0, height: 0 });

  useLayoutEffect(() => {
    const element = stageRef.current;
    if (!element) return;
    const observer = new ResizeObserver(([entry]) => {
      const { width, height } = entry.contentRect;
      setStage((s) => (s.width === width && s.height === height ? s : { width, height }));
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  const box = previewBox(stage.width, stage.height, aspect);
  return (
    <div data-slot="preview-pane" className="flex h-full min-h-0 w-full min-w-0 flex-col bg-canvas">
      <PreviewHeader />
      <div ref={stageRef} data-slot="preview-stage" className="relative mx-4 min-h-0 flex-1">
        <div className="absolute inset-0 flex items-center justify-center">
          {box.width > 0 && box.height > 0 ? <PreviewCanvas width={box.width} height={box.height} /> : null}
        </div>
        <AnalysisBadge />
        <AlignmentOverlay />
      </div>
      <AspectSwitcher />
    </div>
  );
}
