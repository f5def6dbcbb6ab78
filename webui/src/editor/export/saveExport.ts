// Where finished exports go: the Downloads folder inside the desktop window, the browser's own
// download outside it.
import { isDesktop, saveToDownloads } from "@/lib/desktop";

/** Clicks a link that downloads the address under the file name. */
export function downloadUrl(url: string, name: string): void {
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.rel = "noopener";
  document.body.append(link);
  link.click();
  link.remove();
}

/** Saves the file and gives the path it was saved under, or null after a browser download. */
export async function saveExport(blob: Blob, name: string): Promise<string | null> {
  if (isDesktop) return saveToDownloads(name, blob);
  const url = URL.createObjectURL(blob);
  downloadUrl(url, name);
  // The browser has taken the file once the click is handled; the address is not needed after.
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
  return null;
}

export const mebibytes = (bytes: number) => (bytes / 1_048_576).toFixed(1);

/** The message of a failure, or the fallback when it carries none. */
export function failureText(e: unknown, fallback: string): string {
  const message = e instanceof Error ? e.message : typeof e === "string" ? e : "";
  return message || fallback;
}

/** The user's cancel: an abort, never shown. */
export const isAbort = (e: unknown): boolean => (e instanceof Error || e instanceof DOMException) && e.name === "AbortError";
