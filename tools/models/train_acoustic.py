#!/usr/bin/python3
"""Training data and training of the CTC acoustic model (models/data/acoustic.onnx).

No Khmer speech is available, so the data is synthesized: espeak-ng speaks the pronunciations
that the aligner's own front end (tools/models/acoustic_tool words) gives the Khmer lines, through
phoneme input with the Thai and Vietnamese phoneme tables, and its phoneme events give the exact
time of every word. Half of the utterances are read as plain speech; the other half are made
song-like: one note per word, slow and stretched, pitch bends and vibrato, reverb, noise and a
little synthetic accompaniment. Evaluation sets use other voices, other lines and other seeds.

Subcommands (run with Debian's /usr/bin/python3; see tools/models/make_acoustic.sh):

  data  PRONS LINES OUT SPLIT SECONDS SEED [JOBS]
        PRONS: the output of `acoustic_tool words` on LINES (one line each). SPLIT is "train",
        "test" or "clip". Writes OUT/audio.npy (int16, all utterances end to end), OUT/index.json
        (per utterance: offset, length, token ids, word times, style) and, for test sets, the
        WAV, transcript and word times (seconds, start TAB end a line) of each utterance under
        OUT/wav/.
  voices PRONS LINES OUT SPLIT SECONDS SEED
        As data, spoken and sung by festival's and flite's voices instead, driven at phone level:
        our phonemes become the nearest phones of each voice's phone set (PHONESETS), the voice
        times the phones (long vowels lengthened), and the word times are the synthesizer's own
        segment times. SPLIT "train": the training voices; "test": the held-out voices, for the
        "other voices" figures of evaluate_acoustic.py.
  train DATA[,DATA...] OUT.onnx MINUTES [--start-from MODEL.onnx] [--lr PEAK] [--threads N] [--seed S]
        [--ema D] [--eq P]
        Trains for about MINUTES of wall time on the "train" sets and exports the network
        (N torch threads, 3 if not given; S seeds the weights, the batch order and the level
        augmentation, 1 if not given). With D (0 < D < 1) a running average of the weights,
        each step's weights taken in with the share 1 - D, is exported beside every snapshot
        (OUT.emaN) and at the end (OUT.ema). With P (0 < P <= 1) that share of the training
        rows first goes through a random equaliser (0, none, if not given).
  eval  MODEL TOOL FRONTEND_DIR TESTSET...
        Aligns each test set with the aligner (acoustic_tool align) and prints the errors of word
        starts and ends.

The phoneme symbols: VOCAB of the aligner; "." between syllables, "|" between words.
"""

import ctypes
import json
import math
import os
import random
import shutil
import subprocess
import sys
import time
import wave

import numpy as np

VOCAB = [".", "a", "c", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "r", "s", "t",
         "u", "w", "z", "ŋ", "ɑ", "ɓ", "ɔ", "ɗ", "ə", "ɛ", "ɨ", "ɲ", "ʔ", "|", "[UNK]", "[PAD]"]
SEP_ID = 31
BLANK_ID = 33
PHONE_ID = {s: i for i, s in enumerate(VOCAB[:31])}
RATE = 16000
HOP = 320
# The network's own level: every analysis window is scaled to this RMS before the features, and
# the log-mel floor sits at FLOOR. LOUD_*: the loudness feature's centre and scale.
LEVEL = 0.05
FLOOR = 1e-6
LOUD_MEAN = -8.0
LOUD_SCALE = 4.0
VOWELS = set("aeiouɑɔəɛɨ")

# Our phoneme letters as espeak-ng phoneme mnemonics. Neither table has ɑ: it is read as ɔ.
ESPEAK = {
    "th": {"ŋ": "N", "ɑ": "O", "ɓ": "b", "ɔ": "O", "ɗ": "d", "ə": "@", "ɛ": "E", "ɨ": "W", "ɲ": "n^", "ʔ": "?"},
    "vi": {"ŋ": "N", "ɑ": "O", "ɓ": "b", "ɔ": "O", "ɗ": "d_", "ə": "@", "ɛ": "E", "ɨ": "y", "ɲ": "n^", "ʔ": "?"},
}
TRAIN_VARIANTS = ["", "m1", "m2", "m3", "m4", "m6", "f1", "f2", "f4", "klatt", "klatt2", "klatt4",
                  "Andy", "Alicia", "Denis", "Gene", "Jacky", "Lee", "Mario", "Michael", "m5", "m8",
                  "Storm", "aunty", "belinda", "boris", "david", "edward", "grandma", "iven", "john",
                  "linda", "max", "norbert", "paul", "pedro", "quincy", "rob", "sandro", "shelby",
                  "steph", "travis", "victor", "zac", "anika", "benjamin", "caleb", "ed", "kaukovalta"]
TEST_VARIANTS = ["m7", "f3", "f5", "klatt3", "klatt6", "Annie", "Hugo", "antonio", "grandpa",
                 "robert", "steph2", "adam"]


# ---------------------------------------------------------------- espeak-ng through its library

class EspeakEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("unique_identifier", ctypes.c_uint), ("text_position", ctypes.c_int),
                ("length", ctypes.c_int), ("audio_position", ctypes.c_int), ("sample", ctypes.c_int),
                ("user_data", ctypes.c_void_p), ("id", ctypes.c_char * 8)]


EV_WORD, EV_PHONEME = 1, 7
SYNTH_CB = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ctypes.c_short), ctypes.c_int,
                            ctypes.POINTER(EspeakEvent))


class Espeak:
    """Synchronous synthesis with word and phoneme events (sample positions at the voice's rate)."""

    def __init__(self):
        self.lib = ctypes.CDLL("libespeak-ng.so.1")
        # AUDIO_OUTPUT_SYNCHRONOUS, default buffer, default data path, phoneme events.
        self.rate = self.lib.espeak_Initialize(2, 0, None, 1)
        if self.rate <= 0:
            raise RuntimeError("espeak-ng did not initialize")
        self._cb = SYNTH_CB(self._callback)
        self.lib.espeak_SetSynthCallback(self._cb)
        self.lib.espeak_SetParameter.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int]
        self._chunks, self._events = [], []

    def _callback(self, wav, n, events):
        if n > 0:
            self._chunks.append(np.ctypeslib.as_array(wav, (n,)).copy())
        i = 0
        while events[i].type != 0:
            e = events[i]
            name = e.id.decode("latin1") if e.type == EV_PHONEME else ""
            self._events.append((e.type, e.sample, name))
            i += 1
        return 0

    def voice(self, table, variant, rate, pitch, pitch_range):
        name = table + ("+" + variant if variant else "")
        if self.lib.espeak_SetVoiceByName(name.encode()) != 0:
            self.lib.espeak_SetVoiceByName(table.encode())
        self.lib.espeak_SetParameter(1, int(rate), 0)
        self.lib.espeak_SetParameter(3, int(pitch), 0)
        self.lib.espeak_SetParameter(4, int(pitch_range), 0)

    def say(self, words):
        """Speaks words (lists of mnemonics); returns float audio and [start, end] samples per word."""
        self._chunks, self._events = [], []
        text = " ".join("[[" + w + "]]" for w in words).encode()
        # espeakCHARS_UTF8 | espeakPHONEMES
        self.lib.espeak_Synth(text, len(text) + 1, 0, 0, 0, 0x101, None, None)
        self.lib.espeak_Synchronize()
        audio = np.concatenate(self._chunks).astype(np.float32) / 32768.0 if self._chunks else np.zeros(0, np.float32)
        spans, current = [], None
        for kind, sample, name in self._events:
            if kind == EV_WORD:
                current = [None, None]
                spans.append(current)
            elif kind == EV_PHONEME and current is not None:
                if name.startswith("_"):
                    if current[0] is not None and current[1] is None:
                        current[1] = sample
                else:
                    if current[0] is None:
                        current[0] = sample
                    current[1] = None
                    last = sample
        # A word whose last phoneme has no following event ends with the audio.
        for s in spans:
            if s[0] is not None and s[1] is None:
                s[1] = len(audio)
        if len(spans) != len(words) or any(s[0] is None for s in spans):
            return None, None
        # A word ends where the next one starts at the latest.
        for a, b in zip(spans, spans[1:]):
            a[1] = min(a[1], b[0])
        return audio, spans


def mnemonics(pron, table):
    """Our pronunciation as espeak-ng phoneme input: doubled vowels long, syllables joined."""
    out = []
    mapping = ESPEAK[table]
    for syllable in pron.split("."):
        i = 0
        while i < len(syllable):
            c = syllable[i]
            m = mapping.get(c, c)
            if c in VOWELS and i + 1 < len(syllable) and syllable[i + 1] == c:
                out.append(m + ":")
                i += 2
                continue
            out.append(m)
            i += 1
    return "".join(out)


def pron_ids(pron):
    return [PHONE_ID[c] for c in pron]


def token_ids(prons):
    ids = []
    for k, p in enumerate(prons):
        if k:
            ids.append(SEP_ID)
        ids.extend(pron_ids(p))
    return ids


# ---------------------------------------------------------------- signal helpers

def resample_to_16k(x, rate):
    from scipy.signal import resample_poly
    g = math.gcd(RATE, rate)
    return resample_poly(x, RATE // g, rate // g).astype(np.float32)


def room_response(rng, rt60, wet):
    n = int(RATE * min(rt60, 2.5))
    t = np.arange(n) / RATE
    ir = rng.standard_normal(n) * np.exp(-6.9 * t / rt60)
    ir[: int(0.005 * RATE)] *= np.linspace(0, 1, int(0.005 * RATE))
    ir *= wet / (np.sqrt(np.sum(ir ** 2)) + 1e-9)
    ir[0] = 1.0
    return ir.astype(np.float32)


def reverb(x, rng, rt60, wet):
    from scipy.signal import fftconvolve
    return fftconvolve(x, room_response(rng, rt60, wet))[: len(x)].astype(np.float32)


def coloured_noise(rng, n, slope):
    spectrum = np.fft.rfft(rng.standard_normal(n))
    f = np.maximum(np.arange(len(spectrum)), 1)
    spectrum /= f ** (slope / 2)
    y = np.fft.irfft(spectrum, n)
    return (y / (np.std(y) + 1e-9)).astype(np.float32)


def accompaniment(rng, n):
    """Chords, a bass line and a drum pattern, a crude stand-in for the backing that leaks into
    separated vocals."""
    t = np.arange(n) / RATE
    out = np.zeros(n, np.float32)
    bpm = rng.uniform(70, 150)
    beat = 60.0 / bpm
    root = rng.uniform(100, 220)
    pos = 0.0
    while pos < n / RATE:
        length = beat * rng.choice([2, 4, 8])
        a, b = int(pos * RATE), min(n, int((pos + length) * RATE))
        seg = t[a:b] - pos
        chord = root * 2 ** (rng.choice([0, 2, 4, 5, 7, 9]) / 12)
        env = np.exp(-seg * rng.uniform(0.3, 2.0))
        for interval in (0, 4 if rng.random() < 0.5 else 3, 7):
            f0 = chord * 2 ** (interval / 12)
            for h in range(1, 6):
                if f0 * h < 7000:
                    out[a:b] += env * np.sin(2 * np.pi * f0 * h * seg + rng.uniform(0, 6.3)) / (h * 1.5)
        out[a:b] += 1.5 * env * np.sin(2 * np.pi * chord / 2 * seg)
        pos += length
    kick = int(0.12 * RATE)
    kt = np.arange(kick) / RATE
    kick_wave = np.sin(2 * np.pi * (50 + 100 * np.exp(-kt * 30)) * kt) * np.exp(-kt * 25) * 3
    k = 0
    while k * beat < n / RATE:
        a = int(k * beat * RATE)
        if k % 2 == 0:
            m = min(kick, n - a)
            out[a:a + m] += kick_wave[:m]
        else:
            m = min(int(0.1 * RATE), n - a)
            out[a:a + m] += rng.standard_normal(m) * np.exp(-np.arange(m) / RATE * 35) * 1.2
        k += 1
    return (out / (np.std(out) + 1e-9)).astype(np.float32)


def time_warp(x, rng, vibrato_depth, vibrato_rate, bend_depth):
    """Resamples x at a varying speed (vibrato and slow pitch bends); returns the signal and a
    function mapping input times (samples) to output times."""
    n = len(x)
    t = np.arange(n) / RATE
    knots = np.linspace(0, t[-1] if n else 1, max(2, int(t[-1] / 0.7) + 2) if n else 2)
    bend = np.interp(t, knots, rng.uniform(-bend_depth, bend_depth, len(knots)))
    speed = 1.0 + vibrato_depth * np.sin(2 * np.pi * vibrato_rate * t + rng.uniform(0, 6.3)) + bend
    # Output sample k reads input position pos[k]; pos advances by speed.
    pos = np.concatenate([[0.0], np.cumsum(speed)])
    pos_in = pos[pos <= n - 1]
    y = np.interp(pos_in, np.arange(n), x).astype(np.float32)

    def mapping(sample):
        return float(np.interp(sample, pos_in, np.arange(len(pos_in))))
    return y, mapping


def sox(x, effects):
    cmd = ["sox", "-q", "-t", "raw", "-r", str(RATE), "-e", "floating-point", "-b", "32", "-c", "1", "-",
           "-t", "raw", "-r", str(RATE), "-e", "floating-point", "-b", "32", "-c", "1", "-"] + effects
    out = subprocess.run(cmd, input=x.astype(np.float32).tobytes(), capture_output=True, check=True).stdout
    return np.frombuffer(out, np.float32).copy()


# ---------------------------------------------------------------- festival and flite voices

# Our phonemes as the phones of each festival phone set (flite's voices use "radio"): a short
# vowel under its letter, a long one (doubled in our pronunciations) under the letter and ":".
# A phoneme the set lacks becomes its nearest phone, or two phones (ɲ as n and j), or none (ʔ).
_COMMON = {c: [c] for c in "fgklmnprst"}
PHONESETS = {
    "radio": dict(_COMMON, **{
        "a": ["ah"], "a:": ["aa"], "c": ["ch"], "e": ["eh"], "e:": ["ey"], "h": ["hh"], "i": ["ih"],
        "i:": ["iy"], "j": ["y"], "o": ["ow"], "o:": ["ow"], "u": ["uh"], "u:": ["uw"], "w": ["w"],
        "z": ["z"], "ŋ": ["ng"], "ɑ": ["aa"], "ɑ:": ["aa"], "ɓ": ["b"], "ɔ": ["ao"], "ɔ:": ["ao"],
        "ɗ": ["d"], "ə": ["ax"], "ə:": ["ah"], "ɛ": ["eh"], "ɛ:": ["ae"], "ɨ": ["uh"], "ɨ:": ["uw"],
        "ɲ": ["n", "y"], "ʔ": []}),
    "italian": dict(_COMMON, **{
        "a": ["a"], "a:": ["a1"], "c": ["tS"], "e": ["e"], "e:": ["e1"], "h": [], "i": ["i"],
        "i:": ["i1"], "j": ["j"], "o": ["o"], "o:": ["o1"], "u": ["u"], "u:": ["u1"], "w": ["w"],
        "z": ["z"], "ŋ": ["ng"], "ɑ": ["a"], "ɑ:": ["a1"], "ɓ": ["b"], "ɔ": ["O"], "ɔ:": ["O1"],
        "ɗ": ["d"], "ə": ["e"], "ə:": ["e1"], "ɛ": ["E"], "ɛ:": ["E1"], "ɨ": ["i"], "ɨ:": ["i1"],
        "ɲ": ["J"], "ʔ": []}),
    "czech": dict(_COMMON, **{
        "a": ["a"], "a:": ["a:"], "c": ["t~"], "e": ["e"], "e:": ["e:"], "h": ["h"], "i": ["i"],
        "i:": ["i:"], "j": ["j"], "o": ["o"], "o:": ["o:"], "u": ["u"], "u:": ["u:"], "w": ["u"],
        "z": ["z"], "ŋ": ["n*"], "ɑ": ["a"], "ɑ:": ["a:"], "ɓ": ["b"], "ɔ": ["o"], "ɔ:": ["o:"],
        "ɗ": ["d"], "ə": ["e"], "ə:": ["e:"], "ɛ": ["e"], "ɛ:": ["e:"], "ɨ": ["i"], "ɨ:": ["i:"],
        "ɲ": ["n~"], "ʔ": []}),
    "msu_ru": dict(_COMMON, **{
        "a": ["a"], "a:": ["aa"], "c": ["ch"], "e": ["e"], "e:": ["ee"], "h": ["h"], "i": ["i"],
        "i:": ["ii"], "j": ["j"], "o": ["oo"], "o:": ["oo"], "u": ["u"], "u:": ["uu"], "w": ["v"],
        "z": ["z"], "ŋ": ["n"], "ɑ": ["a"], "ɑ:": ["aa"], "ɓ": ["b"], "ɔ": ["oo"], "ɔ:": ["oo"],
        "ɗ": ["d"], "ə": ["a"], "ə:": ["aa"], "ɛ": ["e"], "ɛ:": ["ee"], "ɨ": ["y"], "ɨ:": ["yy"],
        "ɲ": ["nn"], "ʔ": []}),
    "finnish": dict(_COMMON, **{
        "a": ["a"], "a:": ["a:"], "c": ["t", "j"], "e": ["e"], "e:": ["e:"], "h": ["h"], "i": ["i"],
        "i:": ["i:"], "j": ["j"], "o": ["o"], "o:": ["o:"], "u": ["u"], "u:": ["u:"], "w": ["v"],
        "z": ["s"], "ŋ": ["N"], "ɑ": ["a"], "ɑ:": ["a:"], "ɓ": ["b"], "ɔ": ["o"], "ɔ:": ["o:"],
        "ɗ": ["d"], "ə": ["e"], "ə:": ["e:"], "ɛ": ["e"], "ɛ:": ["e:"], "ɨ": ["i"], "ɨ:": ["i:"],
        "ɲ": ["n", "j"], "ʔ": []}),
    "upc_catalan-central": dict(_COMMON, **{
        "a": ["a"], "a:": ["a1"], "c": ["t", "S"], "e": ["e"], "e:": ["e1"], "h": [], "i": ["i"],
        "i:": ["i1"], "j": ["j"], "o": ["o"], "o:": ["o1"], "u": ["u"], "u:": ["u1"], "w": ["w"],
        "z": ["z"], "ŋ": ["n"], "ɑ": ["a"], "ɑ:": ["a1"], "ɓ": ["b"], "ɔ": ["O"], "ɔ:": ["O1"],
        "ɗ": ["d"], "ə": ["ax"], "ə:": ["ax"], "ɛ": ["E"], "ɛ:": ["E1"], "ɨ": ["i"], "ɨ:": ["i1"],
        "ɲ": ["J"], "ʔ": []}),
}
# The phone set of each voice (separation_data.py lists which voices train and which are held out).
VOICE_PHONESET = {"kal_diphone": "radio", "ked_diphone": "radio", "cmu_us_slt_arctic_hts": "radio",
                  "lp_diphone": "italian", "pc_diphone": "italian", "czech_dita": "czech",
                  "czech_krb": "czech", "czech_machac": "czech", "msu_ru_nsh_clunits": "msu_ru",
                  "hy_fi_mv_diphone": "finnish", "suo_fi_lj_diphone": "finnish",
                  "upc_ca_ona_hts": "upc_catalan-central"}
# Held out of the "other voices" data for training besides separation_data's held-out ones.
EVAL_ONLY_VOICES = {"cmu_us_slt_arctic_hts", "suo_fi_lj_diphone"}


def voice_phones(pron, phoneset, long_factor):
    """Our pronunciation as syllables of the voice's phones, each phone with its duration factor
    (long vowels get `long_factor`); syllables left empty (a lone ʔ) are dropped."""
    table = PHONESETS[phoneset]
    out = []
    for syllable in pron.split("."):
        phones, i = [], 0
        while i < len(syllable):
            c = syllable[i]
            long = c in VOWELS and i + 1 < len(syllable) and syllable[i + 1] == c
            for ph in table[c + ":" if long else c]:
                phones.append((ph, long_factor if long else 1.0))
            i += 2 if long else 1
        if phones:
            out.append(phones)
    return out


def _word_name(k):
    """Lexicon names of an utterance's words: letters only, with a vowel."""
    s = ""
    while True:
        s = "bcdfghjklmnpqrstvwxz"[k % 20] + s
        k //= 20
        if not k:
            return "mla" + s + "o"


FESTIVAL_SAY = r"""
(define (mlq_lengthen utt factors)
  (let ((prev 0.0) (extra 0.0))
    (mapcar
     (lambda (s)
       (let ((dur (- (item.feat s 'end) prev)) (f 1.0))
         (set! prev (item.feat s 'end))
         (if (and factors (not (phone_is_silence (item.name s))))
             (begin (set! f (car factors)) (set! factors (cdr factors))))
         (set! extra (+ extra (* dur (- f 1.0))))
         (item.set_feat s 'end (+ prev extra))))
     (utt.relation.items utt 'Segment))))
(define (mlq_say tag text stretch factors out)
  (Parameter.set 'Duration_Stretch stretch)
  (set! utt (eval (list 'Utterance 'Text text)))
  (Initialize utt) (Text utt) (Token_POS utt) (Token utt) (POS utt) (Phrasify utt) (Word utt)
  (Pauses utt) (Intonation utt) (PostLex utt) (Duration utt)
  (mlq_lengthen utt factors)
  (Int_Targets utt) (Wave_Synth utt)
  (mapcar (lambda (w)
            (print (list tag (item.name w)
                         (item.feat w 'R:SylStructure.daughter1.daughter1.segment_start)
                         (item.feat w 'R:SylStructure.daughter1.daughter1.segment_end)
                         (item.feat w 'R:SylStructure.daughtern.daughtern.segment_end))))
          (utt.relation.items utt 'Word))
  (utt.save.wave utt out 'riff))
"""


def read_wav_any(path):
    """A 16-bit mono WAV file as floats and its rate."""
    with wave.open(path, "rb") as w:
        rate, n, ch = w.getframerate(), w.getnframes(), w.getnchannels()
        x = np.frombuffer(w.readframes(n), "<i2").astype(np.float32) / 32768.0
    return x.reshape(-1, ch).mean(axis=1), rate


def festival_say(voice, utterances, tmp):
    """Synthesizes utterances with one festival voice, at phone level: every word becomes a
    lexicon entry of the voice's phones, the voice's duration model times the phones, their
    durations are scaled by their factors, and the word times are the synthesizer's own (the
    segments under each word). utterances: [(words, stretch)], words as from voice_phones.
    Returns per utterance (audio at 16 kHz, [[start, end] samples] per word, the end of each
    word's first segment in samples) or None."""
    lines = ["(voice_%s)" % voice, FESTIVAL_SAY]
    names, count = [], 0
    for u, (words, stretch) in enumerate(utterances):
        own = []
        for syllables in words:
            name = _word_name(count)
            count += 1
            own.append(name)
            entry = " ".join("((%s) %d)" % (" ".join(p for p, _ in syl), 1 if j == len(syllables) - 1 else 0)
                             for j, syl in enumerate(syllables))
            lines.append('(lex.add.entry \'("%s" nil (%s)))' % (name, entry))
        names.append(own)
        factors = " ".join("%.3f" % f for syllables in words for syl in syllables for _, f in syl)
        lines.append('(mlq_say "U%d" "%s" %.3f \'(%s) "%s")' % (
            u, " ".join(own), stretch, factors, os.path.join(tmp, "u%d.wav" % u)))
    script = os.path.join(tmp, "say.scm")
    with open(script, "w") as f:
        f.write("\n".join(lines) + "\n")
    out = subprocess.run(["festival", "-b", script], capture_output=True, timeout=300).stdout.decode("utf-8", "replace")
    said = {}
    for line in out.splitlines():
        parts = line.strip("()").replace('"', "").split()
        if len(parts) == 5 and parts[0].startswith("U"):
            try:
                said.setdefault(int(parts[0][1:]), []).append(
                    (parts[1], float(parts[2]), float(parts[4]), float(parts[3])))
            except ValueError:
                continue
    results = []
    for u, own in enumerate(names):
        path = os.path.join(tmp, "u%d.wav" % u)
        got = said.get(u, [])
        if [w for w, _, _, _ in got] != own or not os.path.exists(path):
            results.append(None)
            continue
        x, rate = read_wav_any(path)
        os.remove(path)
        spans = [[a * RATE, b * RATE] for _, a, b, _ in got]
        if any(b - a < 0.03 * RATE for a, b in spans):
            results.append(None)
            continue
        results.append((resample_to_16k(x, rate) if rate != RATE else x, spans, [f * RATE for _, _, _, f in got]))
    return results


class Flite:
    """flite's voices through its library, from phones: the voice's duration model times them
    and the segments' ends are the word times."""

    class Wave(ctypes.Structure):
        _fields_ = [("type", ctypes.c_char_p), ("sample_rate", ctypes.c_int), ("num_samples", ctypes.c_int),
                    ("num_channels", ctypes.c_int), ("samples", ctypes.POINTER(ctypes.c_short))]

    def __init__(self):
        self.lib = ctypes.CDLL("libflite.so.1")
        self.lib.flite_init()
        for name, res in (("flite_synth_phones", ctypes.c_void_p), ("utt_relation", ctypes.c_void_p),
                          ("relation_head", ctypes.c_void_p), ("item_next", ctypes.c_void_p),
                          ("item_feat_float", ctypes.c_float), ("item_feat_string", ctypes.c_char_p),
                          ("utt_wave", ctypes.POINTER(Flite.Wave))):
            getattr(self.lib, name).restype = res
        for name in ("utt_relation", "relation_head", "item_next", "item_feat_float", "item_feat_string",
                     "utt_wave", "delete_utterance", "flite_synth_phones", "flite_feat_set_float"):
            getattr(self.lib, name).argtypes = None
        self.lib.flite_feat_set_float.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_float]
        self.voices, self.libs = {}, []

    def voice(self, name):
        if name not in self.voices:
            lib = ctypes.CDLL("libflite_cmu_us_%s.so.1" % name)
            register = getattr(lib, "register_cmu_us_%s" % name)
            register.restype = ctypes.c_void_p
            self.libs.append(lib)
            self.voices[name] = register(None)
        return self.voices[name]

    def say(self, name, words, stretch):
        """words as from voice_phones ("radio"); returns (audio at 16 kHz, [[start, end] samples],
        the end of each word's first segment in samples)."""
        v = self.voice(name)
        features = ctypes.cast(v, ctypes.POINTER(ctypes.c_void_p))[1]
        self.lib.flite_feat_set_float(ctypes.c_void_p(features), b"duration_stretch", ctypes.c_float(stretch))
        phones = [p for syllables in words for syl in syllables for p, _ in syl]
        text = ("pau " + " ".join(phones) + " pau").encode()
        utt = self.lib.flite_synth_phones(ctypes.c_char_p(text), ctypes.c_void_p(v))
        if not utt:
            return None
        try:
            segs = []
            item = self.lib.relation_head(ctypes.c_void_p(self.lib.utt_relation(ctypes.c_void_p(utt), b"Segment")))
            while item:
                segs.append((self.lib.item_feat_string(ctypes.c_void_p(item), b"name").decode(),
                             self.lib.item_feat_float(ctypes.c_void_p(item), b"end")))
                item = self.lib.item_next(ctypes.c_void_p(item))
            w = self.lib.utt_wave(ctypes.c_void_p(utt)).contents
            x = np.ctypeslib.as_array(w.samples, (w.num_samples * w.num_channels,)).astype(np.float32) / 32768.0
            rate = w.sample_rate
        finally:
            self.lib.delete_utterance(ctypes.c_void_p(utt))
        names = [n for n, _ in segs]
        if names[1:-1] != phones:
            return None
        ends = [e for _, e in segs]
        spans, firsts, k = [], [], 1
        for syllables in words:
            n = sum(len(syl) for syl in syllables)
            spans.append([ends[k - 1] * RATE, ends[k + n - 1] * RATE])
            firsts.append(ends[k] * RATE)
            k += n
        return (resample_to_16k(x, rate) if rate != RATE else x), spans, firsts


def high_pass(x):
    """The festival voices leave a DC offset in their pauses: a 40-Hz high-pass takes it away."""
    from scipy.signal import butter, sosfilt
    return sosfilt(butter(2, 40, "highpass", fs=RATE, output="sos"), x).astype(np.float32)


STOPS = set("ptkcɓɗ")


def stop_starts(x, spans, firsts, prons):
    """espeak-ng's word events put a word that begins with a stop at the stop's burst (the
    closure goes with what comes before it), and so do all the other data and the held-out sets;
    festival and flite start such a word at the closure, 40 to 70 ms earlier. Here it starts at
    the burst: the first 2.5-ms frame, after the quietest one of the word's first segment, that
    is 15 dB above it (none found: the word keeps its start). A word before it that ended where
    it started ends at the burst too. spans are changed in place and returned."""
    for k, p in enumerate(prons):
        if not p or p[0] not in STOPS:
            continue
        a, b = int(spans[k][0]), int(min(firsts[k], spans[k][1]))
        if b - a < 160:
            continue
        frames = (min(len(x), b + 160) - a) // 40
        if frames < 4:
            continue
        e = 20 * np.log10(np.sqrt(np.mean(x[a: a + frames * 40].reshape(frames, 40) ** 2, axis=1)) + 1e-9)
        quiet = int(np.argmin(e[: (b - a) // 40]))
        up = np.nonzero(e[quiet:] > e[quiet] + 15)[0]
        if not len(up):
            continue
        start = a + (quiet + int(up[0])) * 40
        if start >= spans[k][1] - 160:
            continue
        if k and abs(spans[k - 1][1] - spans[k][0]) < 1:
            spans[k - 1][1] = start
        spans[k][0] = start
    return spans


class OtherVoices:
    """festival's and flite's voices for the "voices" data. Training uses the training voices of
    separation_data.py less the evaluation-only ones; the test split its held-out voices (the
    evaluation-only festival voices and a training-side voice no training uses). flite's slt is
    the speaker of the held-out festival voice and is in neither list."""

    def __init__(self, split):
        import separation_data as sd
        if split == "train":
            festival = [v for v in sd.FESTIVAL_TRAIN if v not in EVAL_ONLY_VOICES]
            flite = list(sd.FLITE_TRAIN)
        else:
            festival, flite = list(sd.FESTIVAL_HELD_OUT), []
        self.voices = ["festival:" + v for v in festival if v in VOICE_PHONESET] + ["flite:" + v for v in flite]
        self.flite = Flite() if flite else None
        import tempfile
        self.tmp = tempfile.mkdtemp(prefix="mlq-voices")

    def pick(self, rng):
        return rng.choice(self.voices)

    def _say(self, voice, utterances, prons):
        """Each utterance's audio (high-passed) and word times, a word that begins with a stop
        starting at its burst (stop_starts); prons: the words of each utterance."""
        engine, name = voice.split(":")
        if engine == "festival":
            made = festival_say(name, utterances, self.tmp)
        else:
            made = [self.flite.say(name, words, stretch) for words, stretch in utterances]
        out = []
        for m, p in zip(made, prons):
            if m is None:
                out.append(None)
                continue
            x = high_pass(m[0])
            out.append((x, stop_starts(x, m[1], m[2], p)))
        return out

    def _words(self, voice, prons, long_factor):
        engine, name = voice.split(":")
        phoneset = VOICE_PHONESET[name] if engine == "festival" else "radio"
        words = [voice_phones(p, phoneset, long_factor) for p in prons]
        return None if any(not w for w in words) else words

    def plain(self, voice, rng, prons):
        words = self._words(voice, prons, rng.uniform(1.3, 2.0))
        if words is None:
            return None
        made = self._say(voice, [(words, rng.uniform(0.8, 1.4))], [prons])[0]
        if made is None:
            return None
        x, spans = made
        if rng.random() < 0.3:
            x = reverb(x, rng, rng.uniform(0.1, 0.5), rng.uniform(0.05, 0.3))
        return x, spans

    def sung(self, voice, rng, prons, line_ends):
        """Every word said alone, at its own pitch (a walk in semitones), then make_sung's notes."""
        words = self._words(voice, prons, rng.uniform(1.3, 2.0))
        if words is None:
            return None
        stretch = rng.uniform(1.0, 1.6)
        made = self._say(voice, [([w], stretch * rng.uniform(0.85, 1.15)) for w in words], [[p] for p in prons])
        if any(m is None for m in made):
            return None
        pieces, semitones = [], 0
        for x, spans in made:
            x = x[int(spans[0][0]): int(spans[0][1])]
            semitones = int(np.clip(semitones + rng.choice([-7, -5, -3, -2, 0, 0, 2, 3, 5, 7]), -7, 9))
            if semitones and len(x) >= 320:
                x = sox(x, ["pitch", str(100 * semitones)])
            pieces.append(x)
        pieces.reverse()
        return sing_words(rng, prons, line_ends, lambda p: pieces.pop())


# ---------------------------------------------------------------- utterances

def make_plain(es, rng, prons, table, variant):
    es.voice(table, variant, rng.uniform(120, 250), rng.uniform(20, 80), rng.uniform(20, 100))
    audio, spans = es.say([mnemonics(p, table) for p in prons])
    if audio is None:
        return None
    x = resample_to_16k(audio, es.rate)
    scale = RATE / es.rate
    words = [[a * scale, b * scale] for a, b in spans]
    if rng.random() < 0.3:
        x = reverb(x, rng, rng.uniform(0.1, 0.5), rng.uniform(0.05, 0.3))
    return x, words


def make_sung(es, rng, prons, line_ends, table, variant):
    """One note per word: each word spoken alone at its own pitch and speed, joined legato or
    with rests, longer ones at line ends."""
    base = rng.uniform(15, 75)
    rate = rng.uniform(80, 170)
    pitch = [base]

    def word(p):
        pitch[0] = float(np.clip(pitch[0] + rng.choice([-12, -7, -5, -3, 0, 0, 3, 5, 7, 12]), 0, 99))
        es.voice(table, variant, rate * rng.uniform(0.85, 1.15), pitch[0], rng.uniform(0, 40))
        audio, spans = es.say([mnemonics(p, table)])
        if audio is None:
            return None
        x = resample_to_16k(audio, es.rate)
        scale = RATE / es.rate
        return x[int(spans[0][0] * scale): int(spans[0][1] * scale)]
    return sing_words(rng, prons, line_ends, word)


def sing_words(rng, prons, line_ends, word):
    """The song-like voice of make_sung from single words: word(pron) gives one word sung alone
    (16 kHz, cut at the word's edges) or None. Joined legato or with rests, longer ones at line
    ends, then slowed down, shifted, bent, with reverb and a little backing."""
    pieces, words, cursor = [], [], 0
    for k, p in enumerate(prons):
        x = word(p)
        if x is None:
            return None
        if len(x) < 320:
            return None
        x = x.copy()
        fade = min(160, len(x) // 4)
        x[:fade] *= np.linspace(0, 1, fade)
        x[-fade:] *= np.linspace(1, 0, fade)
        if k in line_ends:
            gap = rng.uniform(0.3, 1.8)
        else:
            gap = 0.0 if rng.random() < 0.5 else rng.uniform(0.02, 0.3)
        words.append([cursor, cursor + len(x)])
        pieces.append(x)
        pieces.append(np.zeros(int(gap * RATE), np.float32))
        cursor += len(x) + int(gap * RATE)
    x = np.concatenate(pieces[:-1])
    # Sustained notes: a slower tempo keeps the pitch; word times scale with the length.
    tempo = rng.uniform(0.55, 1.0)
    shift = int(rng.uniform(-300, 300))
    y = sox(x, ["tempo", "-s", "%.3f" % tempo, "pitch", str(shift)])
    factor = len(y) / max(1, len(x))
    words = [[a * factor, b * factor] for a, b in words]
    y, warp = time_warp(y, rng, rng.uniform(0.005, 0.03), rng.uniform(4.5, 7.0), rng.uniform(0.0, 0.05))
    words = [[warp(a), warp(b)] for a, b in words]
    y = reverb(y, rng, rng.uniform(0.3, 2.0), rng.uniform(0.2, 0.8))
    if rng.random() < 0.7:
        y = y + accompaniment(rng, len(y)) * np.std(y) * 10 ** (-rng.uniform(8, 25) / 20)
    return y, words


def finish(x, words, rng):
    """Short silences at both ends, noise, level."""
    lead, tail = int(rng.uniform(0.02, 0.15) * RATE), int(rng.uniform(0.05, 0.2) * RATE)
    x = np.concatenate([np.zeros(lead, np.float32), x, np.zeros(tail, np.float32)])
    words = [[a + lead, b + lead] for a, b in words]
    level = np.std(x) + 1e-9
    snr = rng.uniform(15, 50)
    x = x + coloured_noise(rng, len(x), rng.uniform(0, 2)) * level * 10 ** (-snr / 20)
    x = x / (np.max(np.abs(x)) + 1e-9) * rng.uniform(0.1, 0.95)
    return x, words


def line_prons(chosen):
    """The pronunciations of the chosen lines in one list, and the positions of each line's last word."""
    prons = [p for _, ps in chosen for p in ps]
    ends, k = set(), 0
    for _, ps in chosen:
        k += len(ps)
        ends.add(k - 1)
    return prons, ends


def choose_lines(rng, lines, min_words, max_words):
    """Consecutive corpus lines until the utterance has enough words."""
    i = rng.randrange(len(lines))
    chosen, count = [], 0
    while i < len(lines) and count < min_words:
        text, prons = lines[i]
        if count + len(prons) > max_words and chosen:
            break
        chosen.append((text, prons))
        count += len(prons)
        i += 1
    return chosen


def write_wav(path, x):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes((np.clip(x, -1, 1) * 32767).astype("<i2").tobytes())


def cmd_data(prons_path, lines_path, out, split, seconds, seed, kind="espeak"):
    """kind "espeak": espeak-ng's voices; "voices": festival's and flite's (other_voices)."""
    rng = random.Random(seed)
    nrng = np.random.default_rng(seed)
    es = Espeak() if kind == "espeak" else None
    others = OtherVoices(split) if kind == "voices" else None
    lines = []
    with open(prons_path, encoding="utf-8") as pf, open(lines_path, encoding="utf-8") as lf:
        for text, pron in zip(lf, pf):
            prons = pron.split()
            if not prons or len(prons) > 30 or any(c not in PHONE_ID or c == "|" for p in prons for c in p):
                continue
            # Lines whose hash ends in 0 are kept for testing.
            held_out = hash_line(text) % 10 == 0
            if held_out == (split != "train"):
                lines.append((text.rstrip("\n"), prons))
    variants = TRAIN_VARIANTS if split == "train" else TEST_VARIANTS
    os.makedirs(out, exist_ok=True)
    if split != "train":
        os.makedirs(os.path.join(out, "wav"), exist_ok=True)
    audio, index, total = [], [], 0
    start = time.time()
    while total < seconds * RATE:
        style = "sung" if rng.random() < 0.5 else "plain"
        if split == "clip":
            style = "plain"
        if others is None:
            table = "th" if rng.random() < 0.6 else "vi"
            variant = rng.choice(variants)
            voice = table + "+" + variant
        else:
            voice = others.pick(rng)
        chosen = choose_lines(rng, lines, rng.randint(3, 12) if split != "clip" else 4,
                              25 if split != "clip" else 6)
        prons, ends = line_prons(chosen)
        try:
            if others is not None:
                made = (others.plain(voice, nrng, prons) if style == "plain"
                        else others.sung(voice, nrng, prons, ends))
            else:
                made = (make_plain(es, nrng, prons, table, variant) if style == "plain"
                        else make_sung(es, nrng, prons, ends, table, variant))
        except (subprocess.CalledProcessError, subprocess.TimeoutExpired, ValueError):
            made = None
        if made is None:
            continue
        x, words = finish(made[0], made[1], nrng)
        if len(x) > 28 * RATE or len(x) // HOP < 2 * len(token_ids(prons)):
            continue
        entry = {"offset": total, "length": len(x), "tokens": token_ids(prons), "style": style,
                 "voice": voice, "words": [[a / RATE, b / RATE] for a, b in words]}
        if split != "train":
            name = os.path.join(out, "wav", "%05d" % len(index))
            write_wav(name + ".wav", x)
            with open(name + ".txt", "w", encoding="utf-8") as f:
                f.write("\n".join(t for t, _ in chosen) + "\n")
            with open(name + ".times", "w", encoding="utf-8") as f:
                f.write("".join("%.3f\t%.3f\n" % (a / RATE, b / RATE) for a, b in words))
            entry["wav"] = name + ".wav"
        audio.append((np.clip(x, -1, 1) * 32767).astype(np.int16))
        index.append(entry)
        total += len(x)
        if len(index) % 200 == 0:
            print("%d utterances, %.1f min, %.0f s" % (len(index), total / RATE / 60, time.time() - start), flush=True)
    np.save(os.path.join(out, "audio.npy"), np.concatenate(audio))
    with open(os.path.join(out, "index.json"), "w", encoding="utf-8") as f:
        json.dump(index, f)
    print("%s: %d utterances, %.1f min" % (out, len(index), total / RATE / 60), flush=True)


def hash_line(text):
    h = 2166136261
    for b in text.encode():
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return h


# ---------------------------------------------------------------- the network

def build_network(torch):
    nn = torch.nn

    def normalize_window(x, lengths=None):
        """Each row (one analysis window) to a fixed level: scaled by its peak first (so that no
        square overflows), its mean removed (a DC offset), then scaled to an RMS of LEVEL. Rows
        of a padded batch are measured on their first `lengths` samples; padding stays zero.
        Exactly scale invariant above a peak of 1e-20, zero for a silent row."""
        if lengths is None:
            mask = torch.ones_like(x)
        else:
            mask = (torch.arange(x.shape[1])[None, :] < lengths[:, None]).to(x.dtype)
        count = mask.sum(dim=1, keepdim=True).clamp(min=1.0)
        peak = torch.amax(torch.abs(x), dim=1, keepdim=True)
        x = x / torch.clamp(peak, min=1e-20)
        x = (x - (x * mask).sum(dim=1, keepdim=True) / count) * mask
        rms = torch.sqrt((x * x).sum(dim=1, keepdim=True) / count)
        return x * (LEVEL / (rms + 1e-6))

    class SafeLayerNorm(nn.Module):
        """LayerNorm over the last axis of rows centred first. ONNX Runtime's LayerNormalization
        kernel takes the variance as E[x^2] - E[x]^2, which goes negative on a near-constant row
        with a large mean (a frame of near-silence: every log-mel band near the floor) and whose
        square root is then not a number; on a centred row E[x]^2 is only rounding, far below
        E[x^2] and the epsilon. Same parameters as nn.LayerNorm."""

        def __init__(self, n, eps=1e-5):
            super().__init__()
            self.weight = nn.Parameter(torch.ones(n))
            self.bias = nn.Parameter(torch.zeros(n))
            self.n, self.eps = n, eps

        def forward(self, x):
            d = x - x.mean(dim=-1, keepdim=True)
            return torch.nn.functional.layer_norm(d, (self.n,), self.weight, self.bias, self.eps)

    class Features(nn.Module):
        """Log-mel energies every 10 ms (25 ms Hann window), as fixed convolutions."""

        def __init__(self, n_mels=80):
            super().__init__()
            n_fft, win = 512, 400
            k = np.arange(win)
            window = 0.5 - 0.5 * np.cos(2 * np.pi * k / win)
            freqs = np.arange(n_fft // 2 + 1)
            basis = np.concatenate([np.cos(2 * np.pi * np.outer(freqs, k) / n_fft),
                                    -np.sin(2 * np.pi * np.outer(freqs, k) / n_fft)]) * window
            self.register_buffer("basis", torch.tensor(basis[:, None, :], dtype=torch.float32))
            mel = lambda f: 2595 * np.log10(1 + f / 700)
            edges = 700 * (10 ** (np.linspace(mel(40), mel(7600), n_mels + 2) / 2595) - 1)
            bins = freqs * RATE / n_fft
            fb = np.zeros((n_mels, len(freqs)))
            for m in range(n_mels):
                lo, mid, hi = edges[m], edges[m + 1], edges[m + 2]
                fb[m] = np.maximum(0, np.minimum((bins - lo) / (mid - lo), (hi - bins) / (hi - mid)))
            self.register_buffer("fb", torch.tensor(fb, dtype=torch.float32))
            self.half = n_fft // 2 + 1

        def forward(self, x):  # [B, N] -> [B, n_mels, floor(N / 160)]
            x = torch.nn.functional.pad(x[:, None, :], (120, 120))
            spec = torch.nn.functional.conv1d(x, self.basis, stride=160)
            power = spec[:, : self.half] ** 2 + spec[:, self.half:] ** 2
            return torch.log(torch.matmul(self.fb, power) + FLOOR)

    class Block(nn.Module):
        def __init__(self, c, dilation, dropout):
            super().__init__()
            self.conv = nn.Conv1d(c, c, 5, padding=2 * dilation, dilation=dilation)
            self.norm = SafeLayerNorm(c)
            self.drop = nn.Dropout(dropout)

        def forward(self, x):  # [B, C, T]
            y = torch.nn.functional.gelu(self.conv(x))
            y = self.norm(y.transpose(1, 2)).transpose(1, 2)
            return x + self.drop(y)

    class Net(nn.Module):
        """Scores of the 34 symbols every 20 ms. The features: the 80 log-mel bands normalized per
        frame, and the frame's loudness (mean log-mel energy) against the window's level, which
        the per-frame normalization would otherwise hide (bleed under a voice is quiet)."""

        def __init__(self, c=256, dilations=(1, 2, 4, 1, 2, 4), dropout=0.1):
            super().__init__()
            self.features = Features()
            self.inorm = SafeLayerNorm(80)
            self.sub = nn.Conv1d(81, c, 5, stride=2, padding=2)
            self.norm = SafeLayerNorm(c)
            self.blocks = nn.ModuleList(Block(c, d, dropout) for d in dilations)
            self.out = nn.Linear(c, len(VOCAB))

        def forward(self, x, lengths=None):  # [B, N] -> [B, ceil(floor(N / 160) / 2), 34] scores
            f = self.features(normalize_window(x, lengths))
            loud = (f.mean(dim=1, keepdim=True) - LOUD_MEAN) / LOUD_SCALE
            f = self.inorm(f.transpose(1, 2)).transpose(1, 2)
            h = torch.nn.functional.gelu(self.sub(torch.cat([f, loud], dim=1)))
            h = self.norm(h.transpose(1, 2)).transpose(1, 2)
            for b in self.blocks:
                h = b(h)
            return self.out(h.transpose(1, 2))

    return Net


def load_onnx_weights(torch, net, path):
    """Starts `net` from an exported model: every initializer whose name and shape match, the
    input convolution's loudness channel (absent before) at zero; returns the names taken."""
    import onnx
    from onnx import numpy_helper
    model = onnx.load(path)
    found = {i.name: numpy_helper.to_array(i) for i in model.graph.initializer}
    state = net.state_dict()
    taken = []
    for name, value in found.items():
        if name in state and tuple(state[name].shape) == value.shape:
            state[name] = torch.from_numpy(value.copy())
            taken.append(name)
    # The output layer's weight is stored transposed under a generated name.
    out_w = [v for n, v in found.items() if n.startswith("onnx::MatMul") and v.shape == (state["out.weight"].shape[1], state["out.weight"].shape[0])]
    if len(out_w) == 1:
        state["out.weight"] = torch.from_numpy(out_w[0].T.copy())
        taken.append("out.weight")
    sub = found.get("sub.weight")
    if sub is not None and sub.shape[1] == state["sub.weight"].shape[1] - 1:
        w = torch.zeros_like(state["sub.weight"])
        w[:, : sub.shape[1]] = torch.from_numpy(sub)
        state["sub.weight"] = w
        taken.append("sub.weight")
    net.load_state_dict(state)
    return taken


def frames_of(n):
    return (n // 160 + 1) // 2


def frame_targets(entry, frames):
    """Per frame: 1 inside a word, 2 between words, 3 before the first and after the last word,
    4 inside a long pause between words (blank or separator), 0 where unknown (the frames on a
    boundary)."""
    t = np.zeros(frames, np.int64)
    centers = (np.arange(frames) * HOP + HOP / 2) / RATE
    words = entry["words"]
    t[centers < words[0][0] - 0.01] = 3
    t[centers > words[-1][1] + 0.01] = 3
    for a, b in words:
        t[(centers > a + 0.01) & (centers < b - 0.01)] = 1
    for (_, b), (a, _) in zip(words, words[1:]):
        t[(centers > b + 0.01) & (centers < a - 0.01)] = 2
        if a - b > 0.6:
            t[(centers > b + 0.2) & (centers < a - 0.2)] = 4
    return t


def recolour(y, rng):
    """y through a random equaliser: a tilt of up to 1 dB an octave either way about 1 kHz and one
    to three bells of -10 to +10 dB, 0.3 to 2 octaves wide, centred 150 Hz to 6 kHz (another
    singer's timbre, another microphone or room, what another separation leaves of the voice)."""
    # Zero-phase, so that no sound moves away from its labels; the row is padded so that what
    # rings before its first sample or after its last is cut off instead of wrapping round.
    from scipy.fft import next_fast_len
    pad = RATE // 4
    n = next_fast_len(len(y) + 2 * pad, real=True)
    f = np.fft.rfftfreq(n, 1.0 / RATE)
    octaves = np.log2(np.maximum(f, 50.0) / 1000.0)
    db = rng.uniform(-1, 1) * np.clip(octaves, -3.3, 3.0)
    for _ in range(rng.randint(1, 3)):
        centre = rng.uniform(math.log2(0.15), math.log2(6.0))
        width = rng.uniform(0.3, 2.0) / 2
        db += rng.uniform(-10, 10) * np.exp(-0.5 * ((octaves - centre) / width) ** 2)
    return np.fft.irfft(np.fft.rfft(np.pad(y, (pad, n - len(y) - pad))) * 10 ** (db / 20), n)[pad: pad + len(y)]


def augment(x, n, rng, eq=0.0):
    """One training row as the aligner may get it: any level from a peak of -45 dBFS to 0 dBFS,
    now and then a DC offset, int16 rounding without dither, stretches of exact silence or of a
    constant value where no word is; with probability `eq` first through a random equaliser."""
    y = x[:n].astype(np.float64)
    if eq > 0 and rng.random() < eq:
        y = recolour(y, rng)
    peak = np.max(np.abs(y)) + 1e-12
    db = rng.uniform(-45, 0) if rng.random() < 0.8 else rng.choice([-45.0, -40.0, 0.0])
    y *= 10 ** (db / 20) / peak
    if rng.random() < 0.2:
        y += rng.uniform(-0.2, 0.2) * 10 ** (db / 20)
    if rng.random() < 0.15:
        a = rng.randrange(n)
        m = min(n - a, int(rng.uniform(0.1, 1.5) * RATE))
        y[a: a + m] = 0.0 if rng.random() < 0.5 else y[a]
    if rng.random() < 0.5:
        y = np.round(np.clip(y, -1, 1) * 32767) / 32768.0
    x[:n] = y.astype(np.float32)


def sets_stamp(folders):
    """When each set was last written; None for a set not written yet (a song set still being
    made), which training takes in once it appears."""
    path = [os.path.join(f, "index.json") for f in folders]
    return [os.path.getmtime(p) if os.path.exists(p) else None for p in path]


def load_sets(folders):
    """The utterances of the data folders written so far and the folders' stamp. Each set's
    audio stays memory-mapped (an entry's "set" names its array), so trainers side by side share
    one copy of the sets in the page cache instead of holding one each."""
    stamp = sets_stamp(folders)
    audio, index = [], []
    for folder, when in zip(folders, stamp):
        if when is None:
            continue
        audio.append(np.load(os.path.join(folder, "audio.npy"), mmap_mode="r"))
        with open(os.path.join(folder, "index.json"), encoding="utf-8") as f:
            for e in json.load(f):
                e["set"] = len(audio) - 1
                index.append(e)
    print("training on %d utterances, %.1f hours" % (len(index), sum(len(a) for a in audio) / RATE / 3600), flush=True)
    return audio, index, stamp


def make_batches(index):
    """Utterances of similar length together, at most 160 s of padded audio a batch."""
    order = sorted(range(len(index)), key=lambda i: index[i]["length"])
    batches, cur = [], []
    budget = 160 * RATE
    for i in order:
        n = index[i]["length"]
        if cur and n * (len(cur) + 1) > budget:
            batches.append(cur)
            cur = []
        cur.append(i)
    if cur:
        batches.append(cur)
    return batches


def cmd_train(data, out_path, minutes, start_from=None, peak_lr=2e-3, threads=3, seed=1, ema_decay=0.0, eq=0.0):
    import copy
    import torch
    torch.set_num_threads(threads)
    # Debian's torch 1.13 computes wrong weight gradients of the dilated convolutions through
    # oneDNN (from 1e17 to inf, differing run to run); the native kernels are exact.
    torch.backends.mkldnn.enabled = False
    # Started from trained weights, the backward pass makes gradients small enough to be
    # subnormal floats, which the CPU handles three times slower; they are taken as zero.
    torch.set_flush_denormal(True)
    torch.manual_seed(seed)
    folders = [f for f in data.split(",") if f]
    audio, index, stamp = load_sets(folders)
    Net = build_network(torch)
    net = Net()
    if start_from:
        taken = load_onnx_weights(torch, net, start_from)
        print("started from %s (%d tensors)" % (start_from, len(taken)), flush=True)
    print("parameters: %d" % sum(p.numel() for p in net.parameters()), flush=True)
    if minutes <= 0:
        export(torch, net, out_path)
        return
    # A running average of the weights (from the start's own weights), exported beside every
    # snapshot as OUT.emaN: a fine-tuning run's first steps move the weights away from where
    # they were before they bring them back, and the average smooths that out.
    ema = copy.deepcopy(net) if ema_decay > 0 else None
    batches = make_batches(index)
    rng = random.Random(seed + 1)
    opt = torch.optim.AdamW(net.parameters(), lr=peak_lr, weight_decay=1e-2)
    ctc = torch.nn.CTCLoss(blank=BLANK_ID, zero_infinity=True)
    phones = torch.tensor([i for i in range(len(VOCAB)) if i not in (SEP_ID, BLANK_ID)])
    deadline = time.time() + minutes * 60
    start = time.time()
    step, epoch, skipped = 0, 0, 0
    last_log = start
    warm = 200 if not start_from else 50
    while time.time() < deadline:
        # A set written again while training runs (acoustic_songs.py crops) is taken in.
        if epoch and sets_stamp(folders) != stamp:
            try:
                audio, index, stamp = load_sets(folders)
                batches = make_batches(index)
            except (OSError, ValueError) as error:
                print("the sets could not be read again: %s" % error, flush=True)
        if not batches:
            # No set written yet: wait for the first one.
            time.sleep(10)
            stamp = None
            epoch = 1
            continue
        rng.shuffle(batches)
        epoch += 1
        for b in batches:
            elapsed = (time.time() - start) / (minutes * 60)
            if elapsed >= 1:
                break
            lr = peak_lr * min(1.0, (step + 1) / warm) * (0.5 * (1 + math.cos(math.pi * min(1.0, elapsed))) * 0.97 + 0.03)
            for g in opt.param_groups:
                g["lr"] = lr
            longest = max(index[i]["length"] for i in b)
            x = np.zeros((len(b), longest), np.float32)
            for k, i in enumerate(b):
                e = index[i]
                x[k, : e["length"]] = audio[e["set"]][e["offset"]: e["offset"] + e["length"]] / 32768.0
                augment(x[k], e["length"], rng, eq)
            x = torch.from_numpy(x)
            lengths = torch.tensor([index[i]["length"] for i in b])
            logits = net(x, lengths)
            logp = logits.log_softmax(-1)
            frames = torch.tensor([frames_of(index[i]["length"]) for i in b])
            targets = torch.tensor([t for i in b for t in index[i]["tokens"]])
            tlen = torch.tensor([len(index[i]["tokens"]) for i in b])
            loss_ctc = ctc(logp.transpose(0, 1), targets, frames, tlen)
            # Frame classes: inside a word no blank or separator, between words the separator,
            # at both ends the blank. This keeps word edges sharp instead of CTC's spikes.
            ft = torch.zeros(logp.shape[:2], dtype=torch.long)
            for k, i in enumerate(b):
                n = int(frames[k])
                ft[k, :n] = torch.from_numpy(frame_targets(index[i], n))
            in_word = torch.logsumexp(logp[..., phones], dim=-1)
            pause = torch.logsumexp(logp[..., [SEP_ID, BLANK_ID]], dim=-1)
            term = torch.zeros_like(in_word)
            term = torch.where(ft == 1, -in_word, term)
            term = torch.where(ft == 2, -logp[..., SEP_ID], term)
            term = torch.where(ft == 3, -logp[..., BLANK_ID], term)
            term = torch.where(ft == 4, -pause, term)
            count = (ft > 0).sum().clamp(min=1)
            loss_frame = term.sum() / count
            loss = loss_ctc + 0.5 * loss_frame
            opt.zero_grad()
            loss.backward()
            norm = torch.nn.utils.clip_grad_norm_(net.parameters(), 5.0)
            # Now and then a batch gives a gradient that is not a number although its loss is
            # finite: such a step is left out rather than poisoning the weights.
            if not torch.isfinite(norm):
                skipped += 1
            else:
                opt.step()
                step += 1
                if ema is not None:
                    with torch.no_grad():
                        for a, p in zip(ema.parameters(), net.parameters()):
                            a.mul_(ema_decay).add_(p.detach(), alpha=1 - ema_decay)
            if time.time() - last_log > 60:
                last_log = time.time()
                print("epoch %d step %d lr %.2e ctc %.3f frame %.3f skipped %d  %.1f min" % (
                    epoch, step, lr, loss_ctc.item(), loss_frame.item(), skipped, (time.time() - start) / 60),
                    flush=True)
            # A snapshot now and then, so that a long run can be stopped at any time.
            if step % 200 == 0 and torch.isfinite(norm):
                export(torch, net, out_path + ".partial")
                shutil.copyfile(out_path + ".partial", "%s.step%d" % (out_path, step))
                if ema is not None:
                    export(torch, ema, "%s.ema%d" % (out_path, step))
                net.train()
    export(torch, net, out_path)
    if ema is not None:
        export(torch, ema, out_path + ".ema")


def export(torch, net, out_path):
    net.eval()
    dummy = torch.zeros(1, 16000 * 3)
    torch.onnx.export(net, dummy, out_path, input_names=["input"], output_names=["output"], opset_version=17,
                      dynamic_axes={"input": {1: "samples"}, "output": {1: "frames"}})
    print("exported %s (%.1f MB)" % (out_path, os.path.getsize(out_path) / 1e6), flush=True)


# ---------------------------------------------------------------- evaluation through the aligner

def cmd_eval(model, tool, frontend, sets):
    for test in sets:
        with open(os.path.join(test, "index.json"), encoding="utf-8") as f:
            index = json.load(f)
        request = "".join("%s\t%s\n" % (e["wav"], e["wav"][:-4] + ".txt") for e in index)
        args = [tool, "align", model, os.path.join(frontend, "segmenter.crfsuite"),
                os.path.join(frontend, "g2p.fst"), os.path.join(frontend, "lexicon.tsv"), "3"]
        result = subprocess.run(args, input=request.encode(), capture_output=True, check=True).stdout.decode()
        by_wav = dict(line.split("\t", 1) for line in result.splitlines())
        for style in ("plain", "sung"):
            starts, ends, inner_starts, inner_ends, failed, mismatched = [], [], [], [], 0, 0
            for e in index:
                if e["style"] != style:
                    continue
                got = by_wav.get(e["wav"], "ERROR missing")
                if got.startswith("ERROR"):
                    failed += 1
                    continue
                spans = [tuple(map(float, w.split(","))) for w in got.split()]
                if len(spans) != len(e["words"]):
                    mismatched += 1
                    continue
                for k, ((a, b), (ta, tb)) in enumerate(zip(spans, e["words"])):
                    starts.append(abs(a - ta))
                    ends.append(abs(b - tb))
                    if k > 0:
                        inner_starts.append(abs(a - ta))
                    if k + 1 < len(spans):
                        inner_ends.append(abs(b - tb))
            if not starts:
                continue
            ms = lambda v, q: 1000 * float(np.percentile(v, q))
            print("%s %s: %d words (%d clips failed, %d with another word count)" % (
                os.path.basename(test.rstrip("/")), style, len(starts), failed, mismatched))
            print("  word starts: median %.0f ms, 95th percentile %.0f ms; ends: median %.0f ms, 95th %.0f ms" % (
                ms(starts, 50), ms(starts, 95), ms(ends, 50), ms(ends, 95)))
            print("  without the first start and last end of a clip (the aligner stretches those to the"
                  " audio's edges): starts %.0f / %.0f ms, ends %.0f / %.0f ms" % (
                      ms(inner_starts, 50), ms(inner_starts, 95), ms(inner_ends, 50), ms(inner_ends, 95)))
            print("  share of word starts within 50 ms: %.3f, within 100 ms: %.3f" % (
                np.mean(np.array(starts) <= 0.05), np.mean(np.array(starts) <= 0.1)), flush=True)


def main():
    if len(sys.argv) >= 8 and sys.argv[1] in ("data", "voices"):
        cmd_data(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], float(sys.argv[6]), int(sys.argv[7]),
                 "espeak" if sys.argv[1] == "data" else "voices")
    elif len(sys.argv) >= 5 and sys.argv[1] == "train":
        options = dict(zip(sys.argv[5::2], sys.argv[6::2]))
        cmd_train(sys.argv[2], sys.argv[3], float(sys.argv[4]), options.get("--start-from"),
                  float(options.get("--lr", 2e-3)), int(options.get("--threads", 3)),
                  int(options.get("--seed", 1)), float(options.get("--ema", 0)), float(options.get("--eq", 0)))
    elif len(sys.argv) >= 6 and sys.argv[1] == "eval":
        cmd_eval(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:])
    else:
        print(__doc__)
        sys.exit(2)


if __name__ == "__main__":
    main()
