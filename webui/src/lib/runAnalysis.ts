// Runs one analysis in a worker of its own, terminated once it has answered.
import type { AudioAnalysis } from "./analysis";

type Reply<T> = { ok: true; analysis: T } | { ok: false; error: string };

function inWorker<T>(message: Blob | { media: Blob; samplesOnly: true }): Promise<T> {
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL("../workers/analysis.worker.ts", import.meta.url), { type: "module" });
    worker.onmessage = (event: MessageEvent<Reply<T>>) => {
      worker.terminate();
      if (event.data.ok) resolve(event.data.analysis);
      else reject(new Error(event.data.error));
    };
    worker.onerror = (event) => {
      worker.terminate();
      reject(new Error(event.message));
    };
    worker.postMessage(message);
  });
}

export function runAnalysis(media: Blob): Promise<AudioAnalysis> {
  return inWorker<AudioAnalysis>(media);
}

/** The media's 16 kHz mono samples alone, as the analysis gives them, without the rest of it. */
export function runSamples16k(media: Blob): Promise<{ pcm16k: Float32Array }> {
  return inWorker<{ pcm16k: Float32Array }>({ media, samplesOnly: true });
}
