#!/usr/bin/python3
"""Checks how the trainer reads its data sets: every utterance's samples come from its own set,
the sets stay mapped instead of copied, and a set not written yet is left out until it appears.

    /usr/bin/python3 -m unittest tools/models/train_acoustic_test.py
"""

import json
import os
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


if __name__ == "__main__":
    unittest.main()
