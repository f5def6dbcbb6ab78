#!/usr/bin/python3
"""Checks of separation_data.py's handling of tools that time out (a loaded or paused machine):
the command is started again, and after the last try the clip is not made and the run fails,
instead of another variant being drawn in its place.

    /usr/bin/python3 -m unittest tools/models/separation_data_test.py
"""

import os
import random
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import separation_data as sd  # noqa: E402


def fake_tool(folder, slow_calls, status=0):
    """A tool that counts its calls in a file, hangs on the first `slow_calls` of them and
    then exits with `status`."""
    count = os.path.join(folder, "calls")
    path = os.path.join(folder, "tool.sh")
    with open(path, "w") as f:
        f.write(f"""#!/bin/sh
n=$(cat {count} 2>/dev/null || echo 0); n=$((n + 1)); echo $n > {count}
[ $n -le {slow_calls} ] && exec sleep 30
exit {status}
""")
    os.chmod(path, 0o755)
    return path, count


class RunRetries(unittest.TestCase):
    def test_time_outs_are_retried_then_raised(self):
        # (calls that hang, exit status, retries, expected calls, expected error)
        cases = [
            (0, 0, 3, 1, None),
            (1, 0, 3, 2, None),
            (3, 0, 3, 4, None),
            (4, 0, 3, 4, sd.ToolTimedOut),
            (1, 0, 0, 1, sd.ToolTimedOut),
            (0, 1, 3, 1, subprocess.CalledProcessError),   # a refusal is not retried
            (2, 1, 3, 3, subprocess.CalledProcessError),
        ]
        for slow, status, retries, calls, error in cases:
            with self.subTest(slow=slow, status=status, retries=retries), \
                    tempfile.TemporaryDirectory() as tmp:
                tool, count = fake_tool(tmp, slow, status)
                if error is None:
                    sd.run([tool], retries=retries, timeout=0.3)
                else:
                    with self.assertRaises(error):
                        sd.run([tool], retries=retries, timeout=0.3)
                with open(count) as f:
                    self.assertEqual(int(f.read()), calls)

    def test_time_out_is_not_a_refused_variant(self):
        # the makers catch SubprocessError to draw another variant: a time-out must pass them
        self.assertFalse(issubclass(sd.ToolTimedOut, (subprocess.SubprocessError, RuntimeError,
                                                     ValueError, IndexError, OSError)))


def always_times_out(cmd, *args, **kw):
    raise subprocess.TimeoutExpired(cmd, kw.get("timeout") or 1)


class MakersStopOnTimeOut(unittest.TestCase):
    """Every maker that catches a tool's failure to try another variant lets a time-out through
    (before, a time-out was skipped like a refusal and a different clip came out)."""

    def test_makers(self):
        speakers = {("festival", "kal_diphone"): False}
        cases = [
            ("syllables", lambda rng, tmp: sd.syllable_bank(rng, "en", tmp)),
            ("espeak vocal", lambda rng, tmp: sd.make_vocal(rng, sd.TRAIN_LANGS, sd.TRAIN_VARIANTS,
                                                           [52, 53], tmp)),
            ("broad vocal", lambda rng, tmp: sd.make_vocal(rng, sd.TRAIN_LANGS, sd.TRAIN_VARIANTS,
                                                          [52, 53], tmp, speakers=speakers,
                                                          fonts=[sd.SOUNDFONT])),
            ("accompaniment", lambda rng, tmp: sd.make_accompaniment(
                rng, ([("groove.mma", ["Groove"])], [os.path.join(tmp, "song.mid")]), tmp)),
        ]
        for name, make in cases:
            for seed in range(4):
                with self.subTest(maker=name, seed=seed), tempfile.TemporaryDirectory() as tmp, \
                        mock.patch.object(sd.subprocess, "run", side_effect=always_times_out) as run:
                    with open(os.path.join(tmp, "song.mid"), "wb") as f:
                        f.write(sd.melody_midi([(0.0, 0.5, 60, 100)], 0))
                    with self.assertRaises(sd.ToolTimedOut):
                        make(random.Random(seed), tmp)
                    self.assertEqual(run.call_count, sd.TOOL_RETRIES + 1)


class RunFailsLoudly(unittest.TestCase):
    def test_timed_out_clips_are_missing_and_the_run_fails(self):
        with tempfile.TemporaryDirectory() as out, \
                mock.patch.object(sd.subprocess, "run", side_effect=always_times_out), \
                mock.patch.object(sys, "argv", ["separation_data.py", "--src", out, "--out", out,
                                                "--test", "1", "--train-acc", "0",
                                                "--train-voc", "0", "--jobs", "1"]):
            with self.assertRaises(SystemExit) as stop:
                sd.main()
            self.assertNotIn(stop.exception.code, (0, None))
            self.assertEqual(sorted(os.listdir(os.path.join(out, "test"))), [])


if __name__ == "__main__":
    unittest.main()
