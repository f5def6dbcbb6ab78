// The three frame shapes under the preview; a click is one undo step.
import { useAtomValue } from "jotai";
import { RectangleHorizontal, RectangleVertical, Square } from "lucide-react";
import { IconButton } from "@/editor/controls";
import type { Aspect } from "@/lib/schema";
import { currentProjectAtom, editorStore, updateProject } from "@/lib/state";

const choices: { aspect: Aspect; label: string; icon: React.ReactNode }[] = [
  { aspect: "landscape", label: "Landscape 16:9", icon: <RectangleHorizontal /> },
  { aspect: "square", label: "Square 1:1", icon: <Square /> },
  { aspect: "portrait", label: "Portrait 9:16", icon: <RectangleVertical /> },
];

export function setAspect(aspect: Aspect): void {
  updateProject((p) => (p.aspect === aspect ? p : { ...p, aspect }));
}

export function AspectSwitcher() {
  const project = useAtomValue(currentProjectAtom, { store: editorStore });
  const current = project?.aspect ?? "landscape";
  return (
    <div data-slot="aspect-switcher" className="flex h-12 shrink-0 items-center justify-center">
      <div className="flex items-center gap-0.5 rounded-lg border border-border bg-popover p-0.5 shadow-sm">
        {choices.map(({ aspect, label, icon }) => (
          <IconButton key={aspect} label={label} icon={icon} active={aspect === current} onClick={() => setAspect(aspect)} className={aspect === current ? "bg-secondary" : undefined} />
        ))}
      </div>
    </div>
  );
}
