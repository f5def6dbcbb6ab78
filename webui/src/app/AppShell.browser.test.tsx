import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render } from "vitest-browser-react";
import { page } from "vitest/browser";
import { createMemoryRouter, useParams, type RouteObject } from "react-router";
import { toast } from "sonner";
import { projectSchema, type Project } from "@/lib/schema";
import { currentProjectAtom, editorStore, emptyHistory, editHistoryAtom, patchProject, updateProject } from "@/lib/state";
import { App } from "./App";
import { AppShell } from "./AppShell";
import { pageActions } from "./openInEditor";
import { shell } from "./testing/fakeShell";

vi.mock("@/lib/desktop", async (importOriginal) => ({
  ...(await importOriginal<object>()),
  ...(await import("./testing/fakeShell")).fakeDesktop,
}));
vi.mock("@/lib/projectFile", async (importOriginal) => ({
  ...(await importOriginal<object>()),
  ...(await import("./testing/fakeShell")).fakeProjectFile,
}));

function Editor() {
  return <p>editor {useParams().id}</p>;
}

const routes: RouteObject[] = [
  {
    Component: AppShell,
    children: [
      { path: "/", element: <p>home</p> },
      { path: "/project/:id", Component: Editor },
    ],
  },
];

function project(patch: Partial<Project> = {}): Project {
  return projectSchema.parse({ id: "p1", name: "Song", mode: "audio", mediaId: "m", createdAt: 0, updatedAt: 10, ...patch });
}

async function start(path = "/") {
  const router = createMemoryRouter(routes, { initialEntries: [path] });
  await render(<App router={router} />);
  return router;
}

function press(key: string, mods: { ctrl?: boolean; meta?: boolean; shift?: boolean } = {}, target: EventTarget = document.body) {
  const e = new KeyboardEvent("keydown", {
    key, ctrlKey: !!mods.ctrl, metaKey: !!mods.meta, shiftKey: !!mods.shift, bubbles: true, cancelable: true,
  });
  target.dispatchEvent(e);
  return e;
}

/** The shell's watch and shortcuts are set up, and the watch's first fetch has answered. */
const watching = (fetches = 1) => expect.poll(() => shell.watchers.size === 1 && shell.fetches >= fetches).toBe(true);

beforeEach(() => {
  shell.reset();
  toast.dismiss();
  editorStore.set(currentProjectAtom, null);
  editorStore.set(editHistoryAtom, emptyHistory);
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe("window title", () => {
  it("follows the route and the open project, applying each change once", async () => {
    const router = await start("/");
    await expect.poll(() => shell.titles).toEqual(["Melodara"]);
    // A project still held while the home page shows changes nothing.
    editorStore.set(currentProjectAtom, project());
    await router.navigate("/project/p1");
    await expect.poll(() => shell.titles.at(-1)).toBe("• Song — Melodara");
    updateProject((p) => ({ ...p, name: "" }), "name");
    updateProject((p) => ({ ...p, name: "Song 2" }), "name");
    const saved = editorStore.get(currentProjectAtom)!;
    patchProject((p) => ({ ...p, file: { path: "/s.mlq", savedAt: saved.updatedAt } }));
    await router.navigate("/");
    await expect.poll(() => shell.titles.at(-1)).toBe("Melodara");
    await router.navigate("/project/p1");
    await expect.poll(() => shell.titles).toEqual([
      "Melodara",
      "• Song — Melodara",
      "• Untitled — Melodara",
      "• Song 2 — Melodara",
      "Song 2 — Melodara",
      "Melodara",
      "Song 2 — Melodara",
    ]);
    expect(document.title).not.toBe("Song 2 — Melodara"); // the native window's title, not the page's
  });
});

describe("shortcuts", () => {
  it("leave Ctrl+S alone on the home page and open the dialog on Ctrl+O or Command+O", async () => {
    shell.files["/b.mlq"] = "b";
    shell.dialogAnswer = "/b.mlq";
    editorStore.set(currentProjectAtom, project());
    const router = await start("/");
    await watching();
    expect(press("s", { ctrl: true }).defaultPrevented).toBe(false);
    expect(shell.saves).toEqual([]);

    expect(press("o", { meta: true }).defaultPrevented).toBe(true);
    await expect.poll(() => router.state.location.pathname).toBe("/project/b");
    expect(shell.opened).toEqual([undefined]);

    shell.dialogAnswer = null; // cancelled: nothing happens
    expect(press("O", { ctrl: true, shift: true }).defaultPrevented).toBe(true);
    await expect.poll(() => shell.opened).toEqual([undefined, undefined]);
    expect(router.state.location.pathname).toBe("/project/b");
    expect(press("o").defaultPrevented).toBe(false);
  });

  it("save in the editor before any view sees the key, and report the outcome", async () => {
    editorStore.set(currentProjectAtom, project());
    await start("/project/p1");
    // A view that swallows the key does not stop the shell: it listens in the capture phase.
    const field = document.createElement("input");
    document.body.append(field);
    field.addEventListener("keydown", (e) => e.stopPropagation());

    const success = vi.spyOn(toast, "success");
    expect(press("s", { ctrl: true }, field).defaultPrevented).toBe(true);
    await expect.element(page.getByText("Saved")).toBeVisible();
    expect(press("S", { meta: true, shift: true }, field).defaultPrevented).toBe(true);
    await expect.poll(() => shell.saves).toEqual([false, true]);

    shell.saveOutcome = false; // the user cancelled the dialog
    press("s", { ctrl: true });
    shell.saveOutcome = new Error("missing path");
    press("s", { ctrl: true });
    await expect.element(page.getByText("missing path")).toBeVisible();
    expect(shell.saves).toEqual([false, true, false, false]);
    expect(success.mock.calls.map(([text]) => text)).toEqual(["Saved", "Saved"]);
    field.remove();
  });

  it("leave Ctrl+S alone in the editor while no project is open", async () => {
    await start("/project/p1");
    await watching();
    expect(press("s", { ctrl: true }).defaultPrevented).toBe(false);
    expect(shell.saves).toEqual([]);
  });
});

describe("project files from the operating system", () => {
  it("import every path of each delivery and show the last, again on every route change", async () => {
    shell.files = { "/a.mlq": "a", "/b.mlq": "b", "/c.mlq": "c", "/d.mlq": "d" };
    shell.pending = ["/a.mlq", "/b.mlq"]; // given on the command line before the page was ready
    const router = await start("/");
    await expect.poll(() => router.state.location.pathname).toBe("/project/b");
    expect(shell.opened).toEqual(["/a.mlq", "/b.mlq"]);

    shell.launch(["/c.mlq", "/d.mlq"]);
    await expect.poll(() => router.state.location.pathname).toBe("/project/d");
    expect(shell.opened).toEqual(["/a.mlq", "/b.mlq", "/c.mlq", "/d.mlq"]);

    // Each route change takes the watch down and starts it again, which fetches once.
    const before = shell.fetches;
    await router.navigate("/");
    await watching(before + 1);
    expect(shell.fetches).toBe(before + 1);
    expect(shell.watchers.size).toBe(1);
    expect(shell.refusedWatchers.size).toBe(1);
    expect(shell.opened).toHaveLength(4);
  });

  it("open the others when one file of a delivery fails, and name the arguments that are no projects", async () => {
    shell.files = { "/a.mlq": "a", "/c.mlq": "c" };
    const router = await start("/");
    await watching();
    shell.launch(["/a.mlq", "/broken.mlq", "/c.mlq"], ["notes.txt", "photo.png"]);
    await expect.poll(() => router.state.location.pathname).toBe("/project/c");
    expect(shell.opened).toEqual(["/a.mlq", "/broken.mlq", "/c.mlq"]);
    await expect.element(page.getByText("This is not a Melodara project")).toBeVisible();
    await expect
      .element(page.getByText('"notes.txt" and "photo.png" are not project files: Melodara projects end in .mlq'))
      .toBeVisible();
  });

  it("reload the page when the editor already shows the imported project", async () => {
    const reload = vi.spyOn(pageActions, "reload").mockImplementation(() => {});
    shell.files = { "/x.mlq": "x", "/y.mlq": "y" };
    const router = await start("/project/x");
    await watching();
    shell.launch(["/x.mlq"]);
    await expect.poll(() => reload.mock.calls.length).toBe(1);
    expect(router.state.location.pathname).toBe("/project/x");
    shell.launch(["/y.mlq"]);
    await expect.poll(() => router.state.location.pathname).toBe("/project/y");
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it("stay on a newer stored version that an older file left in place, and say so", async () => {
    const reload = vi.spyOn(pageActions, "reload").mockImplementation(() => {});
    shell.files = { "/old.mlq": "x" };
    shell.notices = { "/old.mlq": { text: "Opened “X” as you last left it", description: "The file was added beside it." } };
    const router = await start("/project/x");
    await watching();
    shell.launch(["/old.mlq"]);
    await expect.element(page.getByText("Opened “X” as you last left it")).toBeVisible();
    await expect.element(page.getByText("The file was added beside it.")).toBeVisible();
    expect(reload).not.toHaveBeenCalled();
    expect(router.state.location.pathname).toBe("/project/x");
  });

  it("show a failed import as an error toast and stay", async () => {
    const router = await start("/");
    await watching();
    shell.launch(["/broken.mlq"]);
    await expect.element(page.getByText("This is not a Melodara project")).toBeVisible();
    expect(router.state.location.pathname).toBe("/");
  });
});
