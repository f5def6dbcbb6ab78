import { AudioLines, Film } from "lucide-react";
import type { Project } from "@/lib/schema";

export function ModeIcon({ mode, className }: { mode: Project["mode"]; className?: string }) {
  const Icon = mode === "video" ? Film : AudioLines;
  return <Icon aria-hidden className={className} />;
}
