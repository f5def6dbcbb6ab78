// Prints the time to build the font list of 500 device families and to find its rendered window,
// and the most entries rendered at any scroll offset (target ≤ 23). Run with `npm run bench`.
import { bench, describe } from "vitest";
import { khmerWebFonts } from "@/lib/renderer/fonts";
import { entryHeight, fontEntries, listMaxHeight, renderedRange } from "./fontEntries";

const device = Array.from({ length: 500 }, (_v, i) => `Device Family ${i}`);
const all = fontEntries({ query: "", webFamilies: khmerWebFonts, deviceFamilies: device, emptyLabel: "None", desktop: true });
let most = 0;
for (let s = 0; s <= all.length * entryHeight - listMaxHeight; s++) {
  const [a, b] = renderedRange(s, all.length);
  most = Math.max(most, b - a);
}
console.log(`font picker with 500 device fonts: ${all.length} entries, at most ${most} rendered (target ≤ 23)`);

describe("font picker list", () => {
  bench("build the entries of 500 device fonts for a query", () => {
    fontEntries({ query: "family 4", webFamilies: khmerWebFonts, deviceFamilies: device, desktop: true });
  });
  bench("the rendered window at every offset of one screen", () => {
    for (let s = 0; s < listMaxHeight; s++) renderedRange(5000 + s, all.length);
  });
});
