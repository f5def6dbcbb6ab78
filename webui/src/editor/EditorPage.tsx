// The editor page of /project/:id: opens the stored project, analyses its song, saves every
// change back, romanizes automatically and handles the editor's keys.
import { useEffect, useState } from "react";
import { useNavigate, useParams } from "react-router";
import { toast } from "sonner";
import { attachSystemFonts, systemFontFamiliesOnce } from "@/lib/renderer/fonts";
import { listSystemFonts, loadSystemFontFamily, requestRomanization } from "@/lib/desktop";
import { sweepOrphanMedia } from "@/lib/mediaSweep";
import { autoRomanize } from "@/lib/romanization";
import { runAnalysis } from "@/lib/runAnalysis";
import { followRecordMedia, loadStems } from "@/lib/separation";
import { currentProjectAtom, editorStore, patchProject } from "@/lib/state";
import { holdMediaForEditor } from "@/lib/storage";
import { EditorLayout } from "./EditorLayout";
import { startAlignment } from "./flows";
import { handleEditorKey, loadImage, openProject, watchAutosave } from "./editorRules";

attachSystemFonts({ list: listSystemFonts, load: loadSystemFontFamily });

export function EditorPage() {
  const { id = "" } = useParams();
  const navigate = useNavigate();
  const [ready, setReady] = useState(false);

  useEffect(
    () =>
      openProject(
        id,
        {
          analyse: runAnalysis,
          loadImage,
          systemFonts: systemFontFamiliesOnce,
          loadStems: (p) => {
            if (p.stems) void loadStems(editorStore, p.stems).catch(() => undefined);
          },
          alignProject: startAlignment,
          goHome: (message) => {
            toast.error(message);
            void navigate("/");
          },
          createUrl: (blob) => URL.createObjectURL(blob),
          revokeUrl: (url) => URL.revokeObjectURL(url),
        },
        setReady,
      ),
    [id, navigate],
  );

  useEffect(() => {
    const releaseMedia = holdMediaForEditor();
    const stopAutosave = watchAutosave();
    const stopFollowing = followRecordMedia(editorStore, { decodeImage: loadImage });
    return () => {
      stopFollowing();
      releaseMedia();
      // Once the last write is in, the closed editor's undo steps no longer keep blobs.
      void stopAutosave()
        .then(() => sweepOrphanMedia(editorStore, { history: false }))
        .catch(() => undefined);
    };
  }, []);

  useEffect(
    () =>
      autoRomanize({
        read: () => {
          const p = editorStore.get(currentProjectAtom);
          return p ? { id: p.id, lines: p.lines, romanOn: p.style.text.roman } : null;
        },
        patchLines: (change) =>
          patchProject((p) => {
            const lines = change(p.lines);
            return lines === p.lines ? p : { ...p, lines };
          }),
        subscribe: (onChange) => editorStore.sub(currentProjectAtom, onChange),
        request: requestRomanization,
        notifyFailure: (message) => void toast.error("Romanization failed", { description: message }),
      }),
    [],
  );

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => void handleEditorKey(e);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  if (!ready) {
    return (
      <div className="flex h-full w-full items-center justify-center">
        <span role="status" aria-label="Loading" className="size-6 animate-spin rounded-full border-2 border-white/20 border-t-primary" />
      </div>
    );
  }
  return <EditorLayout />;
}

export default EditorPage;
