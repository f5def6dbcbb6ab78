import { FolderOpen, Plus } from "lucide-react";
import type { Project } from "@/lib/schema";
import { shortcutHint } from "@/lib/wording";
import { Button } from "../ui/button";
import { Logo } from "../ui/logo";
import { ModeIcon } from "./ModeIcon";
import { StorageMeter } from "./StorageMeter";

export interface HomeSidebarProps {
  projects: Project[] | null;
  onNew: () => void;
  onOpen: (project: Project) => void;
  onOpenFile: () => void;
}

const recentCount = 12;

export function HomeSidebar({ projects, onNew, onOpen, onOpenFile }: HomeSidebarProps) {
  return (
    <aside className="flex min-h-0 flex-col gap-5 bg-sidebar p-4 text-sidebar-foreground">
      <div className="flex items-center gap-2.5">
        <Logo wordmark={false} />
        <div className="min-w-0">
          <div className="font-heading text-sm font-semibold">Melodara</div>
          <div className="truncate text-xxs text-muted-foreground">Lyric videos, aligned to the voice</div>
        </div>
      </div>
      <div className="grid gap-1.5">
        <Button className="justify-start" onClick={onNew}>
          <Plus data-icon="inline-start" />
          New project
        </Button>
        <Button variant="outline" className="justify-start" onClick={onOpenFile}>
          <FolderOpen data-icon="inline-start" />
          Open project…
          <kbd className="ml-auto font-sans text-xs text-muted-foreground">{shortcutHint({ key: "O" })}</kbd>
        </Button>
      </div>
      <div className="flex min-h-0 flex-1 flex-col gap-1">
        <div className="px-1 text-xxs font-medium tracking-widest text-muted-foreground uppercase">Recent</div>
        <nav aria-label="Recent projects" className="min-h-0 flex-1 overflow-y-auto">
          {projects?.slice(0, recentCount).map((p) => (
            <button
              key={p.id}
              type="button"
              onClick={() => onOpen(p)}
              className="flex w-full items-center gap-2 rounded-md px-1.5 py-1 text-left text-sm text-muted-foreground hover:bg-sidebar-accent hover:text-sidebar-accent-foreground"
            >
              <ModeIcon mode={p.mode} className="size-3.5 shrink-0" />
              <span className="truncate">{p.name}</span>
            </button>
          ))}
        </nav>
      </div>
      <StorageMeter />
    </aside>
  );
}
