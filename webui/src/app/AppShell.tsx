// The frame of both pages: the open and save shortcuts, the hand-over of project files from the
// operating system (every project file given is opened; the other arguments are named), and the
// window title.
import { useEffect, useLayoutEffect, useRef } from "react";
import { Outlet, useLocation, useNavigate } from "react-router";
import { toast } from "sonner";
import { isDesktop, setWindowTitle, watchOpenedFiles } from "@/lib/desktop";
import { currentProjectAtom, editorStore } from "@/lib/state";
import { openAllInEditor, openInEditor, pageActions, type EditorNavigation } from "./openInEditor";
import { saveWithNotice } from "./saveWithNotice";
import { isProjectPath, notProjectFilesText, shortcutAction, windowTitle } from "./shellRules";
import { toastError } from "./toast";

const saveFromShortcut = (saveAs: boolean): Promise<void> => saveWithNotice(saveAs);

function applyTitle(title: string): void {
  if (isDesktop) setWindowTitle(title).catch(() => {});
  else document.title = title;
}

export function AppShell() {
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const pathRef = useRef(pathname);
  const navigateRef = useRef(navigate);
  useLayoutEffect(() => {
    pathRef.current = pathname;
    navigateRef.current = navigate;
  });
  const onProjectRoute = isProjectPath(pathname);

  // Files and shortcuts: set up anew on every change of path.
  useEffect(() => {
    const nav: EditorNavigation = {
      navigate: (to) => void navigateRef.current(to),
      currentPath: () => pathRef.current,
      reload: () => pageActions.reload(),
    };
    const release = watchOpenedFiles(
      // Every project given is imported; the editor shows the last.
      (paths) => void openAllInEditor(nav, paths),
      (names) => toast.error(notProjectFilesText(names)),
    );
    const onKeyDown = (e: KeyboardEvent) => {
      const canSave = isProjectPath(pathname) && editorStore.get(currentProjectAtom) !== null;
      const action = shortcutAction(e, canSave);
      if (!action) return;
      e.preventDefault();
      if (action === "open") void openInEditor(nav);
      else void saveFromShortcut(action === "save-as");
    };
    window.addEventListener("keydown", onKeyDown, true);
    return () => {
      release();
      window.removeEventListener("keydown", onKeyDown, true);
    };
  }, [pathname]);

  // The title: set up anew when the page switches between a project route and another.
  useEffect(() => {
    let applied: string | null = null;
    const update = () => {
      const title = windowTitle(editorStore.get(currentProjectAtom), onProjectRoute);
      if (title === applied) return;
      applied = title;
      applyTitle(title);
    };
    update();
    return editorStore.sub(currentProjectAtom, update);
  }, [onProjectRoute]);

  return <Outlet />;
}
