// The built-in templates: ready-made looks for a lyric video, grouped by category. Constant data,
// never stored.
import type { Template } from "./schema";

export const templateCategories = ["visualizer", "minimal", "cinematic", "social", "video"] as const;
export type TemplateCategory = (typeof templateCategories)[number];

/** A built-in record: a template with the gallery's category and its one-line description. */
export type BuiltinTemplate = Template & { category: TemplateCategory; blurb: string };

export const builtinTemplates: readonly BuiltinTemplate[] = Object.freeze([]);
