// Small media files made in the browser for the home page tests: a WAV song, a WebM video with
// and without sound, and a file that is no media at all.
import { AudioBufferSource, BufferTarget, CanvasSource, Output, WebMOutputFormat } from "mediabunny";

/** A mono 16-bit WAV of a quiet tone. */
export function wavFile(name: string, seconds = 0.5, sampleRate = 8000): File {
  const frames = Math.round(seconds * sampleRate);
  const bytes = new DataView(new ArrayBuffer(44 + frames * 2));
  const text = (at: number, s: string) => [...s].forEach((c, i) => bytes.setUint8(at + i, c.charCodeAt(0)));
  text(0, "RIFF");
  bytes.setUint32(4, 36 + frames * 2, true);
  text(8, "WAVEfmt ");
  bytes.setUint32(16, 16, true);
  bytes.setUint16(20, 1, true);
  bytes.setUint16(22, 1, true);
  bytes.setUint32(24, sampleRate, true);
  bytes.setUint32(28, sampleRate * 2, true);
  bytes.setUint16(32, 2, true);
  bytes.setUint16(34, 16, true);
  text(36, "data");
  bytes.setUint32(40, frames * 2, true);
  for (let i = 0; i < frames; i++) bytes.setInt16(44 + i * 2, Math.round(3000 * Math.sin(i / 4)), true);
  return new File([bytes.buffer], name, { type: "audio/wav" });
}

/** A one-second WebM video of a few frames, with an Opus sound track when `withSound`. */
export async function webmFile(name: string, withSound: boolean): Promise<File> {
  const canvas = new OffscreenCanvas(64, 36);
  const ctx = canvas.getContext("2d")!;
  const output = new Output({ format: new WebMOutputFormat(), target: new BufferTarget() });
  const video = new CanvasSource(canvas, { codec: "vp8", bitrate: 100_000 });
  output.addVideoTrack(video, { frameRate: 5 });
  const audio = withSound ? new AudioBufferSource({ codec: "opus", bitrate: 32_000 }) : null;
  if (audio) output.addAudioTrack(audio);
  await output.start();
  for (let i = 0; i < 5; i++) {
    ctx.fillStyle = `rgb(${i * 50}, 80, 160)`;
    ctx.fillRect(0, 0, 64, 36);
    await video.add(i * 0.2, 0.2);
  }
  if (audio) {
    const buffer = new AudioBuffer({ length: 48_000, sampleRate: 48_000, numberOfChannels: 1 });
    buffer.getChannelData(0).forEach((_, i, data) => (data[i] = 0.1 * Math.sin(i / 10)));
    await audio.add(buffer);
  }
  await output.finalize();
  return new File([output.target.buffer!], name, { type: "video/webm" });
}

export function textFile(name: string): File {
  return new File(["not a song"], name, { type: "text/plain" });
}
