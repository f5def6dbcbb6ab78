import { beforeEach, describe, expect, it } from "vitest";
import { render } from "vitest-browser-react";
import { page } from "vitest/browser";
import { createMemoryRouter } from "react-router";
import { closeStorage } from "@/lib/storage";
import { App } from "./App";
import { routes } from "./routes";

beforeEach(() => {
  closeStorage();
  document.title = "";
});

describe("routes", () => {
  it("show the home page at / inside the shell, which titles the page outside the desktop window", async () => {
    const router = createMemoryRouter(routes, { initialEntries: ["/"] });
    await render(<App router={router} />);
    await expect.element(page.getByRole("heading", { name: "What are we singing today?" })).toBeVisible();
    expect(document.title).toBe("Melodara");
  });

  it("fetch the editor page on the first visit of a project route", async () => {
    const editor = routes[0].children!.find((r) => r.path === "/project/:id")!;
    expect(editor.Component).toBeUndefined();
    const loaded = await (editor.lazy as () => Promise<{ Component: unknown }>)();
    expect(loaded.Component).toBe((await import("@/editor/EditorPage")).EditorPage);
  });

  it("send any other path home", async () => {
    const router = createMemoryRouter(routes, { initialEntries: ["/nowhere/else"] });
    await render(<App router={router} />);
    await expect.poll(() => router.state.location.pathname).toBe("/");
  });
});
