// The one Chromium the tests use: Debian's, never a downloaded build.
export function chromiumPath(): string {
  return process.env.CHROMIUM_PATH || "/usr/bin/chromium";
}

export const chromiumArgs = [
  "--no-sandbox",
  "--headless",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  "--disable-quic",
  "--disable-default-apps",
  "--disable-domain-reliability",
  "--metrics-recording-only",
  // Playback tests start audio without a user gesture.
  "--autoplay-policy=no-user-gesture-required",
];
