// The project sidebar: the header with the way home, the project name, Save, Undo and Redo, then
// the three tabs.
import { useAtomValue } from "jotai";
import { ChevronLeft, LoaderCircle, Redo2, Save, Undo2 } from "lucide-react";
import { useState } from "react";
import { Link } from "react-router";
import { toast } from "sonner";
import { Logo } from "@/app/ui/logo";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/app/ui/tooltip";
import { mergeClassNames } from "@/lib/classNames";
import { hasUnsavedChanges, projectSavingAtom } from "@/lib/projectFile";
import { saveWithNotice } from "@/app/saveWithNotice";
import { currentProjectAtom, editHistoryAtom, editorStore, redo, undo, updateProject } from "@/lib/state";
import { shortcutHint } from "@/lib/wording";
import { IconButton } from "./controls";
import { LyricsTab, MediaTab, ThemesTab } from "./panels";

const tabs = [
  { id: "lyrics", label: "Lyrics", view: LyricsTab },
  { id: "themes", label: "Themes", view: ThemesTab },
  { id: "media", label: "Media", view: MediaTab },
] as const;

export function ProjectSidebar() {
  const opts = { store: editorStore };
  const project = useAtomValue(currentProjectAtom, opts);
  const history = useAtomValue(editHistoryAtom, opts);
  const [tab, setTab] = useState<(typeof tabs)[number]["id"]>("lyrics");
  const unsaved = project ? hasUnsavedChanges(project) : false;
  const Content = tabs.find((t) => t.id === tab)!.view;

  const saving = useAtomValue(projectSavingAtom, opts);
  const save = () => void saveWithNotice();

  return (
    <aside data-slot="project-sidebar" className="flex h-full min-h-0 flex-col bg-sidebar">
      <header className="flex h-11 shrink-0 items-center gap-1 pr-2.5 pl-2">
        <Tooltip>
          <TooltipTrigger render={<Link to="/" aria-label="All projects" className="flex h-7 items-center gap-0.5 rounded-md px-1 hover:bg-secondary" />}>
            <ChevronLeft className="size-3.5 text-muted-foreground" />
            <Logo wordmark={false} className="[&_img]:size-5" />
          </TooltipTrigger>
          <TooltipContent>All projects</TooltipContent>
        </Tooltip>
        <input
          aria-label="Project name"
          spellCheck={false}
          className="h-7 min-w-0 flex-1 truncate rounded-md bg-transparent px-1.5 text-sm text-foreground outline-none hover:bg-secondary focus:bg-input focus:ring-1 focus:ring-ring focus:ring-inset"
          value={project?.name ?? ""}
          onChange={(e) => {
            const name = e.target.value;
            updateProject((p) => (p.name === name ? p : { ...p, name }), "name");
          }}
        />
        <span className="relative">
          <IconButton
            icon={saving ? <LoaderCircle className="animate-spin" /> : <Save />}
            label={saving ? "Saving…" : unsaved ? `Save  ${shortcutHint({ key: "S" })} (unsaved changes)` : `Save  ${shortcutHint({ key: "S" })}`}
            disabled={saving}
            onClick={save}
          />
          {unsaved ? <span data-slot="unsaved-dot" className="pointer-events-none absolute top-1 right-1 size-1.5 rounded-full bg-primary" /> : null}
        </span>
        <IconButton icon={<Undo2 />} label={`Undo  ${shortcutHint({ key: "Z" })}`} disabled={history.past.length === 0} onClick={undo} />
        <IconButton icon={<Redo2 />} label={`Redo  ${shortcutHint({ shift: true, key: "Z" })}`} disabled={history.future.length === 0} onClick={redo} />
      </header>
      <div role="tablist" className="flex h-10 shrink-0 items-center gap-3 border-y border-border px-4">
        {tabs.map((t) => (
          <button
            key={t.id}
            role="tab"
            type="button"
            aria-selected={tab === t.id}
            className={mergeClassNames("text-xs font-semibold", tab === t.id ? "text-foreground" : "text-muted-foreground hover:text-foreground")}
            onClick={() => setTab(t.id)}
          >
            {t.label}
          </button>
        ))}
      </div>
      <div className="min-h-0 flex-1">
        <Content key={tab} />
      </div>
    </aside>
  );
}
