// The bundled Khmer face of the browser tests, under a family name of its own so that no other
// face of the page can stand in for it.
import faceUrl from "@fontsource/kantumruy-pro/files/kantumruy-pro-khmer-600-normal.woff2?url";

export const testFamily = "Renderer Test Khmer";

let loaded: Promise<void> | null = null;

export function loadTestFace(): Promise<void> {
  loaded ??= (async () => {
    const face = new FontFace(testFamily, `url(${faceUrl})`, { weight: "600" });
    await face.load();
    document.fonts.add(face);
  })();
  return loaded;
}
