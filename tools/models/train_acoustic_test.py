#!/usr/bin/python3
"""Checks how the trainer reads its data sets: every utterance's samples come from its own set,
the sets stay mapped instead of copied, and a set not written yet is left out until it appears;
and that its random equaliser keeps every sound where its labels put it.

    /usr/bin/python3 -m unittest tools/models/train_acoustic_test.py
"""

import json
import os
import random
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import train_acoustic as ta  # noqa: E402


def write_set(folder, utterances):
    """utterances: int16 arrays, stored end to end as train_acoustic.py's data command does."""
    os.makedirs(folder)
    index, offset = [], 0
    for k, u in enumerate(utterances):
        index.append({"offset": offset, "length": len(u), "tokens": [k]})
        offset += len(u)
    np.save(os.path.join(folder, "audio.npy"), np.concatenate(utterances).astype(np.int16))
    with open(os.path.join(folder, "index.json"), "w", encoding="utf-8") as f:
        json.dump(index, f)


class LoadSets(unittest.TestCase):
    def test_each_utterance_reads_its_own_samples(self):
        with tempfile.TemporaryDirectory() as tmp:
            # The second set's offsets start at 0 again: an entry must not read the first set.
            first = [np.full(5, 1), np.full(3, 2)]
            second = [np.full(4, 3), np.full(6, 4), np.full(2, 5)]
            a, b, later = (os.path.join(tmp, n) for n in ("a", "b", "later"))
            write_set(a, first)
            write_set(b, second)
            audio, index, stamp = ta.load_sets([a, later, b])
            self.assertEqual(len(index), 5)
            self.assertIsNone(stamp[1])
            for e, want in zip(index, first + second):
                got = audio[e["set"]][e["offset"]: e["offset"] + e["length"]]
                np.testing.assert_array_equal(got, want)
            self.assertTrue(all(isinstance(x, np.memmap) for x in audio))
            # The set that was missing is taken in once written; the others keep their entries.
            write_set(later, [np.full(7, 6)])
            audio, index, stamp = ta.load_sets([a, later, b])
            self.assertEqual([int(audio[e["set"]][e["offset"]]) for e in index], [1, 2, 6, 3, 4, 5])
            self.assertNotIn(None, stamp)


class Equaliser(unittest.TestCase):
    def test_sound_stays_where_its_labels_are(self):
        # A click in a silent row: whatever the draw, the equalised row keeps nearly all of its
        # energy within 20 ms of the click, at the start, inside and at the end of the row.
        n = 3 * ta.RATE
        for seed in range(40):
            rng = random.Random(seed)
            for at in (0, n // 2, n - 1):
                x = np.zeros(n)
                x[at] = 1.0
                y = ta.recolour(x, rng)
                near = np.abs(np.arange(n) - at) <= 0.02 * ta.RATE
                self.assertGreater(np.sum(y[near] ** 2) / np.sum(y ** 2), 0.99, (seed, at))

    def test_augment_keeps_padding_and_silence(self):
        # Rows of a batch are padded with zeros past their length; the augmentation, equaliser
        # included, must leave the padding alone, and a silent row must stay finite.
        rows = [np.zeros(8000, np.float32), (0.3 * np.sin(np.arange(8000) / 7.0)).astype(np.float32)]
        for seed in range(20):
            for row in rows:
                x = np.concatenate([row, np.zeros(500, np.float32)])
                ta.augment(x, len(row), random.Random(seed), eq=1.0)
                self.assertTrue(np.all(np.isfinite(x)), seed)
                np.testing.assert_array_equal(x[len(row):], 0)
                if not row.any():
                    self.assertLess(np.max(np.abs(x)), 0.25, seed)


if __name__ == "__main__":
    unittest.main()
