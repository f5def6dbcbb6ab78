// Prints the time to lay out 100 lines at 1920 x 1080 (target < 10 ms) and of a `set` whose inputs
// have not changed, which must do no layout work. Run with `npm run bench`.
import { bench, describe } from "vitest";
import { LyricRenderer } from "./LyricRenderer";
import { RecordingContext } from "./testing/recordingContext";
import { line, sceneWith, styleWith } from "./testing/scene";

const syllables = ["ស្រុក", "ខ្មែរ ", "ស្រ", "ឡាញ់", "បង ", "អូន", "ចិត្ត", "ស្នេហ៍ "];
const lines = Array.from({ length: 100 }, (_v, i) =>
  line(
    ...Array.from({ length: 6 + (i % 9) }, (_w, k): [string, number, number, string] => {
      const start = i * 4 + k * 0.3;
      return [syllables[(i + k * 3) % syllables.length], start, start + 0.28, "srok"];
    }),
  ),
);
const scene = sceneWith({ lines, style: styleWith({ text: { roman: true } }) });

// Chromium measures with its own text engine; Node with the recording context's width model.
const ctx =
  typeof OffscreenCanvas === "undefined" ? new RecordingContext().as2d : new OffscreenCanvas(1920, 1080).getContext("2d")!;
let measured = 0;
const renderer = new LyricRenderer(ctx, {
  measure: (c, text) => {
    measured++;
    return c.measureText(text).width;
  },
});
renderer.set(scene);

// An unchanged `set` must neither lay out nor measure.
let layouts = 0;
const layout = renderer.layout.bind(renderer);
renderer.layout = () => {
  layouts++;
  layout();
};
measured = 0;
renderer.set({ ...scene, style: { ...scene.style } });
console.log(`set with unchanged inputs: ${layouts} layouts, ${measured} text measurements (must be 0 and 0)`);
if (layouts !== 0 || measured !== 0) throw new Error("a set with unchanged inputs did layout work");
console.log(`${renderer.rows.length} rows from ${lines.length} lines`);

describe("lyric layout", () => {
  bench("lay out 100 lines at 1920x1080 with romanized rows (target < 10 ms)", () => {
    renderer.relayout();
  });
  bench("set with unchanged inputs (no layout work)", () => {
    renderer.set({ ...scene });
  });
});
