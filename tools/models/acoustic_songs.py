#!/usr/bin/python3
"""Whole synthetic songs for the acoustic model, and what the aligner hears of them.

A song is an intro, sections of sung lines (train_acoustic.make_sung: one note per word, with the
clean voice's word times) with instrumental breaks of 5 to 40 s between them, and an outro, over
an accompaniment rendered with fluidsynth from an MMA groove (tools/models/separation_data.py's
grooves and chord progressions, voice-like patches replaced) at a voice-to-accompaniment ratio
of -10 to +10 dB. Every song is written as a 44.1 kHz stereo WAV file and separated by the
application's own separate job (jobs_tool separate, the packed separation network); the vocal
stem goes to 16 kHz the way the interface does it (interface_audio.py).

  make  PRONS LINES OUT SPLIT COUNT SEED JOBS_TOOL [MIN_S MAX_S [MIN_DB MAX_DB [SINGERS]]]
        MIN_DB..MAX_DB: the voice-to-accompaniment ratios drawn from (default -10 to +10 dB).
        SINGERS "espeak" (the default): espeak-ng's voice variants sing; "voices": festival's and
        flite's voices (train_acoustic.OtherVoices of the split: the training voices for "train",
        the held-out ones otherwise), one voice a song, sung as the "voices" data sings.
        SPLIT "train": OUT/audio.npy and OUT/index.json as train_acoustic.py's data, made of
        crops of at most 28 s of the vocal stems (cut inside pauses; a crop may begin or end
        inside a break, whose bleed is to score as blank), half of them also from the clean voice.
        SPLIT "test": OUT/songs/NNN.wav (the mix), NNN.txt (the lyrics, one line a line) and
        NNN.json (every word's start and end, seconds), for evaluate_acoustic.py.
  crops OUT SEED
        Writes OUT/audio.npy and OUT/index.json again from the songs of OUT/songs that have
        their vocal stem (for a run whose separation was cut short).
  residual SRC OUT SEED [K_MIN K_MAX]
        Crops of a separation better or worse than the stored one, from the songs of SRC/songs
        (their mix, clean voice and vocal stem): stem' = v + k (stem - v), where v is the clean
        voice at the level and lag it has in the stem (least squares inside the words, the lag
        within 20 ms), so k scales what the separation left of the accompaniment (k < 1 less,
        k > 1 more, k = 1 the stem itself). k is drawn for every crop, log-uniform in K_MIN..K_MAX
        (default 0.5 to 2: 6 dB either way). The cuts and labels are those `crops SRC SEED`
        gives; only the stems' crops are written (to OUT/audio.npy and OUT/index.json).
  separate OUT JOBS_TOOL SEED
        Separates every song of OUT/songs again with the separate job (after the separation
        network changed), then writes the crops as "crops" does. Each stem already there is kept
        as NNN.vocals.wav.before; refused while such a kept stem exists. If a song fails, no
        crops are written and the command fails.

Training uses the sound fonts FluidR3 GM/GS, sf_GMbank and OPL-3 and the grooves of
separation_data's training split; the held-out songs use TimGM6mb or MuseScore General and the
held-out grooves, other voice variants, lines and seeds.
"""

import json
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import interface_audio  # noqa: E402
import separation_data as sd  # noqa: E402
import train_acoustic as ta  # noqa: E402

SONG_RATE = 44100
TRAIN_FONTS = ["/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf2/FluidR3_GS.sf2",
               "/usr/share/sounds/sf2/sf_GMbank.sf2", "/usr/share/sounds/sf2/OPL-3_FM_128M.sf2"]
TEST_FONTS = ["/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf3/MuseScore_General.sf3"]
CROP_SECONDS = 28.0
K_RANGE = (0.5, 2.0)
MAX_LAG_S = 0.02
MAX_FAILED_LINES = 20


def render_accompaniment(rng, grooves, font, seconds, tmp):
    """A groove with a random chord progression, rendered for `seconds` (stereo, 44.1 kHz)."""
    for _ in range(8):
        path, names = rng.choice(grooves)
        tempo = rng.randint(70, 150)
        bars = int(math.ceil((seconds + 4) * tempo / 60.0 / 4)) + 2
        lines = ["Tempo %d" % tempo, "Groove %s" % rng.choice(names)]
        for i, chord in enumerate(sd.random_progression(rng, bars)):
            lines.append("%d %s" % (i + 1, chord))
        mma, mid, wav = (os.path.join(tmp, n) for n in ("g.mma", "g.mid", "g.wav"))
        with open(mma, "w") as f:
            f.write("\n".join(lines) + "\n")
        try:
            sd.run(["mma", "-f", mid, mma], timeout=120, cwd=tmp)
            with open(mid, "rb") as f:
                data = sd.remap_voice_programs(f.read())
            with open(mid, "wb") as f:
                f.write(data)
            sd.run(["fluidsynth", "-ni", "-q", "-F", wav, "-r", str(SONG_RATE), "-g", "%.2f" % rng.uniform(0.3, 0.8),
                    font, mid], timeout=900)
            audio = sd.to_stereo(sd.read_wav(wav))
        except (subprocess.SubprocessError, ValueError, OSError):
            continue
        n = int(seconds * SONG_RATE)
        if audio.shape[1] < n // 2 or np.sqrt(np.mean(audio ** 2)) < 1e-3:
            continue
        while audio.shape[1] < n:
            audio = np.concatenate([audio, audio], axis=1)
        return audio[:, :n]
    return None


def make_voice(es, rng, nrng, lines, variants, min_s, max_s, others=None):
    """The sung voice of one song at 16 kHz, its lyrics lines and word times (seconds). With
    `others` (train_acoustic.OtherVoices), one of its voices sings the song instead of espeak-ng."""
    target = rng.uniform(min_s, max_s)
    intro = rng.uniform(3, 20)
    pieces, words, texts, prons_of = [np.zeros(int(intro * ta.RATE), np.float32)], [], [], []
    cursor = intro
    if others is None:
        table = "th" if rng.random() < 0.6 else "vi"
        variant = rng.choice(variants)
    else:
        voice = others.pick(rng)
    failed = 0
    while cursor < target - 10 or not words:
        # A section of two to four lines, then a break.
        for _ in range(rng.randint(2, 4)):
            chosen = ta.choose_lines(rng, lines, rng.randint(3, 8), 10)
            prons, ends = ta.line_prons(chosen)
            try:
                made = (ta.make_sung(es, nrng, prons, ends, table, variant) if others is None
                        else others.sung(voice, nrng, prons, ends))
            except (subprocess.CalledProcessError, subprocess.TimeoutExpired, ValueError):
                made = None
            if made is None:
                failed += 1
                if others is not None and failed >= MAX_FAILED_LINES:
                    # A voice that cannot say these lines: another one sings the rest.
                    voice, failed = others.pick(rng), 0
                continue
            failed = 0
            x, spans = made
            x = x / (np.sqrt(np.mean(x ** 2)) + 1e-9) * 0.1
            words += [[cursor + a / ta.RATE, cursor + b / ta.RATE] for a, b in spans]
            texts += [t for t, _ in chosen]
            prons_of += prons
            gap = rng.uniform(0.4, 2.0)
            pieces += [x.astype(np.float32), np.zeros(int(gap * ta.RATE), np.float32)]
            cursor += len(x) / ta.RATE + gap
        if cursor < target - 10:
            pause = rng.uniform(5, 40)
            pieces.append(np.zeros(int(pause * ta.RATE), np.float32))
            cursor += pause
    outro = rng.uniform(3, 15)
    pieces.append(np.zeros(int(outro * ta.RATE), np.float32))
    return np.concatenate(pieces), texts, words, prons_of


def mix_song(rng, voice16, acc, words, ratios=(-10.0, 10.0)):
    """Voice (16 kHz mono) over the accompaniment (44.1 kHz stereo) at a random ratio in `ratios`
    (dB); peak set."""
    from scipy.signal import resample_poly
    voice = resample_poly(voice16, 441, 160).astype(np.float32)
    n = min(len(voice), acc.shape[1])
    voice, acc = voice[:n], acc[:, :n]
    active = words_mask(words, SONG_RATE, n)
    v_rms = np.sqrt(np.mean(voice[active] ** 2)) + 1e-9
    a_rms = np.sqrt(np.mean(acc[:, active] ** 2)) + 1e-9
    ratio = rng.uniform(*ratios)
    acc = acc * (v_rms / a_rms) * 10 ** (-ratio / 20)
    pan = rng.uniform(-0.2, 0.2)
    mix = np.stack([voice * (1 - pan), voice * (1 + pan)]) + acc
    mix *= 10 ** (rng.uniform(-6, -0.5) / 20) / (np.max(np.abs(mix)) + 1e-9)
    return mix, voice, ratio


def crops(words, total, rng):
    """[start, end) seconds of pieces of at most CROP_SECONDS, cut inside pauses, covering all
    words; each with the indices of its words."""
    out, i = [], 0
    start = 0.0 if rng.random() < 0.5 else max(0.0, words[0][0] - rng.uniform(0.2, 6.0))
    while i < len(words):
        j = i
        while j + 1 < len(words) and words[j + 1][1] - start <= CROP_SECONDS - 0.5:
            j += 1
        if words[j][1] - start > CROP_SECONDS:
            # One word group too long for a crop: start at the word instead.
            start = max(0.0, words[i][0] - 0.3)
            continue
        gap_end = words[j + 1][0] if j + 1 < len(words) else total
        limit = min(gap_end, start + CROP_SECONDS)
        end = rng.uniform(words[j][1] + min(0.15, (limit - words[j][1]) / 2), limit)
        out.append((start, end, list(range(i, j + 1))))
        i = j + 1
        if i < len(words):
            lo = end if end < words[i][0] else words[j][1]
            start = rng.uniform(lo, words[i][0] - min(0.1, (words[i][0] - lo) / 2))
    return out


def main():
    a = sys.argv
    if len(a) == 4 and a[1] == "crops":
        write_crops(a[2], random.Random(int(a[3])))
        return
    if len(a) in (5, 7) and a[1] == "residual":
        k_range = (float(a[5]), float(a[6])) if len(a) == 7 else K_RANGE
        write_crops(a[3], random.Random(int(a[4])), src=a[2], k_range=k_range, krng=random.Random(-int(a[4]) - 1))
        return
    if len(a) == 5 and a[1] == "separate":
        separate_again(a[2], a[3])
        write_crops(a[2], random.Random(int(a[4])))
        return
    if len(a) < 9 or a[1] != "make":
        print(__doc__)
        sys.exit(2)
    prons_path, lines_path, out, split, count, seed, jobs_tool = a[2], a[3], a[4], a[5], int(a[6]), int(a[7]), a[8]
    min_s, max_s = (float(a[9]), float(a[10])) if len(a) >= 11 else (40.0, 150.0)
    ratios = (float(a[11]), float(a[12])) if len(a) >= 13 else (-10.0, 10.0)
    singers = a[13] if len(a) >= 14 else "espeak"
    if singers not in ("espeak", "voices"):
        print(__doc__)
        sys.exit(2)
    test = split != "train"
    rng = random.Random(seed)
    nrng = np.random.default_rng(seed)
    es = ta.Espeak() if singers == "espeak" else None
    others = ta.OtherVoices(split) if singers == "voices" else None
    lines = []
    with open(prons_path, encoding="utf-8") as pf, open(lines_path, encoding="utf-8") as lf:
        for text, pron in zip(lf, pf):
            prons = pron.split()
            if not prons or len(prons) > 12 or any(c not in ta.PHONE_ID or c == "|" for p in prons for c in p):
                continue
            if (ta.hash_line(text) % 10 == 0) == test:
                lines.append((text.rstrip("\n"), prons))
    grooves = [(p, g) for p, g in sd.list_grooves() if sd.held_out(p) == test]
    fonts = [f for f in (TEST_FONTS if test else TRAIN_FONTS) if os.path.exists(f)]
    variants = ta.TEST_VARIANTS if test else ta.TRAIN_VARIANTS
    os.makedirs(os.path.join(out, "songs"), exist_ok=True)
    tmp = tempfile.mkdtemp(prefix="mlq-songs")
    made = []
    try:
        for k in range(count):
            voice, texts, words, prons = make_voice(es, rng, nrng, lines, variants, min_s, max_s, others)
            acc = render_accompaniment(rng, grooves, rng.choice(fonts), len(voice) / ta.RATE, tmp)
            if acc is None:
                continue
            mix, voice44, ratio = mix_song(rng, voice, acc, words, ratios)
            name = os.path.join(out, "songs", "%03d" % k)
            sd.write_wav(name + ".wav", mix)
            with open(name + ".txt", "w", encoding="utf-8") as f:
                f.write("\n".join(texts) + "\n")
            with open(name + ".json", "w", encoding="utf-8") as f:
                json.dump({"words": words, "prons": prons, "ratio_db": ratio, "seconds": mix.shape[1] / SONG_RATE}, f)
            if not test:
                sd.write_wav(name + ".voice.wav", voice44[None] * 10 ** (rng.uniform(-20, -1) / 20) / (np.max(np.abs(voice44)) + 1e-9))
            made.append(name)
            print("song %d: %.0f s, %d words, ratio %.1f dB" % (k, mix.shape[1] / SONG_RATE, len(words), ratio), flush=True)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if test:
        return
    # The separate job on every song, then crops of its vocal stem as the interface sends it.
    run_separate(jobs_tool, made)
    write_crops(out, rng)


def run_separate(jobs_tool, names):
    """The separate job on NAME.wav of every name, its vocal stem to NAME.vocals.wav; the names
    it failed on."""
    request = "".join("%s.wav\t%s.vocals.wav\n" % (n, n) for n in names)
    result = subprocess.run(["nice", "-n", "10", jobs_tool, "separate"], input=request.encode(), capture_output=True,
                            check=True).stdout.decode()
    print(result.count("\tOK"), "songs separated", flush=True)
    done = {line.split("\t")[0] for line in result.splitlines() if line.endswith("\tOK")}
    return [n for n in names if n + ".wav" not in done]


def separate_again(out, jobs_tool):
    """Every song of OUT/songs through the separate job again, the stem it had kept beside it as
    NNN.vocals.wav.before."""
    folder = os.path.join(out, "songs")
    names = sorted(os.path.join(folder, n[:-5]) for n in os.listdir(folder) if n.endswith(".json"))
    kept = [n for n in names if os.path.exists(n + ".vocals.wav.before")]
    if kept:
        raise SystemExit("%s: stems kept from an earlier separation are still there (%s.vocals.wav.before)"
                         % (out, kept[0]))
    for n in names:
        if os.path.exists(n + ".vocals.wav"):
            os.rename(n + ".vocals.wav", n + ".vocals.wav.before")
    failed = run_separate(jobs_tool, names)
    if failed:
        raise SystemExit("%s: the separate job failed on %d songs (%s.wav); no crops written"
                         % (out, len(failed), failed[0]))


def words_mask(words, rate, n):
    """A mask of n samples at `rate`, true inside the words ([start, end) seconds)."""
    active = np.zeros(n, bool)
    for a, b in words:
        active[int(a * rate): int(b * rate)] = True
    return active


def voice_in_stem(voice, stem, words, rate):
    """The clean voice as it sits in the stem: (gain, lag in samples) that make gain * voice[t - lag]
    the least-squares fit of the stem inside the words, the lag within MAX_LAG_S."""
    n = min(len(voice), len(stem))
    active = words_mask(words, rate, n)
    v = np.where(active, voice[:n], 0).astype(np.float64)
    s = np.where(active, stem[:n], 0).astype(np.float64)
    m = 1 << int(np.ceil(np.log2(2 * n)))
    xc = np.fft.irfft(np.fft.rfft(s, m) * np.conj(np.fft.rfft(v, m)), m)
    most = int(MAX_LAG_S * rate)
    lags = np.arange(-most, most + 1)
    lag = int(lags[np.argmax(xc[lags % m])])
    shifted = shift(voice, lag)[:n]
    den = float(np.dot(shifted[active], shifted[active]))
    gain = float(np.dot(stem[:n][active], shifted[active]) / den) if den > 0 else 0.0
    return gain, lag


def shift(x, lag):
    """x delayed by `lag` samples (advanced for a negative lag), the same length, zeros let in."""
    out = np.zeros_like(x)
    if lag >= 0:
        out[lag:] = x[: len(x) - lag]
    else:
        out[:lag] = x[-lag:]
    return out


def write_crops(out, rng, src=None, k_range=None, krng=None):
    """OUT/audio.npy and OUT/index.json from the songs of OUT/songs that have their vocal stem.
    With `src` and `k_range`, from the songs of SRC/songs: the stems' crops only, each with what
    the separation left of the accompaniment scaled by a k of its own drawn from `krng` (see
    `residual`); the cuts follow `rng` alone, as in `crops` with the same seed from SRC."""
    folder = os.path.join(src or out, "songs")
    names = sorted(os.path.join(folder, n[:-11]) for n in os.listdir(folder) if n.endswith(".vocals.wav"))
    audio, index, total = [], [], 0
    for name in names:
        with open(name + ".json", encoding="utf-8") as f:
            info = json.load(f)
        words, prons = info["words"], info["prons"]
        stem = name + ".vocals.wav"
        sources = [("stem", stem)] + ([("clean", name + ".voice.wav")] if rng.random() < 0.5 else [])
        cuts = crops(words, len(interface_audio.read_stem(stem)[0]) / SONG_RATE, rng)
        if k_range:
            sources = sources[:1]
            voice16 = interface_audio.resample_to_16k(interface_audio.read_stem(name + ".voice.wav")[0], SONG_RATE)
        for kind, path in sources:
            mono, rate = interface_audio.read_stem(path)
            x16 = interface_audio.resample_to_16k(mono, rate)
            if k_range:
                # The resampler is linear: the voice fitted at 16 kHz is the voice fitted before it.
                gain, lag = voice_in_stem(voice16, x16, words, ta.RATE)
                v16 = np.zeros_like(x16)
                m = min(len(x16), len(voice16))
                v16[:m] = gain * shift(voice16, lag)[:m]
            for start, end, ids in cuts:
                a, b = int(start * ta.RATE), min(len(x16), int(end * ta.RATE))
                piece = x16[a:b]
                entry = {}
                if k_range:
                    k = math.exp(krng.uniform(math.log(k_range[0]), math.log(k_range[1])))
                    # stem + (k - 1) (stem - v): at k = 1 exactly the stem.
                    piece = (piece + np.float32(k - 1) * (piece - v16[a:b])).astype(np.float32)
                    entry = {"k": k}
                entry_words = [[words[i][0] - start, words[i][1] - start] for i in ids]
                index.append(dict({"offset": total, "length": len(piece), "style": "song-" + kind,
                                   "words": entry_words, "tokens": ta.token_ids([prons[i] for i in ids]),
                                   "song": name}, **entry))
                peak = np.max(np.abs(piece)) + 1e-9
                audio.append((np.clip(piece / peak * 0.9, -1, 1) * 32767).astype(np.int16))
                total += len(piece)
    os.makedirs(out, exist_ok=True)
    # Written aside and renamed, for a training run that reads the set again when it changes.
    np.save(os.path.join(out, "audio.tmp.npy"), np.concatenate(audio))
    os.replace(os.path.join(out, "audio.tmp.npy"), os.path.join(out, "audio.npy"))
    with open(os.path.join(out, "index.tmp.json"), "w", encoding="utf-8") as f:
        json.dump(index, f)
    os.replace(os.path.join(out, "index.tmp.json"), os.path.join(out, "index.json"))
    print("%s: %d songs, %d crops, %.1f min" % (out, len(names), len(index), total / ta.RATE / 60), flush=True)


if __name__ == "__main__":
    main()
