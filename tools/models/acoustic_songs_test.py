#!/usr/bin/python3
"""Checks that separating a training song set again keeps the stems it replaces, writes crops of
the new stems only when every song was separated, and refuses to run over stems kept before.

    /usr/bin/python3 -m unittest tools/models/acoustic_songs_test.py
"""

import json
import os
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


if __name__ == "__main__":
    unittest.main()
