import { useEffect, useState } from "react";
import { formatBytes } from "./format";

interface Usage {
  usage: number;
  quota: number;
}

/** How much of the browser's storage the projects take; absent without an estimate. */
export function StorageMeter() {
  const [estimate, setEstimate] = useState<Usage | null>(null);
  useEffect(() => {
    let live = true;
    navigator.storage
      ?.estimate?.()
      .then((e) => {
        if (live) setEstimate({ usage: e.usage ?? 0, quota: e.quota ?? 0 });
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);
  if (!estimate || estimate.quota <= 0 || estimate.usage <= 0) return null;
  const percent = Math.max(1, (estimate.usage / estimate.quota) * 100);
  return (
    <div data-slot="storage-meter" className="grid gap-1.5 px-1">
      <div className="flex items-center justify-between text-xs text-muted-foreground">
        <span>Project storage</span>
        <span className="tabular">{formatBytes(estimate.usage)}</span>
      </div>
      <div className="h-1 overflow-hidden rounded-full bg-muted">
        <div role="presentation" className="h-full rounded-full bg-primary" style={{ width: `${percent}%` }} />
      </div>
    </div>
  );
}
