// The sidebar's Save inside the desktop window (a scripted fake of it): what the user sees while
// the file is made and written, and after.
import { describe, expect, it } from "vitest";
import { render } from "vitest-browser-react";
import { page } from "vitest/browser";
import { MemoryRouter } from "react-router";
import { Toaster } from "sonner";
import { installFakeShell } from "@/lib/desktop.fake";

const fake = installFakeShell();
fake.useProjectFiles();
const { TooltipProvider } = await import("@/app/ui/tooltip");
const { projectSchema } = await import("@/lib/schema");
const { currentProjectAtom, editHistoryAtom, editorStore, emptyHistory } = await import("@/lib/state");
const { putMedia } = await import("@/lib/storage");
const { ProjectSidebar } = await import("./ProjectSidebar");

describe("ProjectSidebar", () => {
  it("shows a running save, takes no second one meanwhile, and says when it is done", async () => {
    await putMedia("song", new Blob([new Uint8Array([1, 2, 3])], { type: "audio/mpeg" }));
    editorStore.set(
      currentProjectAtom,
      projectSchema.parse({ id: "p", name: "Song", mode: "audio", mediaId: "song", createdAt: 0, updatedAt: 5, file: { path: "/x/song.mlq", savedAt: 1 } }),
    );
    editorStore.set(editHistoryAtom, emptyHistory);
    let finish!: () => void;
    const written = new Promise<void>((resolve) => (finish = resolve));
    const write = fake.handlers.write_project;
    fake.handlers.write_project = async (call) => {
      await written;
      return write(call);
    };
    await render(
      <MemoryRouter>
        <TooltipProvider>
          <div style={{ width: 320, height: 700 }}>
            <ProjectSidebar />
          </div>
          <Toaster />
        </TooltipProvider>
      </MemoryRouter>,
    );
    await page.getByRole("button", { name: /^Save/ }).click();
    await expect.element(page.getByRole("button", { name: "Saving…" })).toBeDisabled();
    await expect.element(page.getByText("Saving…", { exact: true }).last()).toBeVisible();
    // The window stays usable: the tabs still switch while the file is written.
    await page.getByRole("tab", { name: "Media" }).click();
    await expect.element(page.getByRole("tab", { name: "Media" })).toHaveAttribute("aria-selected", "true");
    expect(fake.callsOf("write_project")).toHaveLength(1);
    finish();
    await expect.element(page.getByText("Saved", { exact: true })).toBeVisible();
    await expect.element(page.getByRole("button", { name: /^Save/ })).toBeEnabled();
    expect(fake.files.has("/x/song.mlq")).toBe(true);
    expect(fake.callsOf("write_project")).toHaveLength(1);
  });
});
