// The lyrics tab's menu: import timing from a JSON file of timed words, or clear all timing.
import { Ellipsis, FileBraces, Trash } from "lucide-react";
import { useRef } from "react";
import { toast } from "sonner";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "@/app/ui/dropdown-menu";
import { linesToLyrics } from "@/lib/alignment";
import { parseTimingFile } from "@/lib/timing";
import { updateProject } from "@/lib/state";
import { countOf } from "@/lib/wording";

/** Reads a timing file into the open project's lines and lyrics; gives the number of lines. */
export async function importTimingFile(file: Blob): Promise<number> {
  const lines = parseTimingFile(await file.text());
  updateProject((p) => ({ ...p, lines, lyrics: linesToLyrics(lines) }));
  return lines.length;
}

export function clearTiming(): void {
  updateProject((p) => (p.lines.length === 0 ? p : { ...p, lines: [] }));
}

export function TimingMenu() {
  const input = useRef<HTMLInputElement>(null);
  const onFile = async (field: HTMLInputElement) => {
    const file = field.files?.[0];
    field.value = "";
    if (!file) return;
    try {
      const n = await importTimingFile(file);
      toast.success(`Imported ${countOf(n, "line")}`);
    } catch (error) {
      toast.error(error instanceof Error && error.message ? error.message : "Invalid file");
    }
  };
  return (
    <>
      <input
        ref={input}
        type="file"
        accept=".json,.jsonl,application/json"
        className="hidden"
        data-slot="timing-file"
        onChange={(e) => void onFile(e.currentTarget)}
      />
      <DropdownMenu>
        <DropdownMenuTrigger
          aria-label="More"
          className="inline-flex size-7 shrink-0 items-center justify-center rounded-md text-muted-foreground outline-none hover:bg-secondary hover:text-foreground focus-visible:ring-2 focus-visible:ring-ring [&_svg]:size-4"
        >
          <Ellipsis />
        </DropdownMenuTrigger>
        <DropdownMenuContent align="end" className="w-auto min-w-52">
          <DropdownMenuItem className="text-xs" onClick={() => input.current?.click()}>
            <FileBraces />
            Import timing (QALUN JSON)
          </DropdownMenuItem>
          <DropdownMenuItem className="text-xs" variant="destructive" onClick={clearTiming}>
            <Trash />
            Clear timing
          </DropdownMenuItem>
        </DropdownMenuContent>
      </DropdownMenu>
    </>
  );
}
