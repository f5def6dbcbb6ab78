// Making a project from a song or music video: probing the file, then storing it with a new
// project record.
import { projectSchema, newId, type Project } from "@/lib/schema";
import { deleteMedia, putMedia, putProject, withMediaHold } from "@/lib/storage";
import { defaultStyle, defaultTemplateId, karaokeBoxTemplate } from "@/lib/themes";

/** What the file picker offers; dropped files are not filtered, the probe decides. */
export const mediaAcceptTypes = "audio/*,video/*,.mp3,.m4a,.wav,.flac,.ogg,.mp4,.mov,.webm,.mkv";

export interface MediaProbe {
  file: File;
  mode: Project["mode"];
  duration: number;
}

/** Reads the file's tracks and duration; refuses a file without sound. */
export async function probeMedia(file: File): Promise<MediaProbe> {
  // The container reader is fetched on first use, not with the page.
  const { ALL_FORMATS, BlobSource, Input } = await import("mediabunny");
  const input = new Input({ formats: ALL_FORMATS, source: new BlobSource(file) });
  let audio, video, duration;
  try {
    [audio, video, duration] = await Promise.all([
      input.getPrimaryAudioTrack(),
      input.getPrimaryVideoTrack(),
      input.computeDuration(),
    ]);
  } finally {
    input.dispose();
  }
  if (!audio) throw new Error("This file has no audio track");
  return { file, mode: video ? "video" : "audio", duration };
}

/** The file's name without its last extension: "song.final.mp3" gives "song.final". */
export function nameWithoutExtension(fileName: string): string {
  const dot = fileName.lastIndexOf(".");
  return dot < 0 ? fileName : fileName.slice(0, dot);
}

/** Stores the file and a new project made from it; gives the stored project. A song whose record cannot be stored is removed again. */
export function createProject(probe: MediaProbe, lyrics: string): Promise<Project> {
  return withMediaHold(() => storeProject(probe, lyrics));
}

async function storeProject(probe: MediaProbe, lyrics: string): Promise<Project> {
  const mediaId = newId();
  await putMedia(mediaId, probe.file);
  const now = Date.now();
  const video = probe.mode === "video";
  const project = projectSchema.parse({
    id: newId(),
    name: nameWithoutExtension(probe.file.name),
    mode: probe.mode,
    mediaId,
    mediaName: probe.file.name,
    duration: probe.duration,
    lyrics,
    style: video ? karaokeBoxTemplate.style : defaultStyle,
    templateId: video ? karaokeBoxTemplate.id : defaultTemplateId,
    createdAt: now,
    updatedAt: now,
  });
  try {
    await putProject(project);
  } catch (failure) {
    await deleteMedia(mediaId).catch(() => undefined);
    throw failure;
  }
  return project;
}
