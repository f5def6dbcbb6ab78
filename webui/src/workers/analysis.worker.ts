// The analysis worker: receives one media Blob, decodes and analyses it, and answers once with the
// analysis (its buffers transferred) or the failure's message. Sent `{ media, samplesOnly: true }`
// it decodes the media and answers with its 16 kHz mono samples alone (`{ pcm16k }`).
import { analyzeAudio, resampleTo16k } from "../lib/analysis";
import { decodeMonoPcm } from "../lib/mediaDecode";

type Request = Blob | { media: Blob; samplesOnly: true };

self.onmessage = async (event: MessageEvent<Request>) => {
  try {
    const request = event.data;
    const samplesOnly = !(request instanceof Blob);
    const decoded = await decodeMonoPcm(samplesOnly ? request.media : request);
    if (samplesOnly) {
      const pcm16k = resampleTo16k(decoded.pcm, decoded.sampleRate);
      (self as unknown as Worker).postMessage({ ok: true, analysis: { pcm16k } }, [pcm16k.buffer as ArrayBuffer]);
      return;
    }
    const analysis = analyzeAudio(decoded.pcm, decoded.sampleRate, decoded.duration);
    const transfer = [analysis.bars, analysis.bass, analysis.kick, analysis.shake, analysis.strikes, analysis.peaks, analysis.pcm16k].map(
      (a) => a.buffer as ArrayBuffer,
    );
    (self as unknown as Worker).postMessage({ ok: true, analysis }, transfer);
  } catch (error) {
    (self as unknown as Worker).postMessage({ ok: false, error: error instanceof Error ? error.message : String(error) });
  }
};
