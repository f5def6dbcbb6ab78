// One template in the gallery: its thumbnail, name and blurb; a click applies it.
import { Check, Trash } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { mergeClassNames } from "@/lib/classNames";
import type { Style, Template } from "@/lib/schema";
import type { BuiltinTemplate } from "@/lib/themes";
import { isVideoLike, renderTemplateThumbnail, thumbnailCache, thumbnailKey } from "./thumbnails";

/** The thumbnail of a style: at once when drawn before, else once it has been drawn. */
function useThumbnail(style: Style, videoLike: boolean): string | null {
  const key = useMemo(() => thumbnailKey(style, videoLike), [style, videoLike]);
  const [drawn, setDrawn] = useState<{ key: string; url: string } | null>(null);
  useEffect(() => {
    if (thumbnailCache.has(key)) return;
    let live = true;
    renderTemplateThumbnail(style, videoLike).then(
      (url) => {
        if (live) setDrawn({ key, url });
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
    // The key stands for the style and the flag.
  }, [key]);
  return thumbnailCache.get(key) ?? (drawn?.key === key ? drawn.url : null);
}

export interface TemplateCardProps {
  template: Template | BuiltinTemplate;
  selected: boolean;
  onApply(template: Template): void;
  onDelete?(template: Template): void;
}

export function TemplateCard({ template, selected, onApply, onDelete }: TemplateCardProps) {
  const url = useThumbnail(template.style, isVideoLike(template));
  const blurb = "blurb" in template ? template.blurb : null;
  return (
    <div data-slot="template-card" data-template-id={template.id} className="group relative min-w-0">
      <button
        type="button"
        aria-label={template.name}
        aria-pressed={selected}
        className="flex w-full min-w-0 flex-col gap-1.5 text-left outline-none"
        onClick={() => onApply(template)}
      >
        <span
          className={mergeClassNames(
            "relative block aspect-video w-full overflow-hidden rounded-md bg-black ring-1",
            selected ? "ring-2 ring-primary" : "ring-border group-hover:ring-foreground/20",
            "group-focus-visible:ring-2 group-focus-visible:ring-ring",
          )}
        >
          {url ? (
            <img
              src={url}
              alt=""
              draggable={false}
              className="absolute inset-0 size-full object-cover transition-transform duration-300 group-hover:scale-105"
            />
          ) : null}
        </span>
        <span className="flex min-w-0 flex-col">
          <span className="flex min-w-0 items-center gap-1 text-xs font-medium text-foreground">
            <span className="truncate">{template.name}</span>
            {selected ? <Check aria-label="Selected" className="size-3 shrink-0 text-primary" /> : null}
          </span>
          {blurb ? <span className="truncate text-xxs text-muted-foreground">{blurb}</span> : null}
        </span>
      </button>
      {onDelete ? (
        <button
          type="button"
          aria-label={`Delete ${template.name}`}
          className="absolute top-1 right-1 flex size-6 items-center justify-center rounded-md bg-background/80 text-muted-foreground opacity-0 group-hover:opacity-100 hover:text-destructive focus-visible:opacity-100"
          onClick={() => onDelete(template)}
        >
          <Trash className="size-3.5" />
        </button>
      ) : null}
    </div>
  );
}
