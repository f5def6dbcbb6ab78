import { Navigate, type RouteObject } from "react-router";
import { AppShell } from "./AppShell";
import { HomePage } from "./home/HomePage";

/** The page table: the home page and the editor (fetched on its first visit), inside the shell. */
export const routes: RouteObject[] = [
  {
    Component: AppShell,
    children: [
      { path: "/", Component: HomePage },
      {
        path: "/project/:id",
        lazy: async () => ({ Component: (await import("@/editor/EditorPage")).EditorPage }),
      },
      // No other path has a page: go home.
      { path: "*", element: <Navigate to="/" replace /> },
    ],
  },
];
