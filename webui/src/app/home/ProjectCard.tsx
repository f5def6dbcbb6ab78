import { Ellipsis, Music, Trash2 } from "lucide-react";
import { formatTime } from "@/lib/clock";
import type { Project } from "@/lib/schema";
import { countOf } from "@/lib/wording";
import { Button } from "../ui/button";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "../ui/dropdown-menu";
import { formatRelativeTime } from "./format";
import { ModeIcon } from "./ModeIcon";

export interface ProjectCardProps {
  project: Project;
  onOpen: () => void;
  onDelete: () => void;
}

export function ProjectCard({ project, onOpen, onDelete }: ProjectCardProps) {
  const lines = project.lines.length;
  return (
    <article data-slot="project-card" className="group relative grid gap-2">
      <button
        type="button"
        onClick={onOpen}
        aria-label={`Open ${project.name || "Untitled"}`}
        className="relative aspect-video overflow-hidden rounded-lg bg-card ring-1 ring-border"
      >
        {project.thumb ? (
          <img src={project.thumb} alt="" draggable={false} className="size-full object-cover" />
        ) : (
          <Music aria-hidden className="absolute top-1/2 left-1/2 size-6 -translate-1/2 text-muted-foreground" />
        )}
        <span className="absolute bottom-1.5 left-1.5 flex items-center gap-1 rounded-sm bg-background/80 px-1.5 py-0.5 text-xxs text-foreground tabular">
          <ModeIcon mode={project.mode} className="size-3" />
          {formatTime(project.duration, false)}
        </span>
      </button>
      <div className="flex items-start gap-1">
        <div className="min-w-0 flex-1">
          <button type="button" onClick={onOpen} className="block w-full truncate text-left text-sm font-medium">
            {project.name}
          </button>
          <div className="truncate text-xs text-muted-foreground">
            {lines > 0 ? countOf(lines, "line") : "Not aligned"} · {formatRelativeTime(project.updatedAt)}
          </div>
        </div>
        <DropdownMenu>
          <DropdownMenuTrigger
            render={<Button variant="ghost" size="icon-xs" aria-label="Project options" />}
            className="opacity-0 group-hover:opacity-100 focus-visible:opacity-100 data-popup-open:opacity-100"
          >
            <Ellipsis />
          </DropdownMenuTrigger>
          <DropdownMenuContent align="end" className="w-36">
            <DropdownMenuItem variant="destructive" onClick={onDelete}>
              <Trash2 />
              Delete
            </DropdownMenuItem>
          </DropdownMenuContent>
        </DropdownMenu>
      </div>
    </article>
  );
}
