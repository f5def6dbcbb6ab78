// Notifications of the lyrics tab's actions.
import { toast } from "sonner";
import type { Notifier } from "@/lib/alignment";

export const notify: Notifier = {
  success: (text, description) => void toast.success(text, { description }),
  warning: (text, description) => void toast.warning(text, { description }),
  error: (text, description) => void toast.error(text, { description }),
};
