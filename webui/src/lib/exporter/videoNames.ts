// File names of the exports. A project name may hold characters that file systems refuse; they
// are replaced before the name reaches the Downloads folder, so a finished export always saves.
import type { Aspect } from "@/lib/schema";

const fallbackName = "karaoke";
// Refused on Windows (and "/" everywhere): path separators, the reserved marks, control characters.
const refused = /[<>:"/\\|?*\u0000-\u001f\u007f]+/g;
const reservedDevice = /^(con|prn|aux|nul|com[0-9]|lpt[0-9])(\..*)?$/i;

/** The project's name made safe as the stem of a file name; "karaoke" when nothing is left. */
export function safeStem(name: string): string {
  let stem = name.replace(refused, "_").trim().replace(/[. ]+$/, "");
  if (!stem) return fallbackName;
  if (reservedDevice.test(stem)) stem = `_${stem}`;
  return stem;
}

export interface VideoNameParts {
  name: string;
  aspect: Aspect;
  resolution: number;
  /** Karaoke L/R on with the Stems track. */
  karaokeLr: boolean;
  container: "mp4" | "webm";
}

/** "My Song-landscape-1080p.mp4", "karaoke-portrait-720p-karaoke-lr.webm". */
export function videoFileName(p: VideoNameParts): string {
  return `${safeStem(p.name)}-${p.aspect}-${p.resolution}p${p.karaokeLr ? "-karaoke-lr" : ""}.${p.container}`;
}

export type AudioSource = "mix" | "vocals" | "instrumental";
export type AudioFormat = "wav" | "m4a";

/** The label of an audio file: in its name and in the message after saving. */
export function audioLabel(source: AudioSource, karaokeLr: boolean): string {
  if (source === "vocals") return "vocals";
  if (source === "instrumental") return "background";
  return karaokeLr ? "karaoke-lr" : "mix";
}

/** "My Song-vocals.wav", "karaoke-karaoke-lr.m4a". */
export function audioFileName(name: string, label: string, format: AudioFormat): string {
  return `${safeStem(name)}-${label}.${format}`;
}

/** The text after the last "/" or "\". */
export function baseName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}
