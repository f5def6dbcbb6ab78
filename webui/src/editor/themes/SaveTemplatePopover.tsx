// Saves the project's current style as a template of the user's own.
import { BookmarkPlus } from "lucide-react";
import { useState } from "react";
import { toast } from "sonner";
import { Button } from "@/app/ui/button";
import { deleteTemplate, putTemplate } from "@/lib/storage";
import { Popover, PopoverContent, PopoverTrigger } from "../controls";
import { saveCurrentStyle } from "./gallery";

const store = { putTemplate, deleteTemplate };

export function SaveTemplatePopover() {
  const [open, setOpen] = useState(false);
  const [name, setName] = useState("");
  const submit = async () => {
    const template = await saveCurrentStyle(name, store);
    if (!template) return;
    toast.success(`Saved “${template.name}”`);
    setName("");
    setOpen(false);
  };
  return (
    <Popover open={open} onOpenChange={setOpen}>
      <PopoverTrigger render={<Button variant="ghost" size="xs" />}>
        <BookmarkPlus data-icon="inline-start" />
        Save current
      </PopoverTrigger>
      <PopoverContent align="end" className="w-64">
        <form
          className="flex flex-col gap-2.5"
          onSubmit={(e) => {
            e.preventDefault();
            void submit();
          }}
        >
          <p className="text-xs text-muted-foreground">Saves colors, visualizer, text and effects as a reusable template.</p>
          <input
            aria-label="Template name"
            placeholder="Template name"
            autoFocus
            value={name}
            onChange={(e) => setName(e.target.value)}
            className="h-8 w-full min-w-0 rounded-md border border-input bg-input/30 px-2.5 text-sm text-foreground outline-none placeholder:text-muted-foreground focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring/50"
          />
          <Button type="submit" size="sm" disabled={name.trim() === ""}>
            Save template
          </Button>
        </form>
      </PopoverContent>
    </Popover>
  );
}
