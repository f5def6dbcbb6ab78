// Regions of the editor whose own views are built in other modules. Each shows a marked empty
// region until its view is mounted here.
import type { ReactNode } from "react";

function Pending({ name, children }: { name: string; children?: ReactNode }) {
  return (
    <div data-pending-panel={name} className="flex h-full min-h-0 w-full items-center justify-center p-4 text-center text-xs text-muted-foreground">
      {children ?? `${name} is not built yet.`}
    </div>
  );
}

export { PreviewPane } from "./preview";
export { TrackHeaders, Timeline, ZoomMeterColumn } from "./timeline";
export { LyricsTab } from "./lyrics/LyricsTab";
export { ThemesTab } from "./themes/ThemesTab";
export { MediaTab } from "./media/MediaTab";
export { VideoExportPanel } from "./export/VideoExportPanel";
