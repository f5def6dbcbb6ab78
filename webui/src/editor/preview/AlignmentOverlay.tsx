// The layer over the stage while the whole lyrics are being timed: elapsed time and the steps.
import { useAtomValue } from "jotai";
import { Check, LoaderCircle } from "lucide-react";
import { useEffect, useState } from "react";
import { formatTime } from "@/lib/clock";
import { alignProgressAtom, editorStore, separationProgressAtom, type AlignProgress } from "@/lib/state";
import { mergeClassNames } from "@/lib/classNames";
import { separationBarPercent, separationFraction, stepStates, type StepState } from "./previewRules";

/** How often the elapsed time is refreshed, ms. */
const tick = 500;

export function AlignmentOverlay() {
  const progress = useAtomValue(alignProgressAtom, { store: editorStore });
  return progress ? <Overlay progress={progress} /> : null;
}

function Elapsed({ started }: { started: number }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), tick);
    return () => clearInterval(timer);
  }, []);
  return <span className="font-mono text-xs tabular-nums text-muted-foreground">{formatTime((now - started) / 1000, false)}</span>;
}

function StepMark({ state }: { state: StepState }) {
  if (state === "done")
    return (
      <span className="flex size-4 items-center justify-center rounded-full bg-primary text-primary-foreground">
        <Check className="size-3" strokeWidth={3} />
      </span>
    );
  if (state === "active") return <LoaderCircle className="size-4 animate-spin text-primary" aria-hidden />;
  return <span className="size-4 rounded-full border border-inset" />;
}

function Overlay({ progress }: { progress: AlignProgress }) {
  const separation = useAtomValue(separationProgressAtom, { store: editorStore });
  const fraction = separationFraction(separation);
  return (
    <div data-slot="alignment-overlay" className="absolute inset-0 z-20 flex items-center justify-center bg-background/60 backdrop-blur-sm">
      <div className="w-64 rounded-lg border border-border bg-popover p-4 text-popover-foreground shadow-lg">
        <div className="mb-3 flex items-center justify-between">
          <span className="text-sm font-semibold">Timing lyrics</span>
          <Elapsed started={progress.started} />
        </div>
        <ol className="flex flex-col gap-2.5">
          {stepStates(progress).map((step) => (
            <li key={step.stage} data-state={step.state} data-stage={step.stage} className="flex flex-col gap-1.5">
              <div className="flex items-center gap-2">
                <StepMark state={step.state} />
                <span className={mergeClassNames("flex-1 text-xs", step.state === "next" && "text-muted-foreground")}>{step.title}</span>
                {step.state === "active" && step.stage === "separate" && fraction > 0 ? (
                  <span className="font-mono text-xs tabular-nums text-muted-foreground">{Math.round(fraction * 100)}%</span>
                ) : null}
              </div>
              {step.state === "active" && step.stage === "separate" ? (
                <div className="ml-6 h-1 overflow-hidden rounded-full bg-muted">
                  <div
                    data-slot="separation-bar"
                    className="h-full rounded-full bg-primary transition-[width] duration-300"
                    style={{ width: `${separationBarPercent(fraction)}%` }}
                  />
                </div>
              ) : null}
            </li>
          ))}
        </ol>
      </div>
    </div>
  );
}
