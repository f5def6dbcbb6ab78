// The bar of a running video export with its speed, the time left and the cancel button.
import { useEffect, useState } from "react";
import { Button } from "@/app/ui/button";
import { progressFigures, progressText } from "@/lib/exporter/videoProgress";

export interface RunningStatus {
  kind: "running";
  progress: number;
  started: number;
}

export function ExportProgress({ status, duration, onCancel }: { status: RunningStatus; duration: number; onCancel(): void }) {
  // The figures move with the exporter's reports; the clock is read when one arrives.
  const [now, setNow] = useState(() => performance.now());
  useEffect(() => setNow(performance.now()), [status.progress]);
  const figures = progressFigures(status.progress, (now - status.started) / 1000, duration);
  return (
    <div data-slot="export-progress" className="flex flex-col gap-2">
      <div
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={figures.percent}
        className="relative h-1.5 overflow-hidden rounded-full bg-input"
      >
        <div className="absolute inset-y-0 left-0 bg-primary" style={{ width: `${status.progress * 100}%` }} />
      </div>
      <div className="flex items-center justify-between text-xs">
        <span className="tabular">{figures.percent}%</span>
        <span className="tabular text-muted-foreground">{progressText(figures)}</span>
      </div>
      <Button variant="secondary" onClick={onCancel}>
        Cancel
      </Button>
    </div>
  );
}
