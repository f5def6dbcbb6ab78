// Prints the page's own share of "song to timed lyrics" for a one-minute song, stage by stage: the
// probe and the stored project (create), the song's analysis in its worker (the editor's opening),
// the bytes of the `separate` request, the stems stored, read back and made playable, the vocals
// decoded to 16 kHz mono, and the samples that go to `align`. The native work (separation and
// alignment) is left out: this is what the page adds to it. The stems' part is run both ways in
// the same run: the former order (player first, then a full analysis of the vocals) and
// `loadStems` as it is (both at once, the samples alone), with their ratio.
// Target: the page adds at most 1.5 s to the native work on 8 cores.
// Runs in Chromium (`npx vitest bench --run --project browser src/app/songToLyrics.bench.ts`).
import { bench, describe } from "vitest";
import { createProject, probeMedia } from "@/app/home/media";
import { audioBufferToWav } from "@/lib/exporter/audio";
import { toneBuffer } from "@/lib/exporter/videoFixtures";
import { runAnalysis } from "@/lib/runAnalysis";
import { projectSchema } from "@/lib/schema";
import { loadStems } from "@/lib/separation";
import { currentProjectAtom, editorStore } from "@/lib/state";
import { stemPlayer } from "@/lib/stemPlayer";
import { getMedia, putMedia } from "@/lib/storage";

const seconds = 60;
const inBrowser = typeof Worker !== "undefined" && typeof AudioBuffer !== "undefined";

async function timed<T>(work: () => Promise<T>): Promise<[T, number]> {
  const started = performance.now();
  const value = await work();
  return [value, performance.now() - started];
}

describe.skipIf(!inBrowser)("song to timed lyrics, the page's share", () => {
  bench(
    "one-minute song (target: the page adds ≤ 1.5 s to the native work)",
    async () => {
      const song = new File([audioBufferToWav(toneBuffer(seconds))], "song.wav", { type: "audio/wav" });
      // The separation's stems come back as WAV files of the song's length.
      const instrumental = audioBufferToWav(toneBuffer(seconds));
      const vocals = audioBufferToWav(toneBuffer(seconds));
      const ms: Record<string, number> = {};
      let probe;
      [probe, ms.probe] = await timed(() => probeMedia(song));
      let project;
      [project, ms.store] = await timed(() => createProject(probe, "ក ខ\nគ ឃ"));
      let analysis;
      [analysis, ms.songAnalysis] = await timed(() => runAnalysis(song));
      let body;
      [body, ms.separateBody] = await timed(async () => new Uint8Array(await song.arrayBuffer()));
      const stems = { instrumental: `bench-i-${project.id}`, vocals: `bench-v-${project.id}` };
      [, ms.storeStems] = await timed(() => Promise.all([putMedia(stems.instrumental, instrumental), putMedia(stems.vocals, vocals)]));
      [, ms.readStems] = await timed(() => Promise.all([getMedia(stems.instrumental), getMedia(stems.vocals)]));

      // The stems' part, the former order against the present one, alternated, best of two.
      editorStore.set(currentProjectAtom, projectSchema.parse({ ...project, stems }));
      let before = Infinity;
      let now = Infinity;
      let player = Infinity;
      let vocalsFull = Infinity;
      for (let round = 0; round < 2; round++) {
        const [, p] = await timed(() => stemPlayer.load(instrumental, vocals));
        const [, v] = await timed(() => runAnalysis(vocals));
        player = Math.min(player, p);
        vocalsFull = Math.min(vocalsFull, v);
        before = Math.min(before, p + v);
        now = Math.min(now, (await timed(() => loadStems(editorStore, stems)))[1]);
      }
      stemPlayer.unload();
      editorStore.set(currentProjectAtom, null);

      const fixed = ms.probe + ms.store + ms.songAnalysis + ms.separateBody + ms.storeStems;
      const f = (v: number) => `${v.toFixed(0)} ms`;
      console.log(
        `${seconds} s song on ${navigator.hardwareConcurrency} cores: probe ${f(ms.probe)}, stored ${f(ms.store)}, ` +
          `song analysis ${f(ms.songAnalysis)}, separate body ${f(ms.separateBody)} (${body.byteLength} bytes), ` +
          `stems stored ${f(ms.storeStems)}, read back ${f(ms.readStems)}; ` +
          `stems made ready: player ${f(player)}, vocals' full analysis ${f(vocalsFull)}, former order ${f(before + ms.readStems)}, ` +
          `now ${f(now)} (${(before / now).toFixed(2)}× faster); align body ${analysis.pcm16k.byteLength} bytes; ` +
          `page total before ${f(fixed + ms.readStems + before)}, now ${f(fixed + now)}`,
      );
    },
    { iterations: 1, warmupIterations: 0, time: 0, warmupTime: 0 },
  );
});
