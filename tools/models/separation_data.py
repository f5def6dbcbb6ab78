#!/usr/bin/python3
"""Makes the training and held-out material of the vocal-separation network.

Accompaniment comes from MIDI rendered with fluidsynth and the General MIDI sound font:
grooves of the MMA style library driven by random chord progressions, and the MIDI songs
shipped by Debian data packages (openttd-openmsx, planetblupi-music-midi, MMA's examples).
Voice-like patches (choir aahs, voice oohs, synth voice, lead voice) are replaced in every
accompaniment, so that no singing-like sound hides in it. Each clip then goes through sox
with random gain, equaliser and reverb.

Vocals are sung-style espeak-ng (one syllable per melody note, shifted to the note's pitch and
stretched to its length, with vibrato and a note envelope, many languages and voice variants)
or MIDI melodies on the voice and choir patches. Phrases leave rests, so some crops hold no
voice.

The held-out set uses other grooves, other MIDI songs and other voices than training.

The broad recipe (accompaniment from --broad-acc-from, vocals from --broad-voc-from on) also
renders with other General MIDI sound fonts, compresses and widens or narrows the
accompaniment, and sings with festival and flite speakers besides espeak-ng, with formant
shifts, harmony lines on the same rhythm, doubled takes and the choir patches of those fonts.

The held-out whole songs (--songs) are 60 to 240 s of the MIDI music of simutrans-data and
freedoom on sound fonts never used in training, sung by held-out voices (festival's held-out
speakers and espeak-ng's held-out languages and variants) with an intro, an instrumental
break and an outro where nobody sings.

Output (folder given with --out):
  train/acc_NNNNN.npy, train/voc_NNNNN.npy   int16 [2, CLIP] clips at 44,100 Hz
  test/acc_NNNNN.npy,  test/voc_NNNNN.npy    the held-out songs' stems
  songs/acc_NNNNN.npy, songs/voc_NNNNN.npy   the held-out whole songs' stems
  songs/name_NNNNN.txt                       their music and sound font

Usage:
  tools/models/separation_sources.sh /tmp/sepsrc      # data-only MIDI packages
  /usr/bin/python3 tools/models/separation_data.py --src /tmp/sepsrc --out /tmp/sepdata \
      --train-acc 2000 --train-voc 3600 --test 40 --jobs 4
"""

import argparse
import hashlib
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib
from concurrent.futures import ProcessPoolExecutor

import numpy as np

RATE = 44100
CLIP_SECONDS = 20
CLIP = CLIP_SECONDS * RATE
SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
# General MIDI sound fonts. The broad training clips draw from the first list; the second is
# kept out of training as held-out sounds, and the third is never used in training either.
# (Debian's FluidR3 GS bank renders silence through fluidsynth's GM program changes.)
TRAIN_FONTS = ["/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf2/sf_GMbank.sf2"]
HELD_OUT_FONTS = ["/usr/share/sounds/sf2/OPL-3_FM_128M.sf2", "/usr/share/sounds/sf3/FluidR3Mono_GM.sf3"]
EVAL_ONLY_FONTS = ["/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf3/MuseScore_General.sf3"]
# MIDI music used only for the held-out whole songs
EVAL_MIDI_DIRS = ["/usr/share/games/simutrans/music"]
EVAL_WADS = ["/usr/share/games/doom/freedoom1.wad", "/usr/share/games/doom/freedoom2.wad"]
SONG_MIN, SONG_MAX = 60, 240
MMA_LIB = "/usr/share/mma/lib"

# General MIDI programs (0-based) that sound like singing: never in an accompaniment.
VOICE_PROGRAMS = {52: 48, 53: 49, 54: 50, 85: 81}

# espeak-ng voices. Training and held-out sets share no language and no variant.
TRAIN_LANGS = ["en-us", "en-gb", "es", "it", "de", "fr-fr", "pt", "id", "vi", "hi", "ta",
               "sw", "ms", "ro", "pl", "tr", "nl", "cs", "hu", "fi", "el", "ru", "bn", "ja",
               "cmn", "ko", "th", "my", "ne", "si", "kn"]
TEST_LANGS = ["ca", "pt-br", "sv", "uk", "ur", "te", "yue", "ka"]
TRAIN_VARIANTS = ["m1", "m2", "m3", "m4", "m6", "f1", "f2", "f4", "f5", "klatt", "klatt3",
                  "Annie", "adam", "anika", "belinda", "benjamin", "david", "linda", "max",
                  "michel", "paul", "robert", "steph", "travis", "victor", "Alicia", "Andy",
                  "aunty", "caleb", "edward", "iven", "john", "norbert", "quincy", "shelby"]
TEST_VARIANTS = ["m5", "m7", "f3", "klatt2", "Denis", "Hugo", "Marco", "grandma", "steph2",
                 "zac", "antonio", "gustave"]
# Vocal clips from the index given with --wide-from on also draw from these languages and
# variants (still none of the held-out ones), for a wider spread of voices.
EXTRA_TRAIN_LANGS = ["af", "am", "an", "ar", "as", "az", "ba", "be", "bg", "bs", "cy", "da", "eo",
                     "es-419", "et", "eu", "fa", "ga", "gd", "gn", "gu", "haw", "he", "hr", "ht",
                     "hy", "ia", "is", "kk", "kl", "ky", "la", "lb", "lt", "lv", "mi", "mk", "ml",
                     "mr", "mt", "nb", "or", "pa", "pap", "qu", "sd", "sk", "sl", "sq", "sr", "tk",
                     "tn", "tt", "ug", "uz", "en-029", "en-gb-scotland", "fr-be", "hak"]
EXTRA_TRAIN_VARIANTS = ["Alex", "Andrea", "AnxiousAndy", "Diogo", "Gene", "Gene2", "Henrique",
                        "Jacky", "Lee", "Mario", "Michael", "Mike", "Mr serious", "Nguyen",
                        "RicishayMax", "RicishayMax2", "RicishayMax3", "Storm", "Tweaky",
                        "UniRobot", "anikaRobot", "announcer", "boris", "ed", "edward2", "fast",
                        "grandpa", "iven2", "iven3", "iven4", "kaukovalta", "klatt4", "klatt5",
                        "klatt6", "m8", "marcelo", "miguel", "pablo", "pedro", "rob", "robosoft",
                        "robosoft2", "robosoft3", "robosoft4", "robosoft5", "robosoft6",
                        "robosoft7", "robosoft8", "sandro", "steph3"]

# Festival and flite speakers. The held-out ones are never in training (flite's slt is the
# speaker of the held-out festival voice, so it is left out too). Values: sung an octave up.
FESTIVAL_TRAIN = {"kal_diphone": False, "ked_diphone": False, "lp_diphone": True,
                  "pc_diphone": False, "czech_dita": True, "czech_krb": True,
                  "czech_machac": False, "msu_ru_nsh_clunits": False, "hy_fi_mv_diphone": False}
FESTIVAL_HELD_OUT = {"cmu_us_slt_arctic_hts": True, "suo_fi_lj_diphone": True, "upc_ca_ona_hts": True}
FLITE_TRAIN = {"kal": False, "kal16": False, "awb": False, "rms": False}

CONSONANTS = ["l", "n", "m", "s", "t", "k", "d", "b", "r", "p", "h", "y", "w", "ch", "g", "v"]
VOWELS = ["a", "aa", "o", "oo", "e", "ee", "i", "u", "ai", "ao", "ou", "ei"]


# ---------------------------------------------------------------------------------------------
# MIDI: remap voice-like programs, write melodies

def _read_varlen(data, pos):
    value = 0
    while True:
        byte = data[pos]
        pos += 1
        value = (value << 7) | (byte & 0x7F)
        if byte < 0x80:
            return value, pos


def remap_voice_programs(data):
    """Returns the MIDI file with every voice-like program change replaced."""
    out = bytearray(data)
    if data[:4] != b"MThd":
        raise ValueError("not a MIDI file")
    pos = 8 + struct.unpack(">I", data[4:8])[0]
    while pos + 8 <= len(data):
        kind = data[pos:pos + 4]
        length = struct.unpack(">I", data[pos + 4:pos + 8])[0]
        start, end = pos + 8, min(pos + 8 + length, len(data))
        pos = end
        if kind != b"MTrk":
            continue
        p, status = start, 0
        while p < end:
            _, p = _read_varlen(data, p)
            if p >= end:
                break
            byte = data[p]
            if byte >= 0x80:
                status = byte
                p += 1
            if status == 0xFF:
                p += 1
                length2, p = _read_varlen(data, p)
                p += length2
            elif status in (0xF0, 0xF7):
                length2, p = _read_varlen(data, p)
                p += length2
            else:
                high = status & 0xF0
                if high == 0xC0:
                    if data[p] in VOICE_PROGRAMS:
                        out[p] = VOICE_PROGRAMS[data[p]]
                    p += 1
                elif high == 0xD0:
                    p += 1
                else:
                    p += 2
    return bytes(out)


def _varlen(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def melody_midi(notes, program, tempo_bpm=120, division=480):
    """One-track MIDI of (start seconds, duration seconds, midi pitch, velocity) notes."""
    events = []
    for start, dur, pitch, vel in notes:
        events.append((start, 1, 0x90, pitch, vel))
        events.append((start + dur, 0, 0x80, pitch, 0))
    events.sort(key=lambda e: (e[0], e[1]))
    ticks_per_second = division * tempo_bpm / 60.0
    track = bytearray()
    track += _varlen(0) + bytes([0xFF, 0x51, 3]) + int(60e6 / tempo_bpm).to_bytes(3, "big")
    track += _varlen(0) + bytes([0xC0, program])
    track += _varlen(0) + bytes([0xB0, 7, 110])
    last = 0
    for time, _, status, pitch, vel in events:
        tick = int(round(time * ticks_per_second))
        track += _varlen(max(0, tick - last)) + bytes([status, pitch, vel])
        last = max(last, tick)
    track += _varlen(0) + bytes([0xFF, 0x2F, 0])
    header = b"MThd" + struct.pack(">IHHH", 6, 0, 1, division)
    return header + b"MTrk" + struct.pack(">I", len(track)) + bytes(track)


# ---------------------------------------------------------------------------------------------
# audio helpers

class ToolTimedOut(Exception):
    """A tool that kept running past its time limit on every try. Not a SubprocessError: the
    makers skip a variant that a tool refuses and draw another, but a time-out says nothing
    about the variant (a loaded or paused machine), so skipping it would change which clips are
    made. It stops the clip, and the run reports it."""


TOOL_RETRIES = 3


def run(cmd, retries=None, **kw):
    """Runs a tool quietly; raises CalledProcessError when it fails. A tool that times out is
    started again, up to `retries` (TOOL_RETRIES) more times, then ToolTimedOut is raised."""
    retries = TOOL_RETRIES if retries is None else retries
    for attempt in range(retries + 1):
        try:
            subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)
            return
        except subprocess.TimeoutExpired as e:
            last = e
    raise ToolTimedOut(f"{os.path.basename(str(cmd[0]))} timed out {retries + 1} times"
                       f" (limit {last.timeout} s): {' '.join(map(str, cmd))}")


def read_wav(path):
    """Reads a 16-bit PCM WAV into float32 [channels, n] (sox converts anything else)."""
    with open(path, "rb") as f:
        data = f.read()
    pos, channels, bits, samples = 12, 1, 16, None
    while pos + 8 <= len(data):
        kind = data[pos:pos + 4]
        size = struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if kind == b"fmt ":
            channels = struct.unpack("<H", body[2:4])[0]
            bits = struct.unpack("<H", body[14:16])[0]
        elif kind == b"data":
            samples = body
            break
        pos += 8 + size + (size & 1)
    if samples is None or bits != 16:
        raise ValueError(f"unexpected WAV {path}")
    a = np.frombuffer(samples[:len(samples) // (2 * channels) * 2 * channels], dtype="<i2")
    return (a.reshape(-1, channels).T.astype(np.float32) / 32768.0)


def write_wav(path, audio):
    audio = np.asarray(audio, dtype=np.float32)
    if audio.ndim == 1:
        audio = audio[None]
    pcm = np.clip(np.round(audio.T * 32767.0), -32768, 32767).astype("<i2").tobytes()
    ch = audio.shape[0]
    header = b"RIFF" + struct.pack("<I", 36 + len(pcm)) + b"WAVEfmt " + struct.pack(
        "<IHHIIHH", 16, 1, ch, RATE, RATE * 2 * ch, 2 * ch, 16) + b"data" + struct.pack("<I", len(pcm))
    with open(path, "wb") as f:
        f.write(header + pcm)


def to_stereo(audio):
    return audio if audio.shape[0] == 2 else np.repeat(audio[:1], 2, axis=0)


def fit_length(audio, n):
    if audio.shape[1] >= n:
        return audio[:, :n]
    return np.pad(audio, ((0, 0), (0, n - audio.shape[1])))


def sox_effects(rng, audio, tmp, vocal, compress=False):
    """Random equaliser, reverb and gain through sox (with `compress`, a bus compressor on the
    accompaniment as well)."""
    src, dst = os.path.join(tmp, "fx_in.wav"), os.path.join(tmp, "fx_out.wav")
    peak = float(np.max(np.abs(audio))) + 1e-9
    write_wav(src, audio / peak * 0.5)
    fx = []
    for _ in range(rng.randint(0, 3)):
        fx += ["equalizer", str(int(math.exp(rng.uniform(math.log(80), math.log(12000))))),
               f"{rng.uniform(0.5, 2.0):.2f}q", f"{rng.uniform(-8, 6):.1f}"]
    if rng.random() < 0.4:
        fx += ["bass", f"{rng.uniform(-6, 6):.1f}"]
    if rng.random() < 0.4:
        fx += ["treble", f"{rng.uniform(-8, 4):.1f}"]
    if rng.random() < (0.7 if vocal else 0.5):
        fx += ["reverb", str(rng.randint(10, 70)), str(rng.randint(20, 80)),
               str(rng.randint(30, 100)), "100", str(rng.randint(0, 40)), f"{rng.uniform(-6, 0):.1f}"]
    if vocal and rng.random() < 0.3:
        fx += ["compand", "0.01,0.2", "6:-70,-60,-20", "-5", "-90", "0.05"]
    elif compress and rng.random() < 0.35:
        fx += ["compand", "0.005,0.15", f"6:-60,-{rng.randint(15, 30)},-{rng.randint(8, 14)}", "-3", "-90", "0.02"]
    if not fx:
        return audio
    try:
        run(["sox", "-R", "-G", src, "-b", "16", dst] + fx)
    except subprocess.SubprocessError:
        return audio                        # a refused chain of effects: keep the dry clip
    out = to_stereo(read_wav(dst))
    return fit_length(out, audio.shape[1]) * peak / 0.5


def stereo_width(rng, audio):
    """Scales the side signal: from mono (0) to wider than the source (1.6)."""
    if audio.shape[0] != 2 or rng.random() < 0.4:
        return audio
    width = rng.uniform(0.0, 1.6)
    mid, side = (audio[0] + audio[1]) / 2, (audio[0] - audio[1]) / 2 * width
    return np.stack([mid + side, mid - side]).astype(np.float32)


def fluid_render(rng, midi_bytes, tmp, gain=0.6, font=SOUNDFONT):
    mid, wav = os.path.join(tmp, "r.mid"), os.path.join(tmp, "r.wav")
    with open(mid, "wb") as f:
        f.write(midi_bytes)
    cmd = ["fluidsynth", "-ni", "-q", "-F", wav, "-r", str(RATE), "-g", f"{gain:.2f}"]
    cmd += ["-R", "1" if rng.random() < 0.6 else "0", "-C", "1" if rng.random() < 0.5 else "0"]
    run(cmd + [font, mid], timeout=600)
    return to_stereo(read_wav(wav))


# ---------------------------------------------------------------------------------------------
# sources

def list_grooves():
    """MMA grooves by library file: [(file, [groove names])]."""
    found = []
    for root, _, files in os.walk(MMA_LIB):
        for name in sorted(files):
            if not name.endswith(".mma"):
                continue
            path = os.path.join(root, name)
            grooves = []
            with open(path, errors="replace") as f:
                for line in f:
                    parts = line.split()
                    if len(parts) >= 2 and parts[0].lower() == "defgroove":
                        grooves.append(parts[1])
            if grooves:
                found.append((path, grooves))
    found.sort()
    return found


def list_midi_songs(src):
    songs = []
    for root, _, files in os.walk(src):
        for name in files:
            if name.lower().endswith((".mid", ".midi")):
                songs.append(os.path.join(root, name))
    for root, _, files in os.walk("/usr/share/doc/mma/examples"):
        for name in files:
            if name.lower().endswith((".mid", ".midi")):
                songs.append(os.path.join(root, name))
    return sorted(set(songs))


def held_out(path):
    """Stable split: about one source in seven is kept for the held-out songs."""
    if "planetblupi" in path:
        return True
    return zlib.crc32(os.path.basename(path).encode()) % 7 == 0


MAJOR = [0, 2, 4, 5, 7, 9, 11]
ROMAN = [("", 0), ("m", 1), ("m", 2), ("", 3), ("", 4), ("m", 5), ("dim", 6)]
NOTE_NAMES = ["C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"]


def random_progression(rng, bars):
    key = rng.randrange(12)
    patterns = [[0, 5, 3, 4], [0, 4, 5, 3], [0, 3, 4, 0], [5, 3, 0, 4], [0, 5, 1, 4],
                [0, 3, 0, 4], [1, 4, 0, 0], [0, 1, 3, 4]]
    pattern = rng.choice(patterns)
    chords = []
    for bar in range(bars):
        degree = pattern[bar % len(pattern)] if rng.random() < 0.85 else rng.randrange(6)
        quality, _ = ROMAN[degree]
        root = NOTE_NAMES[(key + MAJOR[degree]) % 12]
        ext = rng.choice(["", "", "", "7", "maj7" if quality == "" else "7", "sus4" if quality == "" else ""])
        if quality == "dim":
            ext = ""
        chords.append(root + quality + (ext if quality != "m" or ext == "7" else ""))
    return chords


def render_groove(rng, groove, tmp, font=SOUNDFONT):
    tempo = rng.randint(70, 160)
    bars = int(math.ceil((CLIP_SECONDS + 4) * tempo / 60.0 / 4)) + 2
    lines = [f"Tempo {tempo}", f"Groove {groove}"]
    if rng.random() < 0.3:
        lines.append(f"Volume {rng.choice(['mp', 'mf', 'f'])}")
    for i, chord in enumerate(random_progression(rng, bars)):
        lines.append(f"{i + 1} {chord}")
    # MMA seeds its own timing and velocity variations from the clock unless told a seed
    text = "\n".join(lines) + "\n"
    text = f"RndSeed {zlib.crc32(text.encode())}\n" + text
    mma, mid = os.path.join(tmp, "g.mma"), os.path.join(tmp, "g.mid")
    with open(mma, "w") as f:
        f.write(text)
    run(["mma", "-f", mid, mma], timeout=120, cwd=tmp)
    with open(mid, "rb") as f:
        return fluid_render(rng, remap_voice_programs(f.read()), tmp, gain=rng.uniform(0.3, 0.8), font=font)


def pick_window(rng, audio, n):
    """A window of n samples from the loud part of a render."""
    energy = np.abs(audio).max(axis=0)
    active = np.nonzero(energy > 1e-3)[0]
    if active.size == 0:
        return None
    first, last = active[0], active[-1]
    if last - first < n:
        start = first
    else:
        start = rng.randint(first, last - n)
    return fit_length(audio[:, start:start + n], n)


def make_accompaniment(rng, sources, tmp, fonts=None, treat=False):
    grooves, songs = sources
    for _ in range(10):
        font = rng.choice(fonts) if fonts else SOUNDFONT
        try:
            if songs and rng.random() < 0.3:
                with open(rng.choice(songs), "rb") as f:
                    audio = fluid_render(rng, remap_voice_programs(f.read()), tmp,
                                         gain=rng.uniform(0.3, 0.8), font=font)
            else:
                path, names = rng.choice(grooves)
                audio = render_groove(rng, rng.choice(names), tmp, font=font)
        except (subprocess.SubprocessError, ValueError, IndexError, OSError):
            continue
        clip = pick_window(rng, audio, CLIP)
        if clip is None or np.sqrt(np.mean(clip ** 2)) < 1e-3:
            continue
        clip = sox_effects(rng, clip, tmp, vocal=False, compress=treat)
        if rng.random() < 0.5:
            clip = clip[::-1].copy()
        return stereo_width(rng, clip) if treat else clip
    raise RuntimeError("no accompaniment could be rendered")


# ---------------------------------------------------------------------------------------------
# vocals

def estimate_f0(x):
    """Rough F0 of a voiced syllable by autocorrelation over its loudest part."""
    frame = 2048
    if x.size < frame:
        return None
    energy = np.convolve(x ** 2, np.ones(frame), mode="valid")
    centre = int(np.argmax(energy))
    seg = x[centre:centre + frame] * np.hanning(frame)
    ac = np.fft.irfft(np.abs(np.fft.rfft(seg, 2 * frame)) ** 2)[:frame]
    lo, hi = RATE // 700, RATE // 70
    lag = lo + int(np.argmax(ac[lo:hi]))
    if ac[lag] < 0.3 * ac[0]:
        return None
    return RATE / lag


def trim(x, threshold=0.02):
    env = np.abs(x)
    idx = np.nonzero(env > threshold * (env.max() + 1e-9))[0]
    if idx.size == 0:
        return x[:0]
    return x[idx[0]:idx[-1] + 1]


def speak(voice, text, wav, rng, speed):
    """One syllable through a speech engine into `wav`. voice: ("espeak", "lang+variant"),
    ("festival", voice) or ("flite", voice)."""
    engine, name = voice
    if engine == "espeak":
        run(["espeak-ng", "-v", name, "-p", str(rng.randint(30, 70)), "-s", str(speed),
             "-w", wav, text], timeout=30)
    elif engine == "festival":
        txt = wav + ".txt"
        with open(txt, "w") as f:
            f.write(text + "\n")
        run(["text2wave", "-eval", f"(voice_{name})", "-o", wav, txt], timeout=60)
    else:
        run(["flite", "-voice", name, "-t", text, "-o", wav], timeout=30)


def syllable_bank(rng, voice, tmp, count=14, formant=0.0):
    """Syllables of one voice at 44.1 kHz, with their rough F0. With `formant` (semitones)
    every syllable is also played faster or slower, which moves its formants (the pitch is
    set per note later)."""
    if isinstance(voice, str):
        voice = ("espeak", voice)
    bank = []
    speed = rng.randint(90, 170)
    for i in range(count):
        text = rng.choice(CONSONANTS) + rng.choice(VOWELS)
        if rng.random() < 0.3:
            text += rng.choice(["n", "m", "ng", "l", ""])
        wav, wav44 = os.path.join(tmp, f"s{i}.wav"), os.path.join(tmp, f"s{i}_44.wav")
        try:
            speak(voice, text, wav, rng, speed)
            fx = ["speed", f"{2 ** (formant / 12):.4f}"] if formant else []
            run(["sox", "-R", wav, "-r", str(RATE), "-b", "16", "-c", "1", wav44] + fx)
        except subprocess.SubprocessError:
            continue
        x = trim(read_wav(wav44)[0])
        if x.size < RATE // 20:
            continue
        f0 = estimate_f0(x)
        if f0 is None:
            f0 = 120.0
        bank.append((wav44, f0, x.size))
    return bank


def random_melody(rng, low, high, seconds):
    """(start, duration, midi pitch) notes of phrases with rests, in one scale."""
    key = rng.randrange(12)
    scale = [p for p in range(low, high + 1) if (p - key) % 12 in MAJOR]
    notes, t = [], rng.uniform(0.0, 2.0)
    beat = 60.0 / rng.randint(70, 150)
    idx = rng.randrange(len(scale))
    while t < seconds:
        phrase = rng.randint(3, 14)
        for _ in range(phrase):
            dur = beat * rng.choice([0.5, 0.5, 1, 1, 1, 1.5, 2, 3])
            idx = max(0, min(len(scale) - 1, idx + rng.choice([-2, -1, -1, 0, 1, 1, 2, 3, -3])))
            notes.append((t, dur * rng.uniform(0.8, 1.0), scale[idx]))
            t += dur
            if t >= seconds:
                break
        t += beat * rng.choice([0, 1, 2, 2, 4, 6, 8])
    return notes


def render_note(rng, syllable, pitch, dur, tmp):
    wav44, f0, length = syllable
    target = 440.0 * 2 ** ((pitch - 69) / 12.0)
    cents = 1200 * math.log2(target / f0)
    cents = max(-1800.0, min(1800.0, cents))
    stretch = (length / RATE) / max(dur, 0.05)
    out = os.path.join(tmp, "note.wav")
    fx = ["pitch", f"{cents:.0f}"]
    # sox tempo covers one factor range per stage
    factors = []
    while stretch < 0.5 or stretch > 2.0:
        f = 0.5 if stretch < 0.5 else 2.0
        factors.append(f)
        stretch /= f
    factors.append(stretch)
    for f in factors:
        fx += ["tempo", "-s", f"{f:.4f}"]
    run(["sox", "-R", wav44, "-b", "16", out] + fx + ["trim", "0", f"{dur:.4f}"])
    y = read_wav(out)[0]
    # vibrato by a slowly modulated read position
    if rng.random() < 0.6 and y.size > RATE // 4:
        t = np.arange(y.size) / RATE
        depth = rng.uniform(0.002, 0.006)
        rate_hz = rng.uniform(4.5, 6.5)
        onset = np.clip(t / 0.3, 0, 1)
        pos = np.arange(y.size) + depth / (2 * math.pi * rate_hz) * RATE * onset * np.sin(
            2 * math.pi * rate_hz * t)
        y = np.interp(np.clip(pos, 0, y.size - 1), np.arange(y.size), y).astype(np.float32)
    n = y.size
    fade = min(n // 4, int(0.02 * RATE))
    if fade > 0:
        y[:fade] *= np.linspace(0, 1, fade)
        y[-fade:] *= np.linspace(1, 0, fade)
    return y


FEMALE_VARIANTS = ("Annie", "anika", "belinda", "linda", "steph", "Alicia", "aunty", "shelby", "grandma",
                   "steph2", "steph3", "Andrea", "anikaRobot")


def sing(rng, bank, notes, length):
    """A mono track of `length` samples: each (start, duration, pitch) note one syllable."""
    track = np.zeros(length + RATE, dtype=np.float32)
    for start, dur, pitch in notes:
        y = render_note(rng, rng.choice(bank), pitch, dur, os.path.dirname(bank[0][0]))
        s = int(start * RATE)
        y = y[:max(0, track.size - s)]
        track[s:s + y.size] += y * rng.uniform(0.6, 1.0)
    return track[:length]


def pick_voice(rng, langs, variants, speakers):
    """(engine voice, sung high) of espeak-ng or, when `speakers` is given, sometimes one of
    its festival or flite speakers ({(engine, name): high})."""
    if speakers and rng.random() < 0.45:
        key = rng.choice(sorted(speakers))
        return key, speakers[key]
    lang, variant = rng.choice(langs), rng.choice(variants)
    female = (variant[:1] == "f" and variant[1:].isdigit()) or variant in FEMALE_VARIANTS
    return ("espeak", f"{lang}+{variant}"), female


def sung_espeak(rng, langs, variants, tmp, speakers=None, seconds=CLIP_SECONDS, broad=False,
                keep=None):
    """A sung stereo track. With `broad`, also formant shifts, harmony lines and doubling;
    `keep(t)` tells at which times the voice may sound: a note is sung only when it may at
    both its start and its end (the rest are rests)."""
    voice, female = pick_voice(rng, langs, variants, speakers)
    formant = rng.uniform(-3.0, 3.0) if broad and rng.random() < 0.5 else 0.0
    bank = syllable_bank(rng, voice, tmp, formant=formant)
    if len(bank) < 3:
        raise RuntimeError(f"voice {voice} gave no syllables")
    low, high = (55, 77) if female else (43, 66)
    shift = rng.randint(-3, 3)
    notes = random_melody(rng, low + shift, high + shift, seconds)
    if keep is not None:
        notes = [n for n in notes if keep(n[0]) and keep(n[0] + n[1])]
    length = int(seconds * RATE)
    track = sing(rng, bank, notes, length)
    if broad and rng.random() < 0.15:       # a harmony line on the same words' rhythm
        interval = rng.choice([-5, -4, -3, 3, 4, 7])
        track = track + rng.uniform(0.4, 0.8) * sing(rng, bank, [(a, b, p + interval) for a, b, p in notes], length)
    if broad and rng.random() < 0.2:        # the same take doubled: a little later, detuned
        delay = int(rng.uniform(0.012, 0.04) * RATE)
        factor = 2 ** (rng.uniform(-8, 8) / 1200)
        pos = np.clip(np.arange(length) * factor - delay, 0, length - 1)
        track = track + rng.uniform(0.5, 0.9) * np.interp(pos, np.arange(length), track).astype(np.float32)
    pan = rng.uniform(-0.25, 0.25)
    return np.stack([track * (1 - pan), track * (1 + pan)])


def sung_patch(rng, patches, tmp, font=SOUNDFONT):
    notes = random_melody(rng, 50, 76, CLIP_SECONDS)
    program = rng.choice(patches)
    events = [(s, d, p, rng.randint(70, 120)) for s, d, p in notes]
    if rng.random() < 0.4:     # a choir line in thirds or sixths
        interval = rng.choice([-3, -4, -8, -9, 3, 4])
        events += [(s, d, p + interval, v - 10) for s, d, p, v in events]
    audio = fluid_render(rng, melody_midi(events, program), tmp, gain=rng.uniform(0.4, 0.9), font=font)
    return fit_length(audio, CLIP)


def make_vocal(rng, langs, variants, patches, tmp, speakers=None, fonts=None):
    """A vocal clip; with `speakers` (festival and flite voices) and `fonts`, the broad recipe:
    those voices too, the choir patches of several fonts, formant shifts, harmony, doubling and
    stereo width."""
    broad = speakers is not None
    for _ in range(10):
        try:
            if rng.random() < (0.15 if broad else 0.2):
                audio = sung_patch(rng, patches, tmp, font=rng.choice(fonts) if fonts else SOUNDFONT)
            else:
                audio = sung_espeak(rng, langs, variants, tmp, speakers, broad=broad)
                if rng.random() < 0.15:      # a second voice a third above
                    audio = audio + 0.6 * sung_espeak(rng, langs, variants, tmp, speakers, broad=broad)
        except (subprocess.SubprocessError, RuntimeError, ValueError, OSError):
            continue
        if np.sqrt(np.mean(audio ** 2)) < 1e-4:
            continue
        audio = sox_effects(rng, audio, tmp, vocal=True)
        return stereo_width(rng, audio) if broad else audio
    raise RuntimeError("no vocal could be rendered")


# ---------------------------------------------------------------------------------------------
# held-out whole songs

def wad_midis(path):
    """The MIDI lumps of a Doom WAD file: [(name, bytes)]."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] not in (b"IWAD", b"PWAD"):
        return []
    count, table = struct.unpack("<ii", data[4:12])
    found = []
    for i in range(count):
        offset, size, name = struct.unpack("<ii8s", data[table + 16 * i:table + 16 * i + 16])
        if data[offset:offset + 4] == b"MThd":
            found.append((f"{os.path.basename(path)}:{name.rstrip(bytes(1)).decode(errors='replace')}",
                          data[offset:offset + size]))
    return found


def eval_midis():
    """The evaluation-only MIDI music: [(name, bytes)], in a stable order."""
    found = []
    for folder in EVAL_MIDI_DIRS:
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            if name.lower().endswith((".mid", ".midi")):
                with open(os.path.join(folder, name), "rb") as f:
                    found.append((name, f.read()))
    for wad in EVAL_WADS:
        if os.path.exists(wad):
            found += wad_midis(wad)
    return found


def make_song(rng, tmp):
    """A whole held-out song, 60 to 240 s, from the evaluation-only MIDI music on the held-out
    and evaluation-only sound fonts, sung by held-out voices with a sung-free intro, an
    instrumental break and an outro. Returns (accompaniment, vocal, name)."""
    midis = eval_midis()
    speakers = {("festival", k): v for k, v in FESTIVAL_HELD_OUT.items()}
    for _ in range(10):
        name, data = rng.choice(midis)
        font = rng.choice(HELD_OUT_FONTS + EVAL_ONLY_FONTS)
        try:
            audio = fluid_render(rng, remap_voice_programs(data), tmp, gain=rng.uniform(0.3, 0.8), font=font)
        except (subprocess.SubprocessError, ValueError, IndexError, OSError):
            continue
        active = np.nonzero(np.abs(audio).max(axis=0) > 1e-3)[0]
        if active.size == 0 or active[-1] - active[0] < 20 * RATE:
            continue
        audio = audio[:, active[0]:active[-1] + 1]
        n = int(rng.uniform(SONG_MIN, SONG_MAX) * RATE)
        while audio.shape[1] < n:            # short game loops play again
            audio = np.concatenate([audio, audio], axis=1)
        acc = audio[:, :n].copy()
        acc[:, -3 * RATE:] *= np.linspace(1, 0, 3 * RATE, dtype=np.float32)
        acc = stereo_width(rng, sox_effects(rng, acc, tmp, vocal=False, compress=True))
        seconds = n / RATE
        intro, outro = rng.uniform(6, 20), rng.uniform(8, 20)
        gap0 = rng.uniform(0.4, 0.6) * seconds
        gap1 = gap0 + rng.uniform(8, 20)

        def keep(t):
            return intro <= t <= seconds - outro and not gap0 <= t <= gap1
        try:
            voc = sung_espeak(rng, TEST_LANGS, TEST_VARIANTS, tmp, speakers, seconds=seconds,
                              broad=True, keep=keep)
        except (subprocess.SubprocessError, RuntimeError, ValueError, OSError):
            continue
        voc = stereo_width(rng, sox_effects(rng, voc, tmp, vocal=True))
        return acc, fit_length(voc, n), f"{name} on {os.path.basename(font)}"
    raise RuntimeError("no song could be rendered")


# ---------------------------------------------------------------------------------------------
# jobs

def save(path, audio):
    peak = float(np.max(np.abs(audio))) + 1e-9
    audio = audio / peak * 0.9
    with open(path + ".tmp", "wb") as f:      # renamed when whole: training may read the folder
        np.save(f, np.round(audio * 32767).astype(np.int16))
    os.replace(path + ".tmp", path)


def job(args):
    kind, index, out, src, seed, wide_from, broad_acc_from, broad_voc_from = args
    rng = random.Random(seed)
    tmp = tempfile.mkdtemp(prefix="sepgen")
    try:
        if kind == "songs":
            acc, voc, name = make_song(rng, tmp)
            folder = os.path.join(out, "songs")
            save(os.path.join(folder, f"acc_{index:05d}.npy"), acc)
            save(os.path.join(folder, f"voc_{index:05d}.npy"), voc)
            with open(os.path.join(folder, f"name_{index:05d}.txt"), "w") as f:
                f.write(name + "\n")
            return kind, index, None
        grooves = [(p, g) for p, g in list_grooves()]
        songs = list_midi_songs(src)
        test = kind.startswith("test")
        grooves = [(p, g) for p, g in grooves if held_out(p) == test]
        songs = [s for s in songs if held_out(s) == test]
        if kind.endswith("acc"):
            if not test and index >= broad_acc_from:
                audio = make_accompaniment(rng, (grooves, songs), tmp, fonts=TRAIN_FONTS, treat=True)
            else:
                audio = make_accompaniment(rng, (grooves, songs), tmp)
        elif not test and index >= broad_voc_from:
            speakers = {("festival", k): v for k, v in FESTIVAL_TRAIN.items()}
            speakers.update({("flite", k): v for k, v in FLITE_TRAIN.items()})
            audio = make_vocal(rng, TRAIN_LANGS + EXTRA_TRAIN_LANGS, TRAIN_VARIANTS + EXTRA_TRAIN_VARIANTS,
                               [52, 53, 54], tmp, speakers=speakers, fonts=TRAIN_FONTS)
        else:
            langs = TEST_LANGS if test else TRAIN_LANGS
            variants = TEST_VARIANTS if test else TRAIN_VARIANTS
            if not test and index >= wide_from:
                langs, variants = langs + EXTRA_TRAIN_LANGS, variants + EXTRA_TRAIN_VARIANTS
            patches = [52, 53]      # the sound font has one choir and one voice patch
            audio = make_vocal(rng, langs, variants, patches, tmp)
        folder = os.path.join(out, "test" if test else "train")
        save(os.path.join(folder, f"{kind.split('_')[-1]}_{index:05d}.npy"), audio)
        return kind, index, None
    except ToolTimedOut as e:  # not a fault of the clip: the run fails once the others are made
        return kind, index, f"timed out: {e}"
    except Exception as e:  # one failed clip must not stop the others
        return kind, index, repr(e)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--src", required=True, help="folder with the extracted MIDI data packages")
    ap.add_argument("--out", required=True)
    ap.add_argument("--train-acc", type=int, default=600)
    ap.add_argument("--train-voc", type=int, default=600)
    ap.add_argument("--test", type=int, default=24)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--voc-from", type=int, default=0,
                    help="index of the first training vocal to make, for a set grown in steps")
    ap.add_argument("--wide-from", type=int, default=2000,
                    help="index of the first training vocal that may use the extra voices")
    ap.add_argument("--acc-from", type=int, default=0,
                    help="index of the first training accompaniment to make")
    ap.add_argument("--broad-acc-from", type=int, default=2000,
                    help="index of the first training accompaniment of the broad recipe (more"
                         " sound fonts, compression, stereo width)")
    ap.add_argument("--broad-voc-from", type=int, default=9000,
                    help="index of the first training vocal of the broad recipe (festival and flite"
                         " voices, formant shifts, harmony, doubling, stereo width)")
    ap.add_argument("--songs", type=int, default=0,
                    help="held-out whole songs to make (songs/), from evaluation-only music,"
                         " sound fonts and voices")
    args = ap.parse_args()
    for sub in ("train", "test", "songs"):
        os.makedirs(os.path.join(args.out, sub), exist_ok=True)
    todo = []
    for kind, count in (("test_acc", args.test), ("test_voc", args.test), ("songs", args.songs),
                        ("train_acc", args.train_acc), ("train_voc", args.train_voc)):
        first = {"train_voc": args.voc_from, "train_acc": args.acc_from}.get(kind, 0)
        for i in range(first, count):
            folder = "train" if kind.startswith("train") else kind.split("_")[0]
            name = "voc" if kind == "songs" else kind.split("_")[-1]
            path = os.path.join(args.out, folder, f"{name}_{i:05d}.npy")
            if os.path.exists(path):
                continue
            seed = int(hashlib.sha1(f"{args.seed}:{kind}:{i}".encode()).hexdigest()[:12], 16)
            todo.append((kind, i, args.out, args.src, seed, args.wide_from, args.broad_acc_from,
                         args.broad_voc_from, (i - first) / max(count - first, 1)))
    # interleave kinds in proportion to their counts, so that a stopped run still leaves a
    # usable mixture of clips, the vocals of the extra voices among them
    todo.sort(key=lambda t: (t[0].startswith("train"), t[-1], t[0]))
    todo = [t[:-1] for t in todo]
    done = failed = timed_out = 0
    with ProcessPoolExecutor(max_workers=args.jobs) as pool:
        for kind, index, error in pool.map(job, todo, chunksize=1):
            done += 1
            if error:
                failed += 1
                timed_out += error.startswith("timed out")
                print(f"{kind} {index}: {error}", file=sys.stderr, flush=True)
            if done % 20 == 0 or done == len(todo):
                print(f"{done}/{len(todo)} clips ({failed} failed)", flush=True)
    if timed_out:
        # those clips are missing, not replaced: the same command again makes exactly them
        sys.exit(f"{timed_out} clips not made: a tool timed out on every try; run the same"
                 " command again to make them")


if __name__ == "__main__":
    main()
