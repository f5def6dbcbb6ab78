#!/usr/bin/python3
"""Checks that separating a training song set again keeps the stems it replaces, writes crops of
the new stems only when every song was separated, and refuses to run over stems kept before; and
that the crops of a better or worse separation find the clean voice in the stem at its level and
lag, scale only what is left of the stem around it, and give the stem itself back at k = 1; and
that a song sung by another voice puts every word time on that voice's own singing, a voice that
cannot sing the lines handing the song to another.

    /usr/bin/python3 -m unittest tools/models/acoustic_songs_test.py
"""

import json
import os
import random
import subprocess
import sys
import tempfile
import textwrap
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import acoustic_songs  # noqa: E402
import separation_data as sd  # noqa: E402

SECONDS = 3.0
OLD, NEW = 0.25, 0.5  # the level of the stems before and of those the fake separate job writes

# A stand-in for `jobs_tool separate`: writes a constant-level stem for every request, answers
# ERROR for the media files whose names are listed in FAIL.
FAKE_JOBS_TOOL = textwrap.dedent('''\
    #!/usr/bin/python3
    import os, sys, wave
    fail = os.environ.get("FAIL", "").split()
    for line in sys.stdin:
        media, vocals = line.rstrip("\\n").split("\\t")
        if os.path.basename(media) in fail:
            print(media + "\\tERROR the separation failed")
            continue
        with wave.open(media, "rb") as w:
            frames = w.getnframes()
        with wave.open(vocals, "wb") as w:
            w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)
            w.writeframes(int(%d).to_bytes(2, "little", signed=True) * 2 * frames)
        print(media + "\\tOK")
''' % int(NEW * 32768))


def constant_stem(path, level):
    sd.write_wav(path, np.full((2, int(SECONDS * acoustic_songs.SONG_RATE)), level, np.float32))


def make_set(root, count=3):
    """OUT/songs with `count` songs as `make` leaves them: mix, voice, word times, an old stem."""
    folder = os.path.join(root, "songs")
    os.makedirs(folder)
    for k in range(count):
        name = os.path.join(folder, "%03d" % k)
        rng = np.random.default_rng(k)
        mix = rng.uniform(-0.1, 0.1, (2, int(SECONDS * acoustic_songs.SONG_RATE))).astype(np.float32)
        sd.write_wav(name + ".wav", mix)
        sd.write_wav(name + ".voice.wav", mix[:1])
        constant_stem(name + ".vocals.wav", OLD)
        with open(name + ".json", "w", encoding="utf-8") as f:
            json.dump({"words": [[0.5, 1.0], [1.5, 2.2]], "prons": ["maa", "kaa"], "ratio_db": 0.0,
                       "seconds": SECONDS}, f)
    return folder


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class SeparateAgain(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = os.path.join(self.tmp.name, "songs21")
        self.folder = make_set(self.root)
        self.tool = os.path.join(self.tmp.name, "jobs_tool")
        with open(self.tool, "w") as f:
            f.write(FAKE_JOBS_TOOL)
        os.chmod(self.tool, 0o755)
        self.old = {n: read_bytes(os.path.join(self.folder, n)) for n in os.listdir(self.folder)
                    if n.endswith(".vocals.wav")}

    def tearDown(self):
        self.tmp.cleanup()

    def run_command(self, fail=""):
        return subprocess.run([sys.executable, acoustic_songs.__file__, "separate", self.root, self.tool, "5"],
                              env=dict(os.environ, FAIL=fail), capture_output=True, text=True)

    def assert_old_stems_kept(self):
        for n, data in self.old.items():
            self.assertEqual(read_bytes(os.path.join(self.folder, n + ".before")), data, n)

    def test_every_song_separated_again(self):
        result = self.run_command()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_old_stems_kept()
        with open(os.path.join(self.root, "index.json"), encoding="utf-8") as f:
            index = json.load(f)
        audio = np.load(os.path.join(self.root, "audio.npy"))
        self.assertEqual(sorted({os.path.basename(e["song"]) for e in index}), ["000", "001", "002"])
        self.assertEqual(sum(e["length"] for e in index), len(audio))
        for n in sorted(self.old):
            mono, _ = acoustic_songs.interface_audio.read_stem(os.path.join(self.folder, n))
            self.assertAlmostEqual(float(mono[0]), NEW, places=3, msg=n)
        # The same crops as `crops OUT 5` cuts from those stems.
        again = subprocess.run([sys.executable, acoustic_songs.__file__, "crops", self.root, "5"],
                               capture_output=True, text=True)
        self.assertEqual(again.returncode, 0, again.stderr)
        with open(os.path.join(self.root, "index.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f), index)
        np.testing.assert_array_equal(np.load(os.path.join(self.root, "audio.npy")), audio)

    def test_refused_or_failed_leaves_no_crops_and_keeps_the_old_stems(self):
        for case, fail, keep_before in [
                ("one song fails", "001.wav", False),
                ("every song fails", "000.wav 001.wav 002.wav", False),
                ("stems kept from an earlier separation", "", True)]:
            with self.subTest(case):
                self.tearDown()
                self.setUp()
                if keep_before:
                    earlier = read_bytes(os.path.join(self.folder, "002.vocals.wav"))
                    with open(os.path.join(self.folder, "002.vocals.wav.before"), "wb") as f:
                        f.write(earlier)
                result = self.run_command(fail)
                self.assertNotEqual(result.returncode, 0, case)
                self.assertFalse(os.path.exists(os.path.join(self.root, "index.json")), case)
                self.assertFalse(os.path.exists(os.path.join(self.root, "audio.npy")), case)
                if keep_before:
                    # Nothing moved: the stems in place and the kept one are untouched.
                    for n, data in self.old.items():
                        self.assertEqual(read_bytes(os.path.join(self.folder, n)), data, n)
                    self.assertEqual(read_bytes(os.path.join(self.folder, "002.vocals.wav.before")), earlier)
                else:
                    self.assert_old_stems_kept()


RATE = acoustic_songs.SONG_RATE
WORDS = [[0.3, 0.9], [1.1, 1.6], [2.0, 2.8], [3.0, 3.6]]


def voiced(seed, seconds=4.0):
    """Noise inside WORDS, silence between them: a voice whose cross-correlation peaks sharply."""
    rng = np.random.default_rng(seed)
    x = np.zeros(int(seconds * RATE), np.float32)
    for a, b in WORDS:
        x[int(a * RATE): int(b * RATE)] = rng.uniform(-0.1, 0.1, int(b * RATE) - int(a * RATE))
    return x


def make_separated_set(root, cases):
    """SRC/songs where the stem is gain * voice delayed by `lag` samples (44.1 kHz) plus an
    accompaniment left over `db` against that voice; the clean voice stored at another level."""
    folder = os.path.join(root, "songs")
    os.makedirs(folder)
    truth = {}
    for k, (gain, lag, db) in enumerate(cases):
        name = os.path.join(folder, "%03d" % k)
        voice = voiced(10 + k)
        placed = gain * acoustic_songs.shift(voice, lag)
        rest = np.random.default_rng(50 + k).normal(0, 1, len(voice)).astype(np.float32)
        active = acoustic_songs.words_mask(WORDS, RATE, len(voice))
        rest *= np.sqrt(np.mean(placed[active] ** 2) / np.mean(rest[active] ** 2)) * 10 ** (db / 20)
        stem = placed + rest
        # The separate job's stems are stereo; the voice file keeps the song's own scaling.
        sd.write_wav(name + ".vocals.wav", np.stack([stem, stem]))
        sd.write_wav(name + ".voice.wav", voice[None] * 0.7)
        sd.write_wav(name + ".wav", np.stack([stem, stem]))
        with open(name + ".json", "w", encoding="utf-8") as f:
            json.dump({"words": WORDS, "prons": ["maa", "kaa", "maa", "kaa"], "ratio_db": 0.0,
                       "seconds": len(voice) / RATE}, f)
        assert np.max(np.abs(stem)) < 1, "a stem that the WAV file would clip"
        truth[name] = (gain / 0.7, lag)
    return truth


# (gain of the voice in the stem, its lag in 44.1-kHz samples, what the separation left against it in dB)
CASES = [(0.3, 0, -5.0), (1.7, 441, 1.0), (0.8, -441, -1.0), (1.2, 882, 3.0)]


class ResidualScaled(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.src = os.path.join(self.tmp.name, "songs21")
        self.truth = make_separated_set(self.src, CASES)

    def tearDown(self):
        self.tmp.cleanup()

    def run_command(self, *args):
        result = subprocess.run([sys.executable, acoustic_songs.__file__] + list(args), capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(args[2] if args[0] == "residual" else args[1], "index.json"), encoding="utf-8") as f:
            index = json.load(f)
        return index, np.load(os.path.join(args[2] if args[0] == "residual" else args[1], "audio.npy"))

    def test_voice_found_at_its_level_and_lag(self):
        ia = acoustic_songs.interface_audio
        for name, (gain, lag) in sorted(self.truth.items()):
            with self.subTest(song=os.path.basename(name), gain=gain, lag=lag):
                voice = ia.read_stem(name + ".voice.wav")[0]
                stem = ia.read_stem(name + ".vocals.wav")[0]
                for rate, v, s, want_lag in [(RATE, voice, stem, lag),
                                             (16000, ia.resample_to_16k(voice, RATE), ia.resample_to_16k(stem, RATE),
                                              lag * 160 // 441)]:
                    got_gain, got_lag = acoustic_songs.voice_in_stem(v, s, WORDS, rate)
                    self.assertEqual(got_lag, want_lag, rate)
                    self.assertAlmostEqual(got_gain / gain, 1.0, delta=0.03, msg=rate)

    def test_k_one_gives_the_stems_crops_and_k_two_doubles_only_the_rest(self):
        stems, stem_audio = self.run_command("crops", self.src, "5")
        stems_at = [(e, stem_audio[e["offset"]: e["offset"] + e["length"]]) for e in stems if e["style"] == "song-stem"]
        ia = acoustic_songs.interface_audio
        for k in (1.0, 2.0, 0.5):
            with self.subTest(k=k):
                out = os.path.join(self.tmp.name, "resid%g" % k)
                index, audio = self.run_command("residual", self.src, out, "5", str(k), str(k))
                # The same cuts and labels as the stems' crops of `crops` with the same seed.
                self.assertEqual([(e["song"], e["length"], e["words"], e["tokens"]) for e in index],
                                 [(e["song"], e["length"], e["words"], e["tokens"]) for e, _ in stems_at])
                self.assertEqual(sum(e["length"] for e in index), len(audio))
                for e, stem_piece in stems_at:
                    piece = audio[e["offset"]: e["offset"] + e["length"]]
                    if k == 1.0:
                        np.testing.assert_array_equal(piece, stem_piece)
                        continue
                    # Against the voice placed as the fixture placed it: v + k (stem - v).
                    gain, lag = self.truth[e["song"]]
                    v = gain * acoustic_songs.shift(ia.read_stem(e["song"] + ".voice.wav")[0], lag)
                    stem = ia.read_stem(e["song"] + ".vocals.wav")[0]
                    v16, s16 = ia.resample_to_16k(v, RATE), ia.resample_to_16k(stem, RATE)
                    # Each fixture song is one crop, all its words: its start from its first word.
                    a = int((WORDS[0][0] - e["words"][0][0]) * 16000)
                    want = (v16 + k * (s16 - v16))[a: a + e["length"]]
                    want = want / np.max(np.abs(want)) * 0.9
                    self.assertLess(np.max(np.abs(piece / 32767.0 - want)), 0.01, e["song"])

    def test_k_drawn_both_sides_of_one_within_the_range(self):
        index, _ = self.run_command("residual", self.src, os.path.join(self.tmp.name, "resid"), "5")
        ks = [e["k"] for e in index]
        self.assertTrue(all(acoustic_songs.K_RANGE[0] <= k <= acoustic_songs.K_RANGE[1] for k in ks), ks)
        self.assertTrue(any(k < 1 for k in ks) and any(k > 1 for k in ks), ks)


class FakeVoices:
    """A stand-in for train_acoustic.OtherVoices: "mute" sings nothing, "hum" sings each word as a
    0.3-s tone with 0.1 s of silence after it (16 kHz), word times on the tones."""

    def __init__(self):
        self.voices = ["mute", "hum"]
        self.sung_by = []

    def pick(self, rng):
        return rng.choice(self.voices)

    def sung(self, voice, rng, prons, line_ends):
        if voice == "mute":
            return None
        self.sung_by.append(voice)
        tone = np.sin(np.arange(4800) * 0.05).astype(np.float32)
        x = np.concatenate([np.concatenate([tone, np.zeros(1600, np.float32)]) for _ in prons])
        return x, [[k * 6400, k * 6400 + 4800] for k in range(len(prons))]


class SungByOtherVoices(unittest.TestCase):
    LINES = [("line %d" % k, ["maa", "kaa", "taa"][: 1 + k % 3]) for k in range(40)]

    def test_word_times_on_the_voice_and_a_mute_voice_replaced(self):
        for seed in range(6):
            with self.subTest(seed=seed):
                others = FakeVoices()
                voice, texts, words, prons = acoustic_songs.make_voice(
                    None, random.Random(seed), np.random.default_rng(seed), self.LINES, [], 40, 60, others)
                self.assertEqual(set(others.sung_by), {"hum"})
                self.assertEqual(len(words), len(prons))
                self.assertGreater(len(voice) / 16000, 40 - 10)
                spans = [(int(round(a * 16000)), int(round(b * 16000))) for a, b in words]
                # The song's pauses are whole samples and its clock is not: within 5 ms.
                m = 80
                for (a, b), (c, _) in zip(spans, spans[1:] + [(len(voice) + m, 0)]):
                    # The tone fills the word and nothing sounds between it and the next one.
                    self.assertGreater(np.min(np.abs(voice[a + m: b - m: 63])), 0.0)
                    self.assertEqual(np.max(np.abs(voice[b + m: c - m])), 0.0)


if __name__ == "__main__":
    unittest.main()
