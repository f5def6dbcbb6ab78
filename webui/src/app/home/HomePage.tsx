// The page at "/": start a project from a song or video, reopen or delete stored ones.
import { useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { openProjectFile } from "@/lib/projectFile";
import type { Project } from "@/lib/schema";
import { autoAlignKey, deleteProject, listProjects } from "@/lib/storage";
import { editorPath } from "../shellRules";
import { toastError, toastNotice } from "../toast";
import {
  AlertDialog, AlertDialogAction, AlertDialogCancel, AlertDialogContent, AlertDialogDescription,
  AlertDialogFooter, AlertDialogHeader, AlertDialogTitle,
} from "../ui/alert-dialog";
import { HomeSidebar } from "./HomeSidebar";
import { ProjectCard } from "./ProjectCard";
import { ProjectComposer, type ComposerHandle } from "./ProjectComposer";

export function HomePage() {
  const navigate = useNavigate();
  const [projects, setProjects] = useState<Project[] | null>(null);
  const [pendingDelete, setPendingDelete] = useState<Project | null>(null);
  const [dragging, setDragging] = useState(false);
  const composer = useRef<ComposerHandle>(null);
  // The dialog keeps showing the name while it closes.
  const deleteName = useRef("");
  if (pendingDelete) deleteName.current = pendingDelete.name;

  useEffect(() => {
    let live = true;
    listProjects().then(
      (list) => live && setProjects(list),
      (failure) => {
        if (!live) return;
        setProjects([]);
        toastError(failure);
      },
    );
    return () => {
      live = false;
    };
  }, []);

  const open = (p: Project) => void navigate(editorPath(p.id));

  async function openFile() {
    try {
      const id = await openProjectFile(undefined, toastNotice);
      if (id !== null) void navigate(editorPath(id));
    } catch (failure) {
      toastError(failure);
    }
  }

  async function confirmDelete() {
    const p = pendingDelete;
    if (!p) return;
    try {
      await deleteProject(p);
    } catch (failure) {
      toastError(failure);
      return;
    }
    setProjects((list) => list && list.filter((x) => x.id !== p.id));
    setPendingDelete(null);
  }

  return (
    <div
      className="grid h-full grid-cols-[240px_1px_1fr] bg-background"
      onDragOver={(e) => {
        e.preventDefault();
        setDragging(true);
      }}
      onDragLeave={(e) => {
        if (!e.relatedTarget) setDragging(false);
      }}
      onDrop={(e) => {
        e.preventDefault();
        setDragging(false);
        const file = e.dataTransfer.files[0];
        if (file) composer.current?.attach(file);
      }}
    >
      <HomeSidebar
        projects={projects}
        onNew={() => composer.current?.pick()}
        onOpen={open}
        onOpenFile={() => void openFile()}
      />
      <div className="bg-border" />
      <main className="relative min-h-0 overflow-y-auto">
        <div aria-hidden className="home-glow pointer-events-none absolute inset-x-0 top-0 h-96" />
        <div className="relative mx-auto flex max-w-5xl flex-col items-center gap-5 px-6 pt-20 pb-10">
          <h1 className="font-heading text-2xl font-semibold tracking-tight">What are we singing today?</h1>
          <ProjectComposer
            ref={composer}
            dragging={dragging}
            onCreated={(project, withLyrics) => {
              if (withLyrics) sessionStorage.setItem(autoAlignKey, project.id);
              void navigate(editorPath(project.id));
            }}
          />
          <p className="max-w-md text-center text-xs text-muted-foreground">
            Your media never leaves this computer. Lyrics are aligned to the vocals, then rendered and encoded on
            your machine.
          </p>
        </div>
        <section aria-labelledby="recent-heading" className="relative mx-auto grid max-w-5xl gap-3 px-6 pb-12">
          <h2 id="recent-heading" className="flex items-baseline gap-2 text-sm font-medium">
            Recent projects
            {projects && <span className="text-xs text-muted-foreground tabular">{projects.length}</span>}
          </h2>
          {projects?.length === 0 && (
            <p className="text-sm text-muted-foreground">Projects you create will show up here.</p>
          )}
          {projects && projects.length > 0 && (
            <div data-slot="project-grid" className="grid grid-cols-[repeat(auto-fill,minmax(210px,1fr))] gap-4">
              {projects.map((p) => (
                <ProjectCard key={p.id} project={p} onOpen={() => open(p)} onDelete={() => setPendingDelete(p)} />
              ))}
            </div>
          )}
        </section>
      </main>
      <AlertDialog
        open={pendingDelete !== null}
        onOpenChange={(next) => {
          if (!next) setPendingDelete(null);
        }}
      >
        <AlertDialogContent>
          <AlertDialogHeader>
            <AlertDialogTitle>Delete “{deleteName.current}”?</AlertDialogTitle>
            <AlertDialogDescription>
              The project, its media and its lyric timing will be removed from this browser.
            </AlertDialogDescription>
          </AlertDialogHeader>
          <AlertDialogFooter>
            <AlertDialogCancel>Cancel</AlertDialogCancel>
            <AlertDialogAction variant="destructive" onClick={() => void confirmDelete()}>
              Delete
            </AlertDialogAction>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>
    </div>
  );
}
