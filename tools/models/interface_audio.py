"""What the interface does with a vocal stem before and after the align command, in numpy, for
the acoustic model's evaluation: the decoded stem's mono mix (the mean of its first two
channels), its 16 kHz copy (webui/src/lib/analysis.ts resampleTo16k: a box average above
16 kHz, in 32-bit floats, no dither), and the voice trim of the aligned words
(webui/src/lib/segments.ts voicedFrames and trimToVoice)."""

import wave

import numpy as np


def read_stem(path):
    """A 16-bit PCM WAV file (the separate command's stems) as float mono and its rate."""
    with wave.open(path, "rb") as w:
        rate, channels, width = w.getframerate(), w.getnchannels(), w.getsampwidth()
        data = w.readframes(w.getnframes())
    if width != 2:
        raise ValueError(path + " is not 16-bit PCM")
    x = np.frombuffer(data, "<i2").astype(np.float32).reshape(-1, channels) / np.float32(32768)
    used = min(2, channels)
    mono = np.zeros(len(x), np.float32)
    for c in range(used):
        mono += x[:, c] / np.float32(used)
    return mono, rate


def resample_to_16k(x, rate):
    """The interface's resampler: output sample t is the mean of input samples
    [floor(t c), max(floor(t c) + 1, floor((t + 1) c))) with c = rate / 16000, summed in order in
    doubles and stored as a 32-bit float, as the interface computes it."""
    c = rate / 16000
    n = int(np.floor(len(x) / c))
    t = np.arange(n)
    lo = np.floor(t * c).astype(np.int64)
    hi = np.maximum(lo + 1, np.floor((t + 1) * c).astype(np.int64))
    count = hi - lo
    padded = np.concatenate([x.astype(np.float64), np.zeros(int(count.max()) if n else 0)])
    total = np.zeros(n)
    for j in range(int(count.max()) if n else 0):
        total = total + np.where(j < count, padded[lo + j], 0.0)
    return (total / count).astype(np.float32)


def voiced_frames(samples):
    """Whether the voice sounds in each 10 ms frame (the interface's voicedFrames)."""
    hop, window = 160, 320
    frames = len(samples) // hop
    if frames == 0:
        return lambda f: False
    s = samples.astype(np.float64)
    csum = np.concatenate([[0.0], np.cumsum(s * s)])
    f = np.arange(frames)
    lo = np.maximum(0, f * hop - hop // 2)
    hi = np.minimum(len(s), lo + window)
    levels = (10 * np.log10((csum[hi] - csum[lo]) / np.maximum(1, hi - lo) + 1e-12)).astype(np.float32)
    ordered = np.sort(levels)
    p10, p95 = ordered[int(frames * 0.1)], ordered[int(frames * 0.95)]
    threshold = p10 + 0.5 * (p95 - p10)
    above = np.concatenate([levels > threshold, [False, False, False]])

    def voiced(k):
        return 0 <= k < frames and bool(above[k] and above[k + 1] and above[k + 2])
    return voiced


def trim_to_voice(segments, samples):
    """The words' [start, end] pulled in to the voiced frames inside them (trimToVoice)."""
    voiced = voiced_frames(samples)
    out = []
    for start0, end0 in segments:
        a, b = int(np.floor(start0 * 100)), int(np.floor(end0 * 100))
        first = a
        while first < b and not voiced(first):
            first += 1
        if first >= b:
            out.append((start0, end0))
            continue
        last = b
        while last > first and not voiced(last - 3):
            last -= 1
        start = first / 100 - 0.03 if first - a >= 15 else start0
        end = max(start + 0.1, last / 100 + 0.1) if b - last >= 15 else end0
        out.append((start, min(end0, end)))
    return out
