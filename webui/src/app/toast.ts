import { toast } from "sonner";

/** The text of a failure: an error's message, else the value as text, else the fallback. */
export function failureText(failure: unknown, fallback?: string): string {
  const text = failure instanceof Error ? failure.message : failure == null ? "" : String(failure);
  return text || fallback || String(failure);
}

/** Shows a failure as an error toast. */
export function toastError(failure: unknown, fallback?: string): void {
  toast.error(failureText(failure, fallback));
}

/** Shows a notice with its explanation under it. */
export function toastNotice(notice: { text: string; description: string }): void {
  toast.info(notice.text, { description: notice.description });
}
