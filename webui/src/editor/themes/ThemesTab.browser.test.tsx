import { beforeEach, describe, expect, it, vi } from "vitest";
import { render } from "vitest-browser-react";
import { page, userEvent } from "vitest/browser";
import { Toaster } from "sonner";
import { defaultStyle, projectSchema } from "@/lib/schema";
import { currentProjectAtom, editHistoryAtom, editorStore, emptyHistory, undo, userTemplatesAtom } from "@/lib/state";
import { listTemplates } from "@/lib/storage";
import { ThemesTab } from "./ThemesTab";
import { thumbnailCache } from "./thumbnails";

vi.mock("@/lib/themes", () => {
  const style = (color: string) => ({ ...defaultStyle(), background: { ...defaultStyle().background, color } });
  const t = (key: string, category: string, color: string) => ({
    id: `builtin:${key}`, name: key, category, blurb: `${key} blurb`, builtin: true, createdAt: 0, style: style(color),
  });
  return {
    templateCategories: ["visualizer", "minimal", "cinematic", "social", "video"],
    builtinTemplates: [t("Dusk", "video", "#203040"), t("Plain", "minimal", "#101010"), t("Reel", "social", "#402030")],
  };
});

const store = editorStore;
const project = () => store.get(currentProjectAtom)!;
const tab = () => render(<div style={{ width: 300, height: 800 }}><ThemesTab /><Toaster /></div>);
const images = () => [...document.querySelectorAll<HTMLImageElement>('[data-slot="template-card"] img')];

beforeEach(() => {
  store.set(currentProjectAtom, projectSchema.parse({ id: "p", name: "A", mode: "audio", mediaId: "m", createdAt: 0, updatedAt: 0, lyrics: "ក" }));
  store.set(editHistoryAtom, emptyHistory);
  store.set(userTemplatesAtom, []);
});

describe("ThemesTab", () => {
  it("draws every thumbnail on first open and shows them from the cache on reopen", async () => {
    const first = await tab();
    await expect.poll(() => images().length).toBe(3);
    expect(images().every((img) => img.src.startsWith("data:image/jpeg"))).toBe(true);
    expect(thumbnailCache.size).toBe(3);
    await first.unmount();
    await tab();
    // Read from the cache while the cards are first rendered: no wait for a new drawing.
    expect(images()).toHaveLength(3);
    expect(thumbnailCache.size).toBe(3);
  });

  it("filters the built-ins by category and counts only them", async () => {
    await tab();
    await expect.element(page.getByText("All themes")).toBeVisible();
    await expect.element(page.getByText("Tweak a theme in the inspector, then save it to reuse.")).toBeVisible();
    await page.getByRole("button", { name: "Video", exact: true }).click();
    await expect.element(page.getByRole("heading", { name: "Video 1" })).toBeVisible();
    await expect.element(page.getByRole("button", { name: "Plain" })).not.toBeInTheDocument();
  });

  it("applies a template as one undo step and marks its card", async () => {
    await tab();
    const before = project();
    await page.getByRole("button", { name: "Plain" }).click();
    expect(project().style.background.color).toBe("#101010");
    expect(project().templateId).toBe("builtin:Plain");
    await expect.element(page.getByRole("button", { name: "Plain" })).toHaveAttribute("aria-pressed", "true");
    undo();
    expect(project()).toBe(before);
  });

  it("saves the current style under a trimmed name and deletes it again", async () => {
    await tab();
    await page.getByRole("button", { name: "Save current" }).click();
    const name = page.getByRole("textbox", { name: "Template name" });
    await expect.element(name).toHaveFocus();
    const save = page.getByRole("button", { name: "Save template" });
    await userEvent.type(name, "   ");
    await expect.element(save).toBeDisabled();
    await userEvent.type(name, "Mine  {Enter}");
    await expect.element(page.getByText("Saved “Mine”")).toBeVisible();
    const [saved] = store.get(userTemplatesAtom);
    expect(saved).toMatchObject({ name: "Mine", builtin: false });
    expect((await listTemplates()).some((t) => t.id === saved.id)).toBe(true);
    expect(project().templateId).toBe(saved.id);
    await page.getByRole("button", { name: "Delete Mine" }).click({ force: true });
    await expect.element(page.getByRole("button", { name: "Mine", exact: true })).not.toBeInTheDocument();
    expect((await listTemplates()).some((t) => t.id === saved.id)).toBe(false);
    expect(project().templateId).toBe(saved.id);
  });
});
