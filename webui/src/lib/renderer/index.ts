// The lyric renderer and its helpers.
export * from "./helpers";
export * from "./fonts";
export * from "./types";
export { layoutLines, measureText, type Layout } from "./layout";
export { LyricRenderer, type Paint, type RendererOptions } from "./LyricRenderer";
export type { BallPosition } from "./ball";
export type { VideoSource } from "./backgrounds";
export { glowCacheSize, flashLength } from "./effects";
