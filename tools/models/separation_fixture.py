#!/usr/bin/python3
"""Makes the short mixture with which the tests check the shipped separation network.

Renders one accompaniment and one sung vocal the way separation_data.py makes its held-out
songs (grooves, MIDI songs and voices the network never trained on), mixes 4 seconds of them
with the voice 3 dB under the accompaniment, and writes 16-bit stereo FLAC files at 44,100 Hz:
  <out>/mixture.flac   the mix
  <out>/vocals.flac    the vocal alone (same scale as in the mix)

Usage:
  /usr/bin/python3 tools/models/separation_fixture.py --src /tmp/sepsrc --out src/separate/testdata
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import separation_data as sd  # noqa: E402

SECONDS = 4


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--src", required=True, help="folder with the extracted MIDI data packages")
    ap.add_argument("--out", required=True)
    ap.add_argument("--seed", type=int, default=20)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    tmp = tempfile.mkdtemp(prefix="sepfix")
    try:
        grooves = [(p, g) for p, g in sd.list_grooves() if sd.held_out(p)]
        songs = [s for s in sd.list_midi_songs(args.src) if sd.held_out(s)]
        acc = sd.make_accompaniment(rng, (grooves, songs), tmp)
        voc = sd.make_vocal(rng, sd.TEST_LANGS, sd.TEST_VARIANTS, [52, 53], tmp)
        # the 4 seconds where the voice is busiest
        n = SECONDS * sd.RATE
        energy = np.convolve(np.mean(voc ** 2, axis=0), np.ones(sd.RATE // 10), mode="same")
        csum = np.concatenate([[0.0], np.cumsum(energy)])
        start = int(np.argmax(csum[n:] - csum[:-n]))
        a, v = acc[:, start:start + n], voc[:, start:start + n]
        v = v * np.sqrt(np.mean(a ** 2) / (np.mean(v ** 2) + 1e-12)) * 10 ** (-3 / 20)
        peak = np.max(np.abs(a + v)) / 0.8
        a, v = a / peak, v / peak
        # quantise both, then make the mix from the quantised parts so the two files agree
        qa = np.round(a * 32767) / 32767
        qv = np.round(v * 32767) / 32767
        os.makedirs(args.out, exist_ok=True)
        for name, audio in (("mixture", qa + qv), ("vocals", qv)):
            wav = os.path.join(tmp, name + ".wav")
            sd.write_wav(wav, audio)
            subprocess.run(["sox", wav, "-C", "8", os.path.join(args.out, name + ".flac")], check=True)
            print(f"{name}.flac: {os.path.getsize(os.path.join(args.out, name + '.flac'))} bytes")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
