// The export panels inside the desktop window (a scripted fake of it), with the real exporter.
import { Toaster, toast } from "sonner";
import { beforeEach, describe, expect, it } from "vitest";
import { render } from "vitest-browser-react";
import { page } from "vitest/browser";
import { installFakeShell, requestHeader } from "@/lib/desktop.fake";

const fake = installFakeShell();
const { TooltipProvider } = await import("@/app/ui/tooltip");
const { audioBufferToWav } = await import("@/lib/exporter/audio");
const { analysisOf, projectOf, toneBuffer } = await import("@/lib/exporter/videoFixtures");
const state = await import("@/lib/state");
const { codecProbe, VideoExportPanel } = await import("./VideoExportPanel");

const song = audioBufferToWav(toneBuffer(1.5, 44100, 1));
const savedNames = () => fake.calls.filter((c) => c.name === "save_download").map((c) => requestHeader(c, "x-name"));
const toasts = () => [...document.querySelectorAll("[data-sonner-toast]")].map((t) => t.textContent ?? "");

async function open(changes: Parameters<typeof projectOf>[1] = {}, duration = 1.5) {
  const { editorStore, currentProjectAtom, currentAnalysisAtom, mediaBlobAtom, stemsReadyAtom } = state;
  editorStore.set(currentProjectAtom, projectOf(duration, changes));
  editorStore.set(currentAnalysisAtom, analysisOf(duration));
  editorStore.set(mediaBlobAtom, song);
  editorStore.set(stemsReadyAtom, false);
  await render(
    <TooltipProvider>
      <div style={{ width: 272 }}>
        <VideoExportPanel />
      </div>
      <Toaster />
    </TooltipProvider>,
  );
  // The codec list has arrived once the Codec row shows a choice.
  await expect.element(page.getByRole("combobox", { name: "Codec" })).toBeVisible();
}

async function choose(field: string, option: RegExp) {
  await page.getByRole("combobox", { name: field }).click();
  await page.getByRole("option", { name: option }).click();
}

beforeEach(() => {
  fake.calls.length = 0;
  fake.revealed.length = 0;
  for (const name of Object.keys(fake.handlers)) delete fake.handlers[name];
  fake.handlers.save_download = (call) => `/home/me/Downloads/${requestHeader(call, "x-name")}`;
});

describe("VideoExportPanel", () => {
  it("opens on 1080p, 30 fps, High, MP4 and H.264, without an audio section for a project without stems", async () => {
    await open();
    await expect.element(page.getByRole("combobox", { name: "Size" })).toHaveTextContent("1080p");
    await expect.element(page.getByRole("button", { name: "30", exact: true })).toHaveAttribute("aria-pressed", "true");
    await expect.element(page.getByRole("combobox", { name: "Quality" })).toHaveTextContent("High");
    await expect.element(page.getByRole("button", { name: "MP4" })).toHaveAttribute("aria-pressed", "true");
    await expect.element(page.getByRole("combobox", { name: "Codec" })).toHaveTextContent("H.264");
    await expect.element(page.getByText("1920×1080 · 30 fps")).toBeVisible();
    await expect.element(page.getByText("0:01", { exact: true })).toBeVisible();
    expect(page.getByRole("button", { name: "Stems" }).query()).toBeNull();
    expect(page.getByRole("button", { name: "Vocals" }).query()).toBeNull();
    await expect.element(page.getByRole("button", { name: "Mix" })).toHaveAttribute("aria-pressed", "true");

    await page.getByRole("button", { name: "WebM" }).click();
    await expect.element(page.getByRole("combobox", { name: "Codec" })).toHaveTextContent("VP9");
    await page.getByRole("button", { name: "Portrait 9:16" }).click();
    await expect.element(page.getByText("1080×1920 · 30 fps")).toBeVisible();
    expect(state.editorStore.get(state.currentProjectAtom)?.aspect).toBe("portrait");
  });

  it("offers no export while the codec list for a new container is still awaited", async () => {
    await open();
    await choose("Size", /1440p/);
    await expect.element(page.getByRole("combobox", { name: "Codec" })).toHaveTextContent("H.264");
    // Hold the answer for WebM until released.
    const answer = codecProbe.list;
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    codecProbe.list = async (container, width, height) => {
      if (container === "webm") await held;
      return answer(container, width, height);
    };
    try {
      await page.getByRole("button", { name: "WebM" }).click();
      await expect.element(page.getByText("Checking encoders…")).toBeVisible();
      await expect.element(page.getByRole("button", { name: "Export video" })).toBeDisabled();
      release();
      await expect.element(page.getByRole("combobox", { name: "Codec" })).toHaveTextContent("VP9");
      await expect.element(page.getByRole("button", { name: "Export video" })).toBeEnabled();
    } finally {
      release();
      codecProbe.list = answer;
    }
  });

  it("saves the video under a safe name into Downloads and offers to show it", async () => {
    await open({ name: 'Love: "Live"?' });
    await choose("Size", /480p/);
    await page.getByRole("button", { name: "Export video" }).click();
    await expect.element(page.getByRole("button", { name: "New export" })).toBeVisible();
    expect(savedNames()).toEqual(["Love_ _Live_-landscape-480p.mp4"]);
    await expect.element(page.getByText("Love_ _Live_-landscape-480p.mp4")).toBeVisible();
    await expect.element(page.getByText(/^\d+\.\d MB · \d+s$/)).toBeVisible();
    await page.getByRole("button", { name: "Show in folder" }).click();
    expect(fake.revealed).toEqual([["/home/me/Downloads/Love_ _Live_-landscape-480p.mp4"]]);
    await page.getByRole("button", { name: "New export" }).click();
    await expect.element(page.getByRole("button", { name: "Export video" })).toBeEnabled();
  });

  it("returns to idle on cancel, saving nothing and showing nothing", async () => {
    await open({}, 60);
    await choose("Size", /480p/);
    await page.getByRole("button", { name: "Export video" }).click();
    await expect.element(page.getByRole("progressbar")).toBeVisible();
    await page.getByRole("button", { name: "Cancel" }).click();
    // Idle again means the export's run has ended; a toast it raised would show before a later one.
    await expect.element(page.getByRole("button", { name: "Export video" })).toBeVisible();
    toast("later");
    await expect.poll(toasts).toEqual(["later"]);
    expect(savedNames()).toEqual([]);
  });

  it("reports a failed save with its message", async () => {
    fake.handlers.save_download = () => {
      throw "unknown path";
    };
    await open();
    await choose("Size", /480p/);
    await page.getByRole("button", { name: "Export video" }).click();
    await expect.element(page.getByText("unknown path")).toBeVisible();
    await expect.element(page.getByRole("button", { name: "Export video" })).toBeVisible();
  });

  it("drops the karaoke L/R mark from the name once the track is back on Original", async () => {
    await open({ name: "", stems: { vocals: "v", instrumental: "i" } });
    await page.getByRole("button", { name: "Stems" }).click();
    await page.getByRole("button", { name: "Karaoke L/R" }).click();
    await page.getByRole("button", { name: "Original" }).click();
    expect(page.getByRole("button", { name: "Karaoke L/R" }).query()).toBeNull();
    await choose("Size", /480p/);
    await page.getByRole("button", { name: "Export video" }).click();
    await expect.element(page.getByRole("button", { name: "New export" })).toBeVisible();
    expect(savedNames()).toEqual(["karaoke-landscape-480p.mp4"]);
  });
});

describe("AudioExportPanel", () => {
  it("writes the mix as WAV and tells where it went", async () => {
    await open({ name: "My Song" });
    await page.getByRole("button", { name: "Export audio" }).click();
    await expect.element(page.getByText("Saved mix audio to Downloads")).toBeVisible();
    expect(savedNames()).toEqual(["My Song-mix.wav"]);
    const body = fake.calls.find((c) => c.name === "save_download")!.raw!;
    expect(new TextDecoder().decode(body.subarray(0, 4))).toBe("RIFF");
    await expect.element(page.getByText(/^My Song-mix\.wav · \d+\.\d MB$/)).toBeVisible();
  });

  it("offers the stems with a project that has them, and names a missing one", async () => {
    await open({ name: "", stems: { vocals: "no-such-vocals", instrumental: "no-such-inst" } });
    await expect.element(page.getByRole("button", { name: "Stems" })).toBeVisible();
    await page.getByRole("button", { name: "Stems" }).click();
    await page.getByRole("button", { name: "Karaoke L/R" }).click();
    state.editorStore.set(state.stemsReadyAtom, true);
    await page.getByRole("button", { name: "Vocals" }).click();
    await page.getByRole("button", { name: "Export audio" }).click();
    await expect.element(page.getByText("The stems are missing; separate the vocals again")).toBeVisible();
    expect(savedNames()).toEqual([]);
  });
});
