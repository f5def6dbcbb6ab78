// The analysis worker: receives one media Blob, decodes and analyses it, and answers once with the
// analysis (its buffers transferred) or the failure's message.
import { analyzeAudio } from "../lib/analysis";
import { decodeMonoPcm } from "../lib/mediaDecode";

self.onmessage = async (event: MessageEvent<Blob>) => {
  try {
    const decoded = await decodeMonoPcm(event.data);
    const analysis = analyzeAudio(decoded.pcm, decoded.sampleRate, decoded.duration);
    const transfer = [analysis.bars, analysis.bass, analysis.kick, analysis.shake, analysis.strikes, analysis.peaks, analysis.pcm16k].map(
      (a) => a.buffer as ArrayBuffer,
    );
    (self as unknown as Worker).postMessage({ ok: true, analysis }, transfer);
  } catch (error) {
    (self as unknown as Worker).postMessage({ ok: false, error: error instanceof Error ? error.message : String(error) });
  }
};
