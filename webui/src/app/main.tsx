import { createRoot } from "react-dom/client";
import { createBrowserRouter } from "react-router";
import "./styles/index.css";
import { sweepOrphanMedia } from "@/lib/mediaSweep";
import { editorStore } from "@/lib/state";
import { App } from "./App";
import { routes } from "./routes";

// A file dropped outside a drop zone must never replace the interface.
window.addEventListener("dragover", (e) => e.preventDefault());
window.addEventListener("drop", (e) => e.preventDefault());

export const appRouter = createBrowserRouter(routes);

// Blobs left behind by earlier sessions (replaced stems and covers, interrupted work) go now.
void sweepOrphanMedia(editorStore).catch(() => undefined);

createRoot(document.getElementById("root")!).render(<App router={appRouter} />);
