// Texts of the home page: storage sizes and how long ago a project changed.

/** Decimal units: one decimal for gigabytes, whole megabytes and kilobytes below. */
export function formatBytes(n: number): string {
  if (n > 1e9) return `${(n / 1e9).toFixed(1)} GB`;
  if (n > 1e6) return `${Math.round(n / 1e6)} MB`;
  return `${Math.round(n / 1000)} KB`;
}

const relative = new Intl.RelativeTimeFormat("en", { numeric: "auto" });

/** "just now" within a minute, else whole minutes, hours or days (halves rounded up). */
export function formatRelativeTime(t: number, now = Date.now()): string {
  const d = (t - now) / 1000;
  const a = Math.abs(d);
  if (a < 60) return "just now";
  if (a < 3600) return relative.format(Math.round(d / 60), "minute");
  if (a < 86_400) return relative.format(Math.round(d / 3600), "hour");
  return relative.format(Math.round(d / 86_400), "day");
}
