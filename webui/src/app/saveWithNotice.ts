// Saving the open project to its file with the notices the user sees: "Saving…" while the file
// is made and written, then "Saved" or the failure, in one toast.
import { toast } from "sonner";
import { saveProjectFile } from "@/lib/projectFile";
import { editorStore } from "@/lib/state";
import { failureText } from "./toast";

export async function saveWithNotice(saveAs = false, store = editorStore): Promise<void> {
  let id: string | number | undefined;
  try {
    const saved = await saveProjectFile(store, saveAs, { onWriting: () => (id = toast.loading("Saving…")) });
    if (saved) toast.success("Saved", { id });
    else if (id !== undefined) toast.dismiss(id);
  } catch (failure) {
    toast.error(failureText(failure), { id });
  }
}
