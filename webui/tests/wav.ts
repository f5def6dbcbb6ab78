// Mono 16-bit WAV files made in the tests.

/** A mono 16-bit WAV; `sample(t)` gives the value in [-1, 1] at `t` seconds (a quiet tone by default). */
export function wav(seconds: number, sample?: (t: number) => number, sampleRate = 8000): Buffer {
  const frames = Math.round(seconds * sampleRate);
  const b = Buffer.alloc(44 + frames * 2);
  b.write("RIFF", 0, "ascii");
  b.writeUInt32LE(36 + frames * 2, 4);
  b.write("WAVEfmt ", 8, "ascii");
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(sampleRate, 24);
  b.writeUInt32LE(sampleRate * 2, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write("data", 36, "ascii");
  b.writeUInt32LE(frames * 2, 40);
  for (let i = 0; i < frames; i++) {
    const value = sample ? Math.round(Math.max(-1, Math.min(1, sample(i / sampleRate))) * 32767) : Math.round(3000 * Math.sin(i / 4));
    b.writeInt16LE(value, 44 + i * 2);
  }
  return b;
}
