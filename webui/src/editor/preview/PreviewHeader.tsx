// The strip above the preview: the output size and the template's name.
import { useAtomValue } from "jotai";
import { currentProjectAtom, editorStore } from "@/lib/state";
import { builtinTemplateNames } from "./builtinTemplates";
import { aspectLabels, templateLabel } from "./previewRules";

export function PreviewHeader() {
  const project = useAtomValue(currentProjectAtom, { store: editorStore });
  const aspect = project?.aspect ?? "landscape";
  return (
    <div data-slot="preview-header" className="flex h-9 shrink-0 items-center justify-center gap-1.5 px-4 text-xs text-muted-foreground">
      <span className="shrink-0 font-mono tabular-nums">{aspectLabels[aspect]}</span>
      <span className="shrink-0 opacity-50">·</span>
      <span className="min-w-0 truncate">{templateLabel(project?.templateId, builtinTemplateNames)}</span>
    </div>
  );
}
