#!/usr/bin/python3
"""Checks that the trainer's waveform loss scores the vocal the way the held-out figures do:
the mix less the accompaniment's waveform after the inverse STFT, SI-SDR over both channels.

    OPENBLAS_NUM_THREADS=1 /usr/bin/python3 -m unittest tools/models/separation_train_test.py
"""

import os
import sys
import unittest

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import separation_train as st  # noqa: E402


def band_limited_noise(gen, shape, win):
    """Noise without the bins the network never sees, so that a perfect estimate is perfect."""
    x = torch.from_numpy(gen.standard_normal(shape).astype(np.float32))
    return torch.from_numpy(st.istft(st.stft(x, win), win, shape[-1]).numpy())


class VocalWaveLoss(unittest.TestCase):
    def setUp(self):
        gen = np.random.default_rng(5)
        self.win = st.window()
        length = (24 - 1) * st.HOP
        self.acc = band_limited_noise(gen, (3, 2, length), self.win) * 0.2
        self.voc = band_limited_noise(gen, (3, 2, length), self.win) * 0.05
        self.voc[2] = 0.0                               # a crop without voice
        self.mix = self.acc + self.voc
        self.spec_mix = st.stft(self.mix, self.win)
        self.spec_acc = st.stft(self.acc, self.win)

    def test_matches_the_evaluation(self):
        # estimates of the accompaniment: (name, spectrogram) for the two crops with voice
        cases = [
            ("true accompaniment, a little of the mix left", self.spec_acc * 0.97 + self.spec_mix * 0.03),
            ("whole mix kept", self.spec_mix * 0.999),
            ("half the mix", self.spec_mix * 0.5),
            ("accompaniment at the wrong scale", self.spec_acc * 1.3),
            ("left and right swapped", self.spec_acc.flip(1)),
        ]
        for name, est in cases:
            for i in range(2):
                with self.subTest(estimate=name, crop=i):
                    loss = st.vocal_wave_loss(est[i:i + 1], self.mix[i:i + 1], self.voc[i:i + 1],
                                              self.win, tau=0.0).item()
                    stem = self.mix[i] - st.istft(est[i], self.win, self.mix.shape[-1])
                    self.assertAlmostEqual(loss, -st.si_sdr(stem.numpy(), self.voc[i].numpy()), delta=0.01)

    def test_better_stems_score_lower(self):
        # the floor keeps the crop without voice finite; there a smaller leak must score lower
        order = [self.spec_acc, self.spec_acc * 0.9 + self.spec_mix * 0.1, self.spec_mix * 0.7]
        for i in range(3):
            with self.subTest(crop=i):
                losses = [st.vocal_wave_loss(est[i:i + 1], self.mix[i:i + 1], self.voc[i:i + 1], self.win).item()
                          for est in order]
                self.assertTrue(all(np.isfinite(losses)), losses)
                self.assertEqual(losses, sorted(losses))

    def test_gradient_reaches_the_estimate(self):
        est = (self.spec_mix * 0.6).clone().requires_grad_()
        st.vocal_wave_loss(est, self.mix, self.voc, self.win).backward()
        for i in range(3):
            with self.subTest(crop=i):
                self.assertGreater(est.grad[i].abs().sum().item(), 0.0)


if __name__ == "__main__":
    unittest.main()
