// Runs one analysis in a worker of its own, terminated once it has answered.
import type { AudioAnalysis } from "./analysis";

type Reply = { ok: true; analysis: AudioAnalysis } | { ok: false; error: string };

export function runAnalysis(media: Blob): Promise<AudioAnalysis> {
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL("../workers/analysis.worker.ts", import.meta.url), { type: "module" });
    worker.onmessage = (event: MessageEvent<Reply>) => {
      worker.terminate();
      if (event.data.ok) resolve(event.data.analysis);
      else reject(new Error(event.data.error));
    };
    worker.onerror = (event) => {
      worker.terminate();
      reject(new Error(event.message));
    };
    worker.postMessage(media);
  });
}
