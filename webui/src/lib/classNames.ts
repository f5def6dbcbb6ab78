import { clsx, type ClassValue } from "clsx";
import { extendTailwindMerge } from "tailwind-merge";

// The merger must know the sizes and weights the stylesheet adds to the framework's defaults:
// otherwise "text-xxs" would be taken for a text colour and "font-strong" for a font family.
const merge = extendTailwindMerge({
  extend: {
    theme: {
      text: ["xxs"],
      "font-weight": ["strong"],
    },
  },
});

export type { ClassValue };

/**
 * Joins class values in order (texts, lists, records of class → flag; empty and false values
 * skipped), then keeps only the last of utility classes that set the same property.
 */
export function mergeClassNames(...values: ClassValue[]): string {
  return merge(clsx(values));
}
