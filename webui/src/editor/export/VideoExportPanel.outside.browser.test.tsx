// The export panels in an ordinary browser: files go to the browser's download.
import { Toaster } from "sonner";
import { afterEach, describe, expect, it, vi } from "vitest";
import { render } from "vitest-browser-react";
import { page } from "vitest/browser";
import { TooltipProvider } from "@/app/ui/tooltip";
import { audioBufferToWav } from "@/lib/exporter/audio";
import { analysisOf, projectOf, toneBuffer } from "@/lib/exporter/videoFixtures";
import { currentAnalysisAtom, currentProjectAtom, editorStore, mediaBlobAtom } from "@/lib/state";
import { VideoExportPanel } from "./VideoExportPanel";

const downloads: string[] = [];
const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
  downloads.push(this.download);
});

afterEach(() => {
  downloads.length = 0;
});

async function open() {
  editorStore.set(currentProjectAtom, projectOf(1, { name: "AC/DC", aspect: "square" }));
  editorStore.set(currentAnalysisAtom, analysisOf(1));
  editorStore.set(mediaBlobAtom, audioBufferToWav(toneBuffer(1, 44100, 1)));
  await render(
    <TooltipProvider>
      <div style={{ width: 272 }}>
        <VideoExportPanel />
      </div>
      <Toaster />
    </TooltipProvider>,
  );
  await expect.element(page.getByRole("combobox", { name: "Codec" })).toBeVisible();
}

describe("export panels outside the desktop window", () => {
  it("downloads the video and offers Download instead of the reveal button", async () => {
    await open();
    await page.getByRole("combobox", { name: "Size" }).click();
    await page.getByRole("option", { name: /480p/ }).click();
    await expect.element(page.getByText("480×480 · 30 fps")).toBeVisible();
    await page.getByRole("button", { name: "Export video" }).click();
    await expect.element(page.getByRole("button", { name: "Download" })).toBeVisible();
    expect(page.getByRole("button", { name: "Show in folder" }).query()).toBeNull();
    expect(downloads).toEqual(["AC_DC-square-480p.mp4"]);
    await page.getByRole("button", { name: "Download" }).click();
    expect(downloads).toEqual(["AC_DC-square-480p.mp4", "AC_DC-square-480p.mp4"]);
  });

  it("downloads the audio with a notice that has no reveal action", async () => {
    await open();
    await page.getByRole("button", { name: "M4A" }).click();
    await page.getByRole("button", { name: "Export audio" }).click();
    await expect.element(page.getByText("Saved mix audio to Downloads")).toBeVisible();
    await expect.element(page.getByText(/^ · \d+\.\d MB$/)).toBeVisible();
    expect(downloads).toEqual(["AC_DC-mix.m4a"]);
    expect(document.querySelector("[data-sonner-toast] [data-button]")).toBeNull();
    expect(click).toHaveBeenCalled();
  });
});
