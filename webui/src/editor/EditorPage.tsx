// PLACEHOLDER until the editor page is built: the route's page, loaded on its first visit.
import { Link, useParams } from "react-router";

export function EditorPage() {
  const { id } = useParams();
  return (
    <main data-project-id={id} className="flex h-full flex-col items-center justify-center gap-3">
      <p className="text-sm text-muted-foreground">The editor is not built yet.</p>
      <Link to="/" className="text-sm text-primary underline-offset-4 hover:underline">
        All projects
      </Link>
    </main>
  );
}
