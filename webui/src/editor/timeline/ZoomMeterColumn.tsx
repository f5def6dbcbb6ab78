// The right column of the bottom panel: the zoom buttons over the level meter.
import { ZoomIn, ZoomOut } from "lucide-react";
import { IconButton } from "@/editor/controls";
import { currentDurationAtom, editorStore, timelineZoomAtom } from "@/lib/state";
import { rulerHeight, zoomStep } from "@/lib/timeline";
import { LevelMeter } from "./LevelMeter";
import { fitTimeline, setTimelineZoom } from "./zoom";

export function ZoomMeterColumn() {
  const zoomBy = (factor: number) => setTimelineZoom(editorStore.get(timelineZoomAtom) * factor);
  return (
    <div data-slot="zoom-meter-column" className="flex h-full flex-col bg-sidebar select-none">
      <div className="flex shrink-0 items-center gap-0.5 border-b border-border px-2.5" style={{ height: rulerHeight }}>
        <IconButton icon={<ZoomOut />} label="Zoom out" onClick={() => zoomBy(1 / zoomStep)} />
        <IconButton icon={<ZoomIn />} label="Zoom in" onClick={() => zoomBy(zoomStep)} />
        <button
          type="button"
          className="ml-auto h-6 rounded-md px-2 text-xxs text-muted-foreground hover:bg-secondary"
          onClick={() => fitTimeline(editorStore.get(currentDurationAtom))}
        >
          Fit
        </button>
      </div>
      <div className="min-h-0 flex-1">
        <LevelMeter />
      </div>
    </div>
  );
}
