// Prints the time the gallery's first opening takes to draw 28 thumbnails in Chromium, and
// checks that opening it again draws none.
import { describe, expect, it } from "vitest";
import { defaultStyle, visualizerKinds, type Style } from "@/lib/schema";
import { createThumbnailMaker } from "./thumbnails";
import { ensureFontsLoaded } from "@/lib/renderer";

const kinds = visualizerKinds;
const styles: Style[] = Array.from({ length: 28 }, (_v, i) => {
  const base = defaultStyle();
  return {
    ...base,
    background: { ...base.background, color: `#${(0x101010 + i * 0x030201).toString(16)}` },
    visualizer: { ...base.visualizer, kind: kinds[i % kinds.length] },
    text: { ...base.text, size: 40 + i },
  };
});

describe("gallery thumbnails", () => {
  it("draws 28 on first opening and none on the next", async () => {
    const maker = createThumbnailMaker({
      createCanvas: (w, h) => Object.assign(document.createElement("canvas"), { width: w, height: h }),
      ensureFontsLoaded: (font) => ensureFontsLoaded(font),
      encode: (canvas, quality) => (canvas as HTMLCanvasElement).toDataURL("image/jpeg", quality),
    });
    const open = () => Promise.all(styles.map((s, i) => maker.render(s, i % 3 === 0)));
    const t0 = performance.now();
    const first = await open();
    const firstMs = performance.now() - t0;
    const t1 = performance.now();
    const again = await open();
    const againMs = performance.now() - t1;
    console.log(`gallery first open: 28 thumbnails in ${firstMs.toFixed(0)} ms; reopen: ${maker.drawn() - 28} drawn in ${againMs.toFixed(1)} ms`);
    expect(maker.drawn()).toBe(28);
    expect(again).toEqual(first);
    expect(new Set(first).size).toBe(28);
  });
});
