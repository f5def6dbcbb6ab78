#!/usr/bin/python3
"""Checks that the trainer's waveform loss scores the vocal the way the held-out figures do:
the mix less the accompaniment's waveform after the inverse STFT, SI-SDR over both channels;
and that the sequence layer starts as no change to a loaded network, pools frames as meant, and
comes back unchanged from an exported graph; that the quiet loss scores only the frames
without voice; that a network widened or lengthened on loading computes what it loaded, its
new parts at their own rate; and that the state files continue the optimiser exactly.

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


def small_net(seq_after=0, seed=0, dilations=(1, 2, 4), expand=2):
    """A narrow network of the real band layout, with random weights everywhere (the output
    projections too, which start at zero in a new network)."""
    torch.manual_seed(seed)
    net = st.BandMaskNet(dim=16, dilations=dilations, hidden=16, expand=expand, seq_after=seq_after, seq_width=8)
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


class Growing(unittest.TestCase):
    """A trained network loaded into a wider or longer one: the same output at the start, the
    new parameters known, trainable and faster when asked."""

    @classmethod
    def setUpClass(cls):
        torch.set_num_threads(1)
        cls.tmp = tempfile.TemporaryDirectory()
        cls.narrow = small_net(seed=4)
        cls.path = os.path.join(cls.tmp.name, "narrow.onnx")
        export_quietly(cls.narrow, cls.path)
        cls.x = spectrogram(24)
        with torch.no_grad():
            cls.want = st.Exported(cls.narrow)(cls.x)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    # (name, dilations, expand): loaded from the exported three-block network of expand 2
    CASES = [
        ("wider by half", (1, 2, 4), 3),
        ("twice as wide", (1, 2, 4), 4),
        ("not a whole multiple of the features", (1, 2, 4), 2.25),
        ("two more blocks", (1, 2, 4, 1, 8), 2),
        ("wider and longer", (1, 2, 4, 8), 4),
    ]

    def grown(self, dilations, expand, seed=21):
        net = small_net(seed=seed, dilations=dilations, expand=expand)
        with contextlib.redirect_stdout(io.StringIO()):
            loaded, narrow = st.load_exported(net, self.path)
        return net.eval(), loaded, narrow

    def test_starts_as_the_loaded_network(self):
        for name, dilations, expand in self.CASES:
            with self.subTest(case=name):
                net, loaded, narrow = self.grown(dilations, expand)
                self.assertEqual(loaded, 3)
                self.assertEqual(narrow, None if expand == 2 else 32)
                with torch.no_grad():
                    got = st.Exported(net)(self.x)
                self.assertLess((got - self.want).abs().max().item(), 1e-5 * self.want.abs().max().item())

    def test_state_files_widen_the_same_way(self):
        # --resume: the state dict of the narrower network, widened on loading
        net = small_net(seed=21, expand=4).eval()
        state, narrow = st.widen_state(net, self.narrow.state_dict())
        net.load_state_dict(state)
        self.assertEqual(narrow, 32)
        with torch.no_grad():
            got = st.Exported(net)(self.x)
        self.assertLess((got - self.want).abs().max().item(), 1e-5 * self.want.abs().max().item())

    def test_new_parts_are_what_the_load_added(self):
        # the parts that new_parts names start at zero where their outputs leave the block
        # (so they are the new units, not old ones), they hold every added parameter, and a
        # gradient reaches them
        for name, dilations, expand in self.CASES:
            with self.subTest(case=name):
                net, loaded, narrow = self.grown(dilations, expand)
                parts = st.new_parts(net, loaded, narrow)
                total = sum(p.numel() for p in net.parameters())
                old = sum(p.numel() for p in self.narrow.parameters())
                self.assertEqual(sum(p[idx].numel() for p, idx in parts), total - old)
                outputs = {id(b.pw2.weight) for b in net.blocks}
                for p, idx in parts:
                    if id(p) in outputs:
                        self.assertEqual(p[idx].abs().max().item(), 0.0)
                net.train()
                est = net(torch.complex(self.x[:, 0::2], self.x[:, 1::2]))
                est.abs().pow(2).mean().backward()
                reached = [p.grad[idx].abs().sum().item() for p, idx in parts if id(p) in outputs]
                self.assertTrue(reached and all(g > 0.0 for g in reached), reached)

    def test_refuses_a_narrower_network(self):
        wide = small_net(seed=4, expand=4)
        path = os.path.join(self.tmp.name, "wide.onnx")
        export_quietly(wide, path)
        with self.assertRaises(SystemExit):
            load_quietly(small_net(expand=3), path)

    def test_faster_parts_step_at_their_rate(self):
        # AdamW on one parameter with parts at ten times the rate, against two plain AdamW runs
        # at the two rates fed the same gradients: (name, index of the faster part)
        cases = [
            ("rows", (slice(3, None),)),
            ("columns", (slice(None), slice(5, None))),
            ("the whole parameter", (slice(None),)),
        ]
        gen = torch.Generator().manual_seed(2)
        start = torch.randn(6, 8, generator=gen)
        grads = [torch.randn(6, 8, generator=gen) for _ in range(4)]
        for name, idx in cases:
            with self.subTest(part=name):
                runs = []
                for lr in (1e-3, 1e-2):
                    p = torch.nn.Parameter(start.clone())
                    opt = torch.optim.AdamW([p], lr=lr, weight_decay=1e-2)
                    for g in grads:
                        p.grad = g.clone()
                        opt.step()
                    runs.append(p.detach())
                p = torch.nn.Parameter(start.clone())
                opt = torch.optim.AdamW([p], lr=1e-3, weight_decay=1e-2)
                faster = st.FasterParts([(p, idx)], 10.0)
                for g in grads:
                    p.grad = g.clone()
                    faster.before()
                    opt.step()
                    faster.after()
                want = runs[0].clone()
                want[idx] = runs[1][idx]
                self.assertLess((p.detach() - want).abs().max().item(), 1e-5)
                self.assertGreater((runs[1] - runs[0])[idx].abs().mean().item(), 5e-3)


class OptimiserState(unittest.TestCase):
    """--resume with the optimiser's state file goes on as if training had not stopped."""

    def run_steps(self, net, opt, steps, seed):
        gen = torch.Generator().manual_seed(seed)
        for _ in range(steps):
            x = torch.randn(1, 4, st.N_BINS, 8, generator=gen)
            opt.zero_grad()
            st.Exported(net)(x).pow(2).mean().backward()
            opt.step()

    def test_resume_continues_exactly(self):
        torch.set_num_threads(1)
        with tempfile.TemporaryDirectory() as tmp:
            checkpoint = os.path.join(tmp, "run.pt")
            straight = small_net(seed=6).train()
            opt = torch.optim.AdamW(straight.parameters(), lr=1e-3, weight_decay=1e-4)
            self.run_steps(straight, opt, 2, seed=1)
            st.save_state(straight, None, checkpoint, opt)
            self.run_steps(straight, opt, 2, seed=2)

            cases = [
                ("moments loaded", True),
                ("moments fresh", False),
            ]
            for name, load in cases:
                with self.subTest(case=name):
                    net = small_net(seed=99).train()
                    net.load_state_dict(torch.load(checkpoint))
                    again = torch.optim.AdamW(net.parameters(), lr=5e-4, weight_decay=1e-4)
                    if load:
                        self.assertTrue(st.load_optimiser(again, checkpoint))
                        self.assertEqual(again.param_groups[0]["lr"], 5e-4)     # this run's rate
                    again.param_groups[0]["lr"] = 1e-3
                    self.run_steps(net, again, 2, seed=2)
                    same = all(torch.equal(a, b) for a, b in zip(net.parameters(), straight.parameters()))
                    self.assertEqual(same, load)

    def test_state_of_another_network_is_not_loaded(self):
        # a widened network or one with a sequence layer cannot take the saved moments
        torch.set_num_threads(1)
        with tempfile.TemporaryDirectory() as tmp:
            checkpoint = os.path.join(tmp, "run.pt")
            net = small_net(seed=6).train()
            opt = torch.optim.AdamW(net.parameters(), lr=1e-3)
            self.run_steps(net, opt, 1, seed=1)
            st.save_state(net, None, checkpoint, opt)
            cases = [
                ("wider", small_net(expand=4), None),
                ("with a sequence layer, its own rate", small_net(seq_after=2), 1e-3),
                ("with a sequence layer, one group", small_net(seq_after=2), None),
            ]
            for name, other, seq_lr in cases:
                with self.subTest(case=name):
                    again = torch.optim.AdamW(st.param_groups(other, 1e-3, seq_lr), lr=1e-3)
                    self.assertFalse(st.load_optimiser(again, checkpoint))
            self.assertFalse(st.load_optimiser(opt, os.path.join(tmp, "none.pt")))


def apply_linear(x, layer):
    return torch.nn.functional.linear(x, layer.weight, layer.bias)


if __name__ == "__main__":
    unittest.main()
