// The Themes tab: the built-in templates by category and the user's own, each applied in one
// click, and the saving of the current style as a new template.
import { useAtomValue } from "jotai";
import { useState } from "react";
import { mergeClassNames } from "@/lib/classNames";
import { currentProjectAtom, editorStore, userTemplatesAtom } from "@/lib/state";
import { deleteTemplate, putTemplate } from "@/lib/storage";
import { builtinTemplates } from "@/lib/themes";
import { applyTemplate, categoryLabels, deleteUserTemplate, templatesInCategory, type CategoryKey } from "./gallery";
import { SaveTemplatePopover } from "./SaveTemplatePopover";
import { TemplateCard } from "./TemplateCard";

const opts = { store: editorStore };
const store = { putTemplate, deleteTemplate };

export function ThemesTab() {
  const [category, setCategory] = useState<CategoryKey>("all");
  const templateId = useAtomValue(currentProjectAtom, opts)?.templateId ?? null;
  const mine = useAtomValue(userTemplatesAtom, opts);
  const listed = templatesInCategory(builtinTemplates, category);
  const heading = category === "all" ? "All themes" : categoryLabels.find((c) => c.key === category)!.label;

  return (
    <div data-slot="themes-tab" className="h-full min-h-0 overflow-y-auto">
      <div role="group" aria-label="Categories" className="sticky top-0 z-10 flex flex-wrap gap-x-3 gap-y-1 bg-sidebar px-4 py-2.5">
        {categoryLabels.map((c) => (
          <button
            key={c.key}
            type="button"
            aria-pressed={c.key === category}
            className={mergeClassNames("text-xs font-medium", c.key === category ? "text-foreground" : "text-muted-foreground hover:text-foreground")}
            onClick={() => setCategory(c.key)}
          >
            {c.label}
          </button>
        ))}
      </div>
      <section className="flex flex-col gap-2 px-4 pb-4">
        <header className="flex h-7 items-center justify-between">
          <h3 className="text-xs font-semibold text-foreground">My templates</h3>
          <SaveTemplatePopover />
        </header>
        {mine.length === 0 ? (
          <p className="text-xxs text-muted-foreground">Tweak a theme in the inspector, then save it to reuse.</p>
        ) : (
          <div className="grid grid-cols-2 gap-3">
            {mine.map((t) => (
              <TemplateCard
                key={t.id}
                template={t}
                selected={t.id === templateId}
                onApply={applyTemplate}
                onDelete={(x) => void deleteUserTemplate(x.id, store)}
              />
            ))}
          </div>
        )}
      </section>
      <section className="flex flex-col gap-2 px-4 pb-4">
        <h3 className="flex items-baseline gap-1.5 text-xs font-semibold text-foreground">
          {heading}
          <span data-slot="template-count" className="font-normal text-muted-foreground">{listed.length}</span>
        </h3>
        <div className="grid grid-cols-2 gap-3">
          {listed.map((t) => (
            <TemplateCard key={t.id} template={t} selected={t.id === templateId} onApply={applyTemplate} />
          ))}
        </div>
      </section>
    </div>
  );
}
