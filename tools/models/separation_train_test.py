#!/usr/bin/python3
"""Checks that the trainer's waveform loss scores the vocal the way the held-out figures do:
the mix less the accompaniment's waveform after the inverse STFT, SI-SDR over both channels;
and that the sequence layer starts as no change to a loaded network, pools frames as meant, and
comes back unchanged from an exported graph; and that the quiet loss scores only the frames
without voice.

    OPENBLAS_NUM_THREADS=1 /usr/bin/python3 -m unittest tools/models/separation_train_test.py
"""

import contextlib
import io
import os
import sys
import tempfile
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


class QuietLoss(unittest.TestCase):
    """The stem's level where nobody sings, against the mix there, in dB."""

    def setUp(self):
        gen = np.random.default_rng(9)
        self.win = st.window()
        length = (40 - 1) * st.HOP
        acc = band_limited_noise(gen, (3, 2, length), self.win) * 0.2
        voc = band_limited_noise(gen, (3, 2, length), self.win) * 0.1
        voc[0, :, 12 * st.HOP:30 * st.HOP] = 0.0         # a stretch without voice
        voc[1] = 0.0                                      # no voice at all
        self.quiet_from, self.quiet_to = 15, 28            # frames whose window lies inside it
        self.mix = acc + voc
        self.spec_mix = st.stft(self.mix, self.win)
        self.spec_acc = st.stft(acc, self.win)

    def loss(self, est, crops):
        return st.quiet_loss(est[crops], self.spec_mix[crops], self.spec_acc[crops]).item()

    def test_level_in_decibels(self):
        # (estimate of the accompaniment, crops, expected loss in dB)
        cases = [
            ("true accompaniment: nothing kept, the floor", self.spec_acc, [0, 1], 10 * np.log10(1e-5)),
            ("90 % of the mix: 1 % of its energy kept", self.spec_mix * 0.9, [0, 1], 10 * np.log10(1e-2 + 1e-5)),
            ("half the mix", self.spec_mix * 0.5, [1], 10 * np.log10(0.25 + 1e-5)),
            ("no crop without voice", self.spec_mix * 0.5, [2], 0.0),
        ]
        for name, est, crops, want in cases:
            with self.subTest(estimate=name):
                self.assertAlmostEqual(self.loss(est, crops), want, delta=0.02)

    def test_only_frames_without_voice_count(self):
        # the estimate is wrong only where the voice sings, or only inside the quiet stretch
        sung = self.spec_acc[:1].clone()
        sung[..., :10] = self.spec_mix[:1, ..., :10] * 0.3
        self.assertAlmostEqual(self.loss(sung, [0]), 10 * np.log10(1e-5), delta=0.02)
        leak = self.spec_acc[:1].clone()
        leak[..., self.quiet_from:self.quiet_to] = self.spec_mix[:1, ..., self.quiet_from:self.quiet_to] * 0.9
        self.assertAlmostEqual(self.loss(leak, [0]), 10 * np.log10(1e-2 + 1e-5), delta=0.05)

    def test_gradient(self):
        est = (self.spec_mix * 0.8).clone().requires_grad_()
        st.quiet_loss(est, self.spec_mix, self.spec_acc).backward()
        self.assertTrue(torch.isfinite(est.grad.abs()).all())
        self.assertGreater(est.grad[1].abs().sum().item(), 0.0)
        self.assertEqual(est.grad[2].abs().sum().item(), 0.0)       # the crop that sings throughout
        # no crop without voice: a zero that still takes a backward pass
        est = (self.spec_mix[2:] * 0.8).clone().requires_grad_()
        loss = st.quiet_loss(est, self.spec_mix[2:], self.spec_acc[2:])
        self.assertEqual(loss.item(), 0.0)


def small_net(seq_after=0, seed=0, dilations=(1, 2, 4)):
    """A narrow network of the real band layout, with random weights everywhere (the output
    projections too, which start at zero in a new network)."""
    torch.manual_seed(seed)
    net = st.BandMaskNet(dim=16, dilations=dilations, hidden=16, seq_after=seq_after, seq_width=8)
    with torch.no_grad():
        for p in net.parameters():
            p.add_(torch.randn_like(p) * 0.2)
    return net.eval()


def spectrogram(frames, seed=1):
    gen = torch.Generator().manual_seed(seed)
    return torch.randn(1, 4, st.N_BINS, frames, generator=gen) * 3.0


def export_quietly(net, path):
    with contextlib.redirect_stdout(io.StringIO()), warnings_off():
        st.export(net, path)


@contextlib.contextmanager
def warnings_off():
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        yield


def load_quietly(net, path):
    with contextlib.redirect_stdout(io.StringIO()):
        st.load_exported(net, path)
    return net.eval()


class SequenceLayer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        torch.set_num_threads(1)
        cls.tmp = tempfile.TemporaryDirectory()
        cls.plain = small_net()
        cls.plain_path = os.path.join(cls.tmp.name, "plain.onnx")
        export_quietly(cls.plain, cls.plain_path)
        cls.seq = small_net(seq_after=2, seed=3)
        cls.seq_path = os.path.join(cls.tmp.name, "seq.onnx")
        export_quietly(cls.seq, cls.seq_path)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_starts_as_the_loaded_network(self):
        # wherever the branch sits, a network loaded from one without it computes the same
        x = spectrogram(24)
        with torch.no_grad():
            want = st.Exported(self.plain)(x)
            for seq_after in (1, 2, 3):
                with self.subTest(seq_after=seq_after):
                    net = load_quietly(small_net(seq_after=seq_after, seed=9), self.plain_path)
                    self.assertTrue(torch.equal(st.Exported(net)(x), want))
                    self.assertGreater(sum(p.abs().sum().item() for p in net.seq.gru.parameters()), 0.0)

    def test_branch_changes_the_output_once_trained(self):
        # the identity start must come from the zeroed projection, not from a branch left out
        net = load_quietly(small_net(seq_after=2, seed=9), self.plain_path)
        x = spectrogram(24)
        with torch.no_grad():
            before = st.Exported(net)(x)
            net.seq.up.weight.normal_(0.0, 0.5)
            self.assertGreater((st.Exported(net)(x) - before).abs().max().item(), 1e-3)

    def test_pools_groups_of_four_frames(self):
        # frame counts that do and do not divide by the group size; the last group is shorter
        layer = self.seq.seq
        for frames in (1, 4, 6, 24, 30):
            with self.subTest(frames=frames):
                x = torch.randn(2, 3, frames, 16)
                with torch.no_grad():
                    y = layer(x)
                    z = apply_linear(layer.norm(x), layer.down)
                    means = torch.stack([z[:, :, i:i + 4].mean(dim=2) for i in range(0, frames, 4)], dim=2)
                    out, _ = layer.gru(means.reshape(6, -1, 8))
                    want = x + apply_linear(out, layer.up).reshape(2, 3, -1, 16).repeat_interleave(4, dim=2)[:, :, :frames]
                self.assertEqual(tuple(y.shape), tuple(x.shape))
                self.assertLess((y - want).abs().max().item(), 1e-5)

    def test_exported_graph_matches_the_training_network(self):
        # the layout for the runtime computes what BandMaskNet does, the branch included
        x = spectrogram(24)
        planes = torch.complex(x[:, 0::2], x[:, 1::2])
        with torch.no_grad():
            # the graph leaves out the gain that the separate job puts on its output
            est = self.seq(planes) / st.STEM_GAIN
            got = st.Exported(self.seq)(x).reshape(1, 2, 2, st.N_BINS, -1)
        self.assertLess((torch.complex(got[:, :, 0], got[:, :, 1]) - est).abs().max().item(), 1e-4)

    def test_weights_come_back_from_the_exported_graph(self):
        # the GRU's weights are rearranged in the graph (gate order, biases joined); the band
        # mixings' biases are left out of the graph on purpose (see Exported)
        back = load_quietly(small_net(seq_after=2, seed=11), self.seq_path)
        for key, value in self.seq.state_dict().items():
            if key.endswith("band_mix.bias"):
                continue
            with self.subTest(key=key):
                self.assertTrue(torch.equal(back.state_dict()[key], value))

    def test_every_parameter_trains_once_at_its_rate(self):
        # (network, rate of the sequence layer) -> rates the parameters must get
        cases = [
            ("no sequence layer", small_net(), 1e-3, {}),
            ("sequence layer at the common rate", self.seq, None, {}),
            ("sequence layer at its own rate", self.seq, 1e-3, {"seq.": 1e-3}),
        ]
        for name, net, seq_lr, special in cases:
            with self.subTest(case=name):
                groups = st.param_groups(net, 1e-4, seq_lr)
                rate = {}
                for group in groups:
                    for p in group["params"]:
                        self.assertNotIn(id(p), rate)
                        rate[id(p)] = group["lr"]
                for key, p in net.named_parameters():
                    want = next((lr for prefix, lr in special.items() if key.startswith(prefix)), 1e-4)
                    self.assertEqual(rate.get(id(p)), want, key)

    def test_rates_follow_the_schedule(self):
        # a rate is its base times this step's scale, never times the scales of earlier steps
        groups = st.param_groups(self.seq, 1e-4, 1e-3)
        opt = torch.optim.AdamW(groups, lr=1e-4)
        bases = [group["lr"] for group in opt.param_groups]
        for scale in (0.01, 0.02, 1.0, 0.5, 0.05):
            with self.subTest(scale=scale):
                st.set_rates(opt, bases, scale)
                for group, want in zip(opt.param_groups, (1e-4 * scale, 1e-3 * scale)):
                    self.assertAlmostEqual(group["lr"], want, delta=want * 1e-9)

    def test_refuses_a_graph_of_another_layout(self):
        cases = [
            ("sequence layer after another block", 1),
            ("no sequence layer in the network", 0),
        ]
        for name, seq_after in cases:
            with self.subTest(case=name), self.assertRaises(SystemExit):
                load_quietly(small_net(seq_after=seq_after), self.seq_path)


def apply_linear(x, layer):
    return torch.nn.functional.linear(x, layer.weight, layer.bias)


if __name__ == "__main__":
    unittest.main()
