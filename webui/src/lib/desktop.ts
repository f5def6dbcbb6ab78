// STAND-IN, to be replaced by the desktop bridge when it lands: only the names the application
// shell uses, with their outside-the-desktop behaviour. Not the real bridge.
export const isDesktop = false;

export const desktopMessage = "This needs the Melodara desktop app";

/** Outside the desktop window the watch delivers nothing; the release does nothing. */
export function watchOpenedFiles(_callback: (paths: string[]) => void): () => void {
  return () => {};
}

/** Sets the native window's title (only inside the desktop window). */
export async function setWindowTitle(_title: string): Promise<void> {
  throw new Error(desktopMessage);
}
