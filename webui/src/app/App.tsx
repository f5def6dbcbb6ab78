import { RouterProvider, type createBrowserRouter } from "react-router";
import { Toaster } from "./Toaster";
import { TooltipProvider } from "./ui/tooltip";

export type AppRouter = ReturnType<typeof createBrowserRouter>;

/** The root of the view tree: tooltips, the pages and the toast host. */
export function App({ router }: { router: AppRouter }) {
  return (
    <TooltipProvider delay={400}>
      <RouterProvider router={router} />
      <Toaster />
    </TooltipProvider>
  );
}
