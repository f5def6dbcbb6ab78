import { createRoot } from "react-dom/client";
import { createBrowserRouter } from "react-router";
import "./styles/index.css";
import { App } from "./App";
import { routes } from "./routes";

// A file dropped outside a drop zone must never replace the interface.
window.addEventListener("dragover", (e) => e.preventDefault());
window.addEventListener("drop", (e) => e.preventDefault());

export const appRouter = createBrowserRouter(routes);

createRoot(document.getElementById("root")!).render(<App router={appRouter} />);
