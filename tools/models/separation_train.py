#!/usr/bin/python3
"""Trains the vocal-separation network and exports it to ONNX.

The network takes the application's spectrogram tensor "input" [batch, 4, 2048, frames]
(planes: left real, left imaginary, right real, right imaginary; bins 0 to 2,047 of a
5,120-point STFT, hop 1,024, periodic Hann window, centred with reflection) and returns the
accompaniment spectrogram in the same layout. Inside, it estimates a real mask per channel
and bin from band-split magnitude and inter-channel phase features; the mask multiplies the
input's complex planes. The application multiplies the result by 1.025 before it subtracts it
from the mix, so the exported graph divides by that gain.

Training uses the clips of separation_data.py: random crops of an accompaniment clip and a
vocal clip, mixed at random vocal-to-accompaniment ratios (some crops without voice), through
the same STFT as the application. The loss is a thresholded SDR of the accompaniment's
complex spectrogram, which is also the vocal's (vocals = mix - accompaniment).

At the end the held-out songs (other grooves, MIDI songs and voices) are separated exactly as
the application does (15 s chunks with 1 s of context, 261,120-sample segments) and SI-SDR
and SDR of both stems are printed against the unprocessed mix.

Usage:
  /usr/bin/python3 tools/models/separation_train.py \
      --data /tmp/sepdata --minutes 100 --out models/data/separator.onnx
"""

import argparse
import copy
import glob
import math
import os
import random
import sys
import time

# Set before torch starts its thread pools: the machine is shared with compilers, and
# spinning workers waiting at barriers stall a step many times over when a core is taken.
os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")
# The pointwise layers are matrix products in OpenBLAS. Its pthread pool spins while it waits:
# on a machine whose cores were all taken, a step took 7.5 s with three OpenBLAS threads and
# 3.5 s with one, so it gets one thread unless told otherwise (--blas-threads).
_early = argparse.ArgumentParser(add_help=False)
_early.add_argument("--blas-threads", default="1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", _early.parse_known_args()[0].blas_threads)

import numpy as np  # noqa: E402
import torch  # noqa: E402
import torch.nn as nn  # noqa: E402
import torch.nn.functional as F  # noqa: E402

RATE = 44100
N_FFT = 5120
HOP = 1024
N_BINS = 2048
SEGMENT = 261120            # (256 - 1) * HOP
# The separate job multiplies the network's accompaniment by this gain; the graph divides it out.
STEM_GAIN = 1.025
CHUNK, CONTEXT = 661500, 44100

# Band split of bins 0..2047: (bins per band, number of bands)
BANDS = [(8, 16), (16, 16), (32, 12), (64, 8), (128, 6)]


def window():
    return torch.hann_window(N_FFT, periodic=True, dtype=torch.float64).float()


def stft(x, win):
    """x [..., samples] -> complex [..., 2048, frames], the application's framing."""
    shape = x.shape
    spec = torch.stft(x.reshape(-1, shape[-1]), N_FFT, HOP, window=win, center=True,
                      pad_mode="reflect", return_complex=True)
    return spec[:, :N_BINS].reshape(*shape[:-1], N_BINS, spec.shape[-1])


def istft(spec, win, length):
    shape = spec.shape
    full = torch.zeros(int(np.prod(shape[:-2])), N_FFT // 2 + 1, shape[-1], dtype=spec.dtype)
    full[:, :N_BINS] = spec.reshape(-1, N_BINS, shape[-1])
    full[:, 0] = full[:, 0].real.to(spec.dtype)
    out = torch.istft(full, N_FFT, HOP, window=win, center=True, length=length)
    return out.reshape(*shape[:-2], length)


# ---------------------------------------------------------------------------------------------
# the network

class Block(nn.Module):
    """One residual block over the band grid, kept as [B, bands, T, D] (channels last, so that
    the norms are one pass and the pointwise layers plain matrix products): a depthwise
    convolution over three bands by three frames, its time taps `dilation` frames apart, a
    pointwise feed-forward layer, and a learned mixing of all bands with each other."""

    def __init__(self, dim, dilation, n_bands, expand=2):
        super().__init__()
        self.dilation = dilation
        self.norm = nn.LayerNorm(dim)
        self.dw = nn.Conv2d(dim, dim, (3, 3), padding=(1, 1), groups=dim)
        self.pw1 = nn.Linear(dim, int(round(expand * dim)))
        self.pw2 = nn.Linear(int(round(expand * dim)), dim)
        self.band_norm = nn.LayerNorm(dim)
        self.band_mix = nn.Linear(n_bands, n_bands)
        nn.init.zeros_(self.band_mix.weight)
        nn.init.zeros_(self.band_mix.bias)

    def depthwise(self, x):
        """The depthwise convolution of x [B, bands, T, D]. With a dilation d the frames are
        split into d interleaved phases and each is convolved undilated (zero padded at both
        ends of every phase, which is what a dilated convolution does)."""
        b, h, t, c = x.shape
        d = self.dilation
        if d == 1:
            return self.dw(x.permute(0, 3, 1, 2)).permute(0, 2, 3, 1)
        y = x.reshape(b, h, t // d, d, c).permute(0, 3, 1, 2, 4).reshape(b * d, h, t // d, c)
        y = self.dw(y.permute(0, 3, 1, 2)).permute(0, 2, 3, 1)          # [B*d, bands, T/d, D]
        return y.reshape(b, d, h, t // d, c).permute(0, 2, 3, 1, 4).reshape(b, h, t, c)

    def forward(self, x):                     # x [B, bands, T, D]
        x = x + self.pw2(F.relu(self.pw1(self.depthwise(self.norm(x)))))
        mixed = self.band_mix(self.band_norm(x).permute(0, 2, 3, 1))       # [B, T, D, bands]
        return x + mixed.permute(0, 3, 1, 2)


class FrameSequence(nn.Module):
    """A residual branch across time at a quarter of the frame rate: each band's features are
    normed and projected to a narrow width, averaged over groups of `pool` frames (the last group
    may be shorter), run through a bidirectional GRU along the groups (the bands are the batch,
    one GRU for all of them), projected back and added to every frame of its group. The output
    projection starts at zero, so a network with this branch starts as the one without it."""

    def __init__(self, dim, width=32, pool=4):
        super().__init__()
        self.pool = pool
        self.norm = nn.LayerNorm(dim)
        self.down = nn.Linear(dim, width)
        self.gru = nn.GRU(width, width, batch_first=True, bidirectional=True)
        self.up = nn.Linear(2 * width, dim)
        nn.init.zeros_(self.up.weight)
        nn.init.zeros_(self.up.bias)

    def forward(self, x):                     # x [B, bands, T, D]
        # The projections are two-dimensional products, so that the exported graph has them as
        # Gemm nodes whose weights keep their parameters' names (load_exported reads them back).
        b, h, t, c = x.shape
        width = self.down.weight.shape[0]
        y = F.layer_norm(x, self.norm.normalized_shape, self.norm.weight, self.norm.bias, self.norm.eps).reshape(-1, c)
        y = F.linear(y, self.down.weight, self.down.bias).reshape(b * h, 1, t, width)
        # Means over groups of frames, the last group as long as what is left of it. Torch
        # divides that group by its length; the exported graph (a zero Pad before the pooling)
        # came out of ONNX Runtime 1.22 differently when the frames do not divide by the group
        # (0.013 apart at 30 frames), so the sums are divided by the pooled ones as well, which
        # gives the mean under either rule.
        kernel = (self.pool, 1)
        y = (F.avg_pool2d(y, kernel, kernel, ceil_mode=True)
             / F.avg_pool2d(torch.ones_like(y[:1, :, :, :1]), kernel, kernel, ceil_mode=True))   # [B*bands, 1, T/pool, W]
        y, _ = self.gru(y.squeeze(1))                                        # [B*bands, T/pool, 2W]
        y = F.linear(y.reshape(-1, 2 * width), self.up.weight, self.up.bias)  # [B*bands*T/pool, D]
        y = y.reshape(b * h, -1, 1, c).expand(-1, -1, self.pool, -1).reshape(b, h, -1, c)
        return x + y[:, :, :t]


class BandMaskNet(nn.Module):
    FEATURES = 4

    DILATIONS = (1, 2, 4, 8, 16, 32, 1, 4, 16)

    def __init__(self, dim=64, dilations=DILATIONS, hidden=128, expand=2, seq_after=0, seq_width=32):
        """`seq_after` > 0 puts a FrameSequence branch after that many blocks (0: none)."""
        super().__init__()
        self.dim = dim
        if not 0 <= seq_after <= len(dilations):
            raise ValueError(f"a sequence layer after block {seq_after} of {len(dilations)}")
        self.seq_after = seq_after
        self.n_bands = sum(n for _, n in BANDS)
        self.proj = nn.ParameterList()
        self.proj_bias = nn.ParameterList()
        self.head = nn.ParameterList()
        self.head_bias = nn.ParameterList()
        for width, count in BANDS:
            fan_in = width * self.FEATURES
            self.proj.append(nn.Parameter(torch.randn(count, fan_in, dim) / math.sqrt(fan_in)))
            self.proj_bias.append(nn.Parameter(torch.zeros(count, 1, dim)))
            self.head.append(nn.Parameter(torch.randn(count, hidden, width * 2) * 0.01))
            self.head_bias.append(nn.Parameter(torch.full((count, 1, width * 2), 2.0)))
        self.blocks = nn.ModuleList(Block(dim, d, self.n_bands, expand) for d in dilations)
        self.seq = FrameSequence(dim, seq_width) if seq_after else None
        self.out_norm = nn.LayerNorm(dim)
        self.out_pw = nn.Linear(dim, hidden)

    def band_features(self, re, im, batch, frames):
        """re, im [B, 2, 2048, T] -> the bands' projected features [B, bands, T, D] (a view,
        not contiguous): log magnitudes and the inter-channel phase, per band."""
        mag = torch.sqrt(re * re + im * im + 1e-12)
        scale = torch.sqrt((mag * mag).mean(dim=(1, 2, 3), keepdim=True) + 1e-12)
        logmag = torch.log(mag / scale + 1e-3) / 4.0
        cross_re = re[:, 0] * re[:, 1] + im[:, 0] * im[:, 1]
        cross_im = im[:, 0] * re[:, 1] - re[:, 0] * im[:, 1]
        denom = mag[:, 0] * mag[:, 1] + 1e-3 * scale[:, 0] ** 2
        feats = torch.stack([logmag[:, 0], logmag[:, 1], cross_re / denom, cross_im / denom], dim=-1)
        feats = feats.permute(0, 2, 1, 3)     # [B, T, 2048, 4]
        parts, start = [], 0
        for (width, count), w, b in zip(BANDS, self.proj, self.proj_bias):
            f = feats[:, :, start:start + width * count].reshape(batch * frames, count, width * self.FEATURES)
            parts.append(torch.bmm(f.transpose(0, 1), w) + b)   # [count, B*T, D]
            start += width * count
        x = torch.cat(parts, dim=0).reshape(self.n_bands, batch, frames, self.dim)
        return x.permute(1, 0, 2, 3)                        # [B, bands, T, D]

    def band_logits(self, h, batch, frames):
        """The mask heads: h [bands, B*T, H] -> logits [B, 2, 2048, T]."""
        masks, band = [], 0
        for (width, count), w, b in zip(BANDS, self.head, self.head_bias):
            m = torch.bmm(h[band:band + count], w) + b     # [count, B*T, width*2]
            m = m.reshape(count, batch, frames, width, 2).permute(1, 4, 0, 3, 2)
            masks.append(m.reshape(batch, 2, count * width, frames))
            band += count
        return torch.cat(masks, dim=2)                     # [B, 2, 2048, T]

    def mask(self, re, im):
        """re, im [B, 2, 2048, T] -> mask [B, 2, 2048, T] in (0, 1)."""
        batch, frames = re.shape[0], re.shape[-1]
        x = self.band_features(re, im, batch, frames).contiguous()        # [B, bands, T, D]
        for i, block in enumerate(self.blocks):
            x = block(x)
            if i + 1 == self.seq_after:
                x = self.seq(x)
        h = F.relu(self.out_pw(self.out_norm(x)))         # [B, bands, T, H]
        h = h.permute(1, 0, 2, 3).reshape(self.n_bands, batch * frames, -1)   # [bands, B*T, H]
        logits = self.band_logits(h, batch, frames)
        return torch.sigmoid(logits.clamp(-12.0, 12.0))

    def forward(self, spec):
        """spec complex [B, 2, 2048, T] -> accompaniment estimate, complex."""
        m = self.mask(spec.real, spec.imag)
        return spec * m


class Exported(nn.Module):
    """The application's tensor layout around the network, with its gain taken out.

    The graph computes what BandMaskNet.mask does, laid out for the runtime: the pointwise layers
    are two-dimensional matrix products with their bias (and ReLU) in the same node, the band
    mixing multiplies the bands from the left instead of moving them last and back, a dilated
    depthwise convolution is one convolution with that dilation (not split into phases), the
    norms are single LayerNormalization nodes (opset 17), and the mask multiplies both complex
    planes of a channel in one broadcast product. Every weight keeps its parameter's name.

    The band mixings' biases are left out. A bias of band h adds the same number to every channel
    of that band at every frame, and everything that reads the blocks' sum (the next block's two
    norms, the output norm) normalizes over the channels, which takes such a number away again:
    the output is the same up to rounding, and a segment skips one addition over its whole
    feature grid per block."""

    OPSET = 17

    def __init__(self, net):
        super().__init__()
        self.net = net

    def block(self, i, x):                    # x [B, bands, T, D]
        blk = self.net.blocks[i]
        b, t = x.shape[0], x.shape[2]
        h, c, d = self.net.n_bands, self.net.dim, blk.dilation
        y = F.layer_norm(x, (c,), blk.norm.weight, blk.norm.bias, blk.norm.eps)
        y = F.conv2d(y.permute(0, 3, 1, 2), blk.dw.weight, blk.dw.bias, padding=(1, d), dilation=(1, d),
                     groups=c).permute(0, 2, 3, 1).reshape(-1, c)
        y = F.linear(F.relu(F.linear(y, blk.pw1.weight, blk.pw1.bias)), blk.pw2.weight, blk.pw2.bias)
        x = x + y.reshape(b, h, t, c)
        m = F.layer_norm(x, (c,), blk.band_norm.weight, blk.band_norm.bias, blk.band_norm.eps)
        mixed = torch.matmul(blk.band_mix.weight, m.reshape(b, h, t * c)).reshape(b, h, t, c)
        return x + mixed

    def forward(self, x):                      # [B, 4, 2048, T]
        net = self.net
        batch, frames = x.shape[0], x.shape[-1]
        planes = x.reshape(batch, 2, 2, N_BINS, frames)
        re, im = planes[:, :, 0], planes[:, :, 1]        # [B, 2, 2048, T]
        x = net.band_features(re, im, batch, frames)                     # [B, bands, T, D]
        for i in range(len(net.blocks)):
            x = self.block(i, x)
            if i + 1 == net.seq_after:
                x = net.seq(x)          # the GRU is one ONNX GRU node
        hidden = net.out_pw.weight.shape[0]
        h = F.layer_norm(x, (net.dim,), net.out_norm.weight, net.out_norm.bias, net.out_norm.eps)
        h = F.relu(F.linear(h.reshape(-1, net.dim), net.out_pw.weight, net.out_pw.bias))
        h = h.reshape(batch, net.n_bands, frames, hidden).permute(1, 0, 2, 3).reshape(net.n_bands, batch * frames, hidden)
        logits = net.band_logits(h, batch, frames)
        m = torch.sigmoid(logits.clamp(-12.0, 12.0)) * (1.0 / STEM_GAIN)
        return (planes * m.unsqueeze(2)).reshape(batch, 4, N_BINS, frames)


# ---------------------------------------------------------------------------------------------
# data

class Clips:
    def __init__(self, folder, kind):
        self.folder, self.kind = folder, kind
        self.arrays, self.rms, self.paths = [], [], []
        self.refresh()

    def refresh(self):
        for path in sorted(glob.glob(os.path.join(self.folder, f"{self.kind}_*.npy"))):
            if path in self.paths:
                continue
            try:
                a = np.load(path, mmap_mode="r")
            except (ValueError, OSError):
                continue                        # still being written
            if a.ndim != 2 or a.shape[0] != 2:
                continue
            sub = a[:, ::64].astype(np.float32) / 32768.0
            self.paths.append(path)
            self.arrays.append(a)
            self.rms.append(float(np.sqrt(np.mean(sub ** 2))) + 1e-6)
        return len(self.paths)

    def crop(self, rng, length):
        i = rng.randrange(len(self.arrays))
        a = self.arrays[i]
        start = rng.randrange(0, a.shape[1] - length)
        return np.asarray(a[:, start:start + length], dtype=np.float32) / 32768.0, self.rms[i]


def shifted_crop(clips, rng, length, semitones):
    """A crop played back faster or slower by up to `semitones` (pitch, formants and tempo
    together, by linear interpolation), which makes new voices and instruments of the clips."""
    if semitones <= 0 or rng.random() < 0.3:
        return clips.crop(rng, length)
    factor = 2 ** (rng.uniform(-semitones, semitones) / 12)
    src, rms = clips.crop(rng, int(math.ceil((length - 1) * factor)) + 2)
    pos = np.arange(length) * factor
    out = np.stack([np.interp(pos, np.arange(src.shape[1]), ch) for ch in src]).astype(np.float32)
    return out, rms


def make_batch(rng, acc, voc, batch, length, semitones=0.0):
    mix_acc, mix_voc = [], []
    for _ in range(batch):
        a, arms = shifted_crop(acc, rng, length, semitones)
        v, vrms = shifted_crop(voc, rng, length, semitones)
        ratio_db = rng.uniform(-10.0, 10.0)
        v = v * (arms / vrms) * 10 ** (ratio_db / 20)
        r = rng.random()
        if r < 0.08:
            v = v * 0.0                          # accompaniment alone
        elif r < 0.12:
            a = a * 0.0                          # voice alone
        elif r < 0.3:                            # a stretch of 1 to 3 s without voice
            gap = min(length, int(rng.uniform(1.0, 3.0) * RATE))
            at = rng.randrange(0, length - gap + 1)
            v = v.copy()
            v[:, at:at + gap] = 0.0
        level = 10 ** (rng.uniform(-20.0, 4.0) / 20) / (max(np.abs(a + v).max(), 1e-4))
        a, v = a * level, v * level
        if rng.random() < 0.5:
            a = a[::-1]
        if rng.random() < 0.5:
            v = v[::-1]
        mix_acc.append(np.ascontiguousarray(a))
        mix_voc.append(np.ascontiguousarray(v))
    return torch.from_numpy(np.stack(mix_acc)), torch.from_numpy(np.stack(mix_voc))


def sdr_loss(est, target, mix, tau=1e-3):
    err = (est - target).abs().pow(2).sum(dim=(1, 2, 3))
    ref = mix.abs().pow(2).sum(dim=(1, 2, 3)) + 1e-8
    return (10 * torch.log10(err + tau * ref) - 10 * torch.log10(ref)).mean()


def vocal_wave_loss(est, mix, voc, win, tau=1e-3):
    """Negative SI-SDR of the vocal as the application makes it: the mix less the waveform of
    the estimated accompaniment after the inverse STFT (est complex [B, 2, 2048, T], mix and
    voc [B, 2, samples]), over both channels of a crop. The error is floored at `tau` times the
    mix's energy, as in sdr_loss, so crops without voice (whose target is silence) are scored by
    how little of the mix the vocal keeps, and near-perfect crops do not dominate a batch."""
    bins, frames = est.shape[-2:]
    full = torch.cat([est.reshape(-1, bins, frames),
                      est.new_zeros(est.shape[0] * est.shape[1], N_FFT // 2 + 1 - bins, frames)], dim=1)
    acc = torch.istft(full, N_FFT, HOP, window=win, center=True, length=mix.shape[-1])
    v_est = (mix.reshape(acc.shape) - acc).reshape(mix.shape[0], -1)
    v, m = voc.reshape(mix.shape[0], -1), mix.reshape(mix.shape[0], -1)
    alpha = (v_est * v).sum(dim=1, keepdim=True) / ((v * v).sum(dim=1, keepdim=True) + 1e-8)
    target = alpha * v
    floor = tau * (m * m).sum(dim=1) + 1e-8
    err = (v_est - target).pow(2).sum(dim=1)
    return (10 * torch.log10(err + floor) - 10 * torch.log10(target.pow(2).sum(dim=1) + floor)).mean()


def quiet_loss(est, spec_mix, spec_acc, floor=1e-5, min_frames=4):
    """How much of the mix the vocal stem keeps where the crop has no voice at all, in dB
    (est, spec_mix, spec_acc complex [B, 2, bins, T]). The spectral and waveform losses stop
    caring once the error sits about 30 dB under the crop's whole mix, so the accompaniment
    left in the stem between phrases stays at about 20 dB under the sung level, and the voice
    trim and the aligner hear it as voice. Frames count as without voice when the vocal's energy
    there is 80 dB or more under the mix's (exact zeros, up to the rounding of the two STFTs);
    a crop with fewer than `min_frames` such frames is passed over. The keep ratio is floored
    at `floor` (-50 dB), so a crop already that clean adds no gradient. The mean over the crops
    that have such frames, 0 when none has."""
    voc = spec_mix - spec_acc
    pv = voc.abs().pow(2).sum(dim=(1, 2))                 # [B, T]
    pm = spec_mix.abs().pow(2).sum(dim=(1, 2))
    quiet = (pv <= 1e-8 * pm) & (pm > 0)
    keep = (spec_mix - est).abs().pow(2).sum(dim=(1, 2))
    kept = (keep * quiet).sum(dim=1)
    total = (pm * quiet).sum(dim=1)
    use = quiet.sum(dim=1) >= min_frames
    if not bool(use.any()):
        return est.real.new_zeros(())
    ratio = kept[use] / total[use]
    return (10 * torch.log10(ratio + floor)).mean()


# ---------------------------------------------------------------------------------------------
# the application's chunked separation, for the held-out evaluation

def run_segments(net, seg, win):
    """seg [2, SEGMENT] -> accompaniment [2, SEGMENT] through the exported layout."""
    spec = stft(torch.from_numpy(seg), win)               # [2, 2048, 256]
    x = torch.stack([spec.real, spec.imag], dim=1).reshape(1, 4, N_BINS, -1)
    y = net(x).reshape(2, 2, N_BINS, -1)
    out = torch.complex(y[:, 0], y[:, 1])
    return istft(out, win, SEGMENT).numpy()


def separate_like_app(net, mix, win):
    length = mix.shape[1]
    starts = [0] if length else []
    while starts and starts[-1] + CHUNK + CONTEXT < length:
        starts.append(starts[-1] + CHUNK)
    stride = SEGMENT - N_FFT
    result = []
    for i, s in enumerate(starts):
        a = s - CONTEXT if i > 0 else 0
        e = min(s + CHUNK + CONTEXT, length)
        r = e - a
        p = r + (stride - r % stride)
        buf = np.zeros((2, p + N_FFT), dtype=np.float32)
        buf[:, N_FFT // 2:N_FFT // 2 + r] = mix[:, a:e]
        pieces = []
        for k in range(p // stride):
            seg = buf[:, k * stride:k * stride + SEGMENT]
            pieces.append(run_segments(net, seg, win)[:, N_FFT // 2:N_FFT // 2 + stride])
        chunk = np.concatenate(pieces, axis=1)
        k0 = CONTEXT if i > 0 else 0
        k1 = r - CONTEXT if s + CHUNK + CONTEXT < length else r
        result.append(chunk[:, k0:k1])
    acc = np.concatenate(result, axis=1)[:, :length] * np.float32(STEM_GAIN)
    return acc, mix - acc


def si_sdr(est, ref):
    est, ref = est.reshape(-1).astype(np.float64), ref.reshape(-1).astype(np.float64)
    alpha = np.dot(est, ref) / (np.dot(ref, ref) + 1e-12)
    target = alpha * ref
    return 10 * np.log10((np.dot(target, target) + 1e-12) / (np.sum((est - target) ** 2) + 1e-12))


def sdr(est, ref):
    est, ref = est.reshape(-1).astype(np.float64), ref.reshape(-1).astype(np.float64)
    return 10 * np.log10((np.dot(ref, ref) + 1e-12) / (np.sum((est - ref) ** 2) + 1e-12))


def frame_power(x, frame=2205):
    """Mean power of both channels over frames of 50 ms."""
    n = x.shape[-1] // frame * frame
    return np.mean(x[..., :n].reshape(x.shape[0], -1, frame).astype(np.float64) ** 2, axis=(0, 2))


def test_songs(folder, seed=7, ratios=(-3.0, 6.0), sung_only=False):
    """The held-out songs of a folder (acc_N.npy with voc_N.npy), the voice set at a random
    ratio to the accompaniment: over the whole song, or with `sung_only` over the frames where
    the voice sings."""
    rng = random.Random(seed)
    songs = []
    for path in sorted(glob.glob(os.path.join(folder, "acc_*.npy"))):
        vpath = path.replace("acc_", "voc_")
        if not os.path.exists(vpath):
            continue
        a = np.load(path).astype(np.float32) / 32768.0
        v = np.load(vpath).astype(np.float32) / 32768.0
        ratio_db = rng.uniform(*ratios)
        if sung_only:
            pv, pa = frame_power(v), frame_power(a)
            sung = pv > 1e-4 * pv.max()
            scale = np.sqrt(pa[sung].mean() / (pv[sung].mean() + 1e-12))
        else:
            scale = np.sqrt(np.mean(a ** 2)) / (np.sqrt(np.mean(v ** 2)) + 1e-9)
        v = v * scale * 10 ** (ratio_db / 20)
        peak = np.abs(a + v).max() / 0.8
        songs.append((os.path.basename(path), a / peak, v / peak))
    return songs


def quiet_depth(voc_est, v):
    """How far the vocal stem stays under the sung level where nobody sings: the vocal's mean
    power over its sung frames against the stem's over the stretches of at least 1 s where the
    true vocal is 50 dB or more under that level, in dB (None when there is no such stretch)."""
    pv, pe = frame_power(v), frame_power(voc_est)
    sung = pv > 1e-4 * pv.max()
    if not sung.any():
        return None
    level = pv[sung].mean()
    quiet = pv < level * 1e-5
    mask = np.zeros_like(quiet)
    run = 0
    for i, q in enumerate(np.append(quiet, False)):
        if q:
            run += 1
            continue
        if run >= 20:                       # 20 frames of 50 ms
            mask[i - run:i] = True
        run = 0
    if not mask.any():
        return None
    return float(10 * np.log10(level / (pe[mask].mean() + 1e-20)))


def evaluate(exported, songs, win, verbose=False):
    """Separates the songs as the application does. Returns the rows per song: vocal and
    accompaniment SI-SDR and SDR of the stems and of the mix, and the quiet depth."""
    rows = []
    with torch.no_grad():
        for name, a, v in songs:
            mix = a + v
            acc, voc = separate_like_app(exported, mix, win)
            depth = quiet_depth(voc, v)
            rows.append([si_sdr(voc, v), sdr(voc, v), si_sdr(acc, a), sdr(acc, a),
                         si_sdr(mix, v), sdr(mix, v), si_sdr(mix, a), sdr(mix, a),
                         np.nan if depth is None else depth])
            if verbose:
                print(f"  {name}: vocals SI-SDR {rows[-1][0]:6.2f} dB (mix {rows[-1][4]:6.2f}), "
                      f"accompaniment SI-SDR {rows[-1][2]:6.2f} dB (mix {rows[-1][6]:6.2f})"
                      + ("" if depth is None else f", stem {depth:5.1f} dB under the sung level where nobody sings"),
                      flush=True)
    return np.array(rows) if rows else np.full((1, 9), np.nan)


def report(rows, title):
    m = np.nanmean(rows[:, :8], axis=0)
    gain_v, gain_a = rows[:, 0] - rows[:, 4], rows[:, 2] - rows[:, 6]
    print(f"{title}: {len(rows)} songs; vocal SI-SDR improvement mean {gain_v.mean():+.2f} dB, median"
          f" {np.median(gain_v):+.2f} dB, worst {gain_v.min():+.2f} dB; accompaniment mean {gain_a.mean():+.2f} dB,"
          f" median {np.median(gain_a):+.2f} dB, worst {gain_a.min():+.2f} dB")
    print(f"  vocals        SI-SDR {m[0]:6.2f} dB  SDR {m[1]:6.2f} dB   (mix: SI-SDR {m[4]:6.2f}, SDR {m[5]:6.2f};"
          f" improvement {m[0] - m[4]:+.2f} / {m[1] - m[5]:+.2f} dB)")
    print(f"  accompaniment SI-SDR {m[2]:6.2f} dB  SDR {m[3]:6.2f} dB   (mix: SI-SDR {m[6]:6.2f}, SDR {m[7]:6.2f};"
          f" improvement {m[2] - m[6]:+.2f} / {m[3] - m[7]:+.2f} dB)")
    depth = rows[:, 8][~np.isnan(rows[:, 8])]
    if depth.size:
        print(f"  where nobody sings (stretches of 1 s or more, {depth.size} songs): vocal stem under the sung level"
              f" median {np.median(depth):.1f} dB, worst {depth.min():.1f} dB", flush=True)
    return gain_v.mean()


# ---------------------------------------------------------------------------------------------

def widen_state(net, state):
    """A state dict for `net` made from `state`, whose blocks' feed-forward layers may have fewer
    hidden units than net's (a network trained before its blocks were widened). The missing
    units take net's own values for their input weights and biases (small random ones in a new
    network) and zeros for their output weights, so the widened network computes exactly what
    the narrower one did, and the new units start learning from the first step (their output
    weights get the gradient of their activations). Returns the state and the narrower width
    (None when nothing was widened)."""
    own = net.state_dict()
    out, narrow = dict(state), None
    for b in range(len(net.blocks)):
        key = f"blocks.{b}.pw1.weight"
        if key not in state or state[key].shape == own[key].shape:
            continue
        have, want = state[key].shape[0], own[key].shape[0]
        if have > want or state[key].shape[1] != own[key].shape[1]:
            raise SystemExit(f"{key} is {tuple(state[key].shape)}, the network has {tuple(own[key].shape)} (--expand)")
        if narrow not in (None, have):
            raise SystemExit(f"blocks of {narrow} and {have} hidden units in one network")
        narrow = have
        w1, b1 = own[key].clone(), own[f"blocks.{b}.pw1.bias"].clone()
        w1[:have], b1[:have] = state[key], state[f"blocks.{b}.pw1.bias"]
        w2 = torch.zeros_like(own[f"blocks.{b}.pw2.weight"])
        w2[:, :have] = state[f"blocks.{b}.pw2.weight"]
        out[key], out[f"blocks.{b}.pw1.bias"], out[f"blocks.{b}.pw2.weight"] = w1, b1, w2
    return out, narrow


def new_parts(net, loaded, narrow):
    """What a load added to a trained network, as (parameter, index) pairs for FasterParts:
    every parameter of the blocks after the first `loaded` (started as identities), and in the
    others the hidden units beyond the first `narrow` (None: not widened)."""
    parts = []
    for block in net.blocks[loaded:]:
        parts += [(p, (slice(None),)) for p in block.parameters()]
    if narrow is not None:
        for block in net.blocks[:loaded]:
            parts += [(block.pw1.weight, (slice(narrow, None),)), (block.pw1.bias, (slice(narrow, None),)),
                      (block.pw2.weight, (slice(None), slice(narrow, None)))]
    return parts


class FasterParts:
    """Multiplies the optimiser's step on parts of parameters by `factor`: the parts are copied
    before the step and their change scaled after it. With AdamW the step is the rate times a
    function of the gradients' moments (the weight decay included), so this is exactly a rate
    `factor` times higher for those parts, which an optimiser's groups cannot give to a slice of
    one tensor (the new hidden units of a widened layer share its weight matrix)."""

    def __init__(self, parts, factor):
        self.parts, self.factor, self.saved = parts, factor, []

    def before(self):
        self.saved = [p.detach()[idx].clone() for p, idx in self.parts]

    def after(self):
        with torch.no_grad():
            for (p, idx), old in zip(self.parts, self.saved):
                p[idx] = old + (p[idx] - old) * self.factor
        self.saved = []


def load_exported(net, path):
    """Loads the weights of a network exported by this script (the state file need not exist).
    Three graphs are read: this script's (every weight under its parameter's name, no band
    mixing biases: they start at zero, which changes no output, see Exported), the one before it
    (the same, with the band mixings' biases as columns named `band_mix_bias.<block>`) and the
    earliest, which kept every parameter by name except the linear layers' weights, held
    transposed as unnamed matrix-product constants in the order the layers run. When `net` has
    more blocks than the exported one, the extra blocks (the last ones) start as identities:
    their output layers (the feed-forward's and the band mixing's) are zeroed, so the loaded network computes what the exported one did;
    the same for a sequence layer (`seq_after`) that the exported network lacks, and for
    feed-forward layers narrower than net's (widen_state). A graph with a sequence layer names
    the block it follows in its metadata, which must match `net`'s. Returns the number of blocks
    loaded and the narrower width of the feed-forward layers when they were widened (else None),
    which is what new_parts needs."""
    import onnx
    import onnx.numpy_helper
    model = onnx.load(path)
    graph = model.graph
    seq_after = int({p.key: p.value for p in model.metadata_props}.get("seq_after", 0))
    if seq_after and seq_after != net.seq_after:
        raise SystemExit(f"{path}: its sequence layer follows block {seq_after}, not {net.seq_after} (--seq-after)")
    init = {i.name: torch.from_numpy(onnx.numpy_helper.to_array(i).copy()) for i in graph.initializer}
    state = net.state_dict()
    init.update(gru_weights(graph, init))
    if "net.blocks.0.pw1.weight" in init:
        loaded = sum(1 for k in init if k.startswith("net.blocks.") and k.endswith(".pw1.weight"))
        linear = {}
        for b in range(loaded):
            bias = init.get(f"band_mix_bias.{b}")
            init[f"net.blocks.{b}.band_mix.bias"] = (bias.reshape(-1) if bias is not None
                                                     else torch.zeros(net.n_bands))
    else:
        mats = sorted((k for k in init if k.startswith("onnx::MatMul_")), key=lambda k: int(k.split("_")[-1]))
        if len(mats) % 3 != 1:
            raise SystemExit(f"{path}: {len(mats)} matrix constants do not fit a network of blocks")
        loaded = (len(mats) - 1) // 3
        keys = [f"blocks.{b}.{layer}.weight" for b in range(loaded)
                for layer in ("pw1", "pw2", "band_mix")] + ["out_pw.weight"]
        linear = {key: init[mat].t().contiguous() for key, mat in zip(keys, mats)}
    if not 0 < loaded <= len(net.blocks):
        raise SystemExit(f"{path}: {loaded} blocks do not fit a network of {len(net.blocks)} blocks")
    with torch.no_grad():
        for block in net.blocks[loaded:]:         # both residual branches add nothing
            block.pw2.weight.zero_()
            block.pw2.bias.zero_()
            block.band_mix.weight.zero_()
            block.band_mix.bias.zero_()
    fresh = tuple(f"blocks.{b}." for b in range(loaded, len(net.blocks)))
    if net.seq is not None and "net.seq.up.weight" not in init:
        fresh += ("seq.",)                # a new sequence branch: it adds zero
        with torch.no_grad():
            net.seq.up.weight.zero_()
            net.seq.up.bias.zero_()
    elif net.seq is None and seq_after:
        raise SystemExit(f"{path}: the exported network has a sequence layer after block {seq_after} (--seq-after)")
    new = {k: init["net." + k] for k in state if "net." + k in init}
    new.update(linear)
    new, narrow = widen_state(net, new)
    for key, value in new.items():
        if value.shape != state[key].shape:
            raise SystemExit(f"{path}: {key} is {tuple(value.shape)}, the network has {tuple(state[key].shape)}")
    missing = [k for k in state if k not in new and not k.startswith(fresh)]
    if missing:
        raise SystemExit(f"{path}: no weights for {', '.join(missing)}")
    net.load_state_dict(new, strict=False)
    if loaded < len(net.blocks):
        print(f"{path}: {loaded} blocks loaded, {len(net.blocks) - loaded} more start as identities", flush=True)
    if "seq." in fresh:
        print(f"{path}: no sequence layer in it, the new one starts adding nothing", flush=True)
    if narrow is not None:
        print(f"{path}: feed-forward layers widened from {narrow} to {net.blocks[0].pw1.weight.shape[0]} units,"
              f" the new ones adding nothing", flush=True)
    return loaded, narrow


def gru_weights(graph, init):
    """The parameters of the sequence layer's GRU, read back from the exported GRU node, whose
    weights are the parameters rearranged: W [directions, 3 H, inputs] and R [directions, 3 H, H]
    with the gates in the order update, reset, new (torch: reset, update, new), and B
    [directions, 6 H], the input biases then the recurrent ones. {} without such a node."""
    nodes = [n for n in graph.node if n.op_type == "GRU"]
    if not nodes:
        return {}
    if len(nodes) > 1:
        raise SystemExit(f"{len(nodes)} GRU nodes in the graph, the network has one")
    w, r, b = (init[name] for name in nodes[0].input[1:4])
    hidden = r.shape[-1]
    order = torch.cat([torch.arange(hidden, 2 * hidden), torch.arange(hidden), torch.arange(2 * hidden, 3 * hidden)])
    out = {}
    for d, suffix in enumerate(("", "_reverse")):
        out[f"net.seq.gru.weight_ih_l0{suffix}"] = w[d][order].contiguous()
        out[f"net.seq.gru.weight_hh_l0{suffix}"] = r[d][order].contiguous()
        out[f"net.seq.gru.bias_ih_l0{suffix}"] = b[d, :3 * hidden][order].contiguous()
        out[f"net.seq.gru.bias_hh_l0{suffix}"] = b[d, 3 * hidden:][order].contiguous()
    return out


def export(net, path):
    import onnx
    model = Exported(net).eval()
    dummy = torch.zeros(1, 4, N_BINS, 256)
    tmp = path + ".tmp"
    with torch.no_grad():
        torch.onnx.export(model, (dummy,), tmp, input_names=["input"], output_names=["output"],
                          dynamic_axes={"input": {0: "batch", 3: "frames"}, "output": {0: "batch", 3: "frames"}},
                          opset_version=Exported.OPSET, do_constant_folding=True)
    graph = onnx.load(tmp)
    if net.seq is not None:
        # which block the sequence layer follows is not in the weights: load_exported checks it
        graph.metadata_props.add(key="seq_after", value=str(net.seq_after))
        onnx.save(graph, tmp)
    onnx.checker.check_model(graph)
    os.replace(tmp, path)
    print(f"exported {path}: {os.path.getsize(path)} bytes", flush=True)


PARTS = ("reading and mixing crops", "STFT", "network and loss", "backward pass", "optimiser")


def param_groups(net, lr, seq_lr=None):
    """The optimiser's groups: the sequence layer's parameters at their own rate when one is
    given (a branch that starts from nothing inside a trained network), everything else at lr."""
    seq = [p for n, p in net.named_parameters() if n.startswith("seq.")]
    rest = [p for n, p in net.named_parameters() if not n.startswith("seq.")]
    if not seq or seq_lr is None:
        return [{"params": seq + rest, "lr": lr}]
    return [{"params": rest, "lr": lr}, {"params": seq, "lr": seq_lr}]


def set_rates(opt, base_rates, scale):
    """Sets each group's rate to its base rate times the schedule's scale. The bases are kept
    apart: the optimiser's groups are the dicts it was given, so scaling their own rates would
    compound the schedule from step to step."""
    for group, base in zip(opt.param_groups, base_rates):
        group["lr"] = base * scale


def save_state(net, ema, checkpoint, opt=None):
    """The state files: the weights, the weight average (`.ema`) and the optimiser's state
    (`.opt`: AdamW's moments and step counts), so that --resume goes on exactly."""
    torch.save(net.state_dict(), checkpoint)
    if ema is not None:
        torch.save(ema.state_dict(), checkpoint + ".ema")
    if opt is not None:
        torch.save(opt.state_dict(), checkpoint + ".opt")


def load_optimiser(opt, checkpoint):
    """Loads the optimiser's state saved beside `checkpoint`, when there is one that fits:
    the same groups of parameters of the same shapes (not after widening, or with a sequence
    layer added). The rates stay those of this run. True when it was loaded."""
    path = checkpoint + ".opt"
    if not os.path.exists(path):
        return False
    saved = torch.load(path)
    groups = opt.param_groups
    if len(saved["param_groups"]) != len(groups) or any(
            len(a["params"]) != len(b["params"]) for a, b in zip(saved["param_groups"], groups)):
        return False
    params = [p for group in groups for p in group["params"]]
    for i, p in enumerate(params):
        moments = saved["state"].get(i)
        if moments is not None and moments["exp_avg"].shape != p.shape:
            return False
    rates = [group["lr"] for group in groups]
    opt.load_state_dict(saved)
    for group, lr in zip(opt.param_groups, rates):
        group["lr"] = lr
    return True


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--data", help="folder of separation_data.py's clips (not needed with --export-only)")
    ap.add_argument("--out", required=True, help="ONNX file to write")
    ap.add_argument("--minutes", type=float, default=40.0, help="training time")
    ap.add_argument("--batch", type=int, default=6)
    ap.add_argument("--frames", type=int, default=128, help="STFT frames per training crop")
    ap.add_argument("--lr", type=float, default=2e-3)
    ap.add_argument("--threads", type=int, default=3, help="torch's threads")
    ap.add_argument("--blas-threads", type=int, default=1, help="OpenBLAS's threads (read at start)")
    ap.add_argument("--refresh", type=int, default=100,
                    help="steps between looks for clips written since training started")
    ap.add_argument("--dim", type=int, default=64, help="width of the band features")
    ap.add_argument("--hidden", type=int, default=128, help="width of the mask heads' input")
    ap.add_argument("--dilations", default=",".join(map(str, BandMaskNet.DILATIONS)),
                    help="time dilation of each residual block, comma-separated")
    ap.add_argument("--seq-after", type=int, default=0,
                    help="put a bidirectional GRU across frames pooled by 4 after this many blocks,"
                         " as a residual branch that starts adding nothing (0: none)")
    ap.add_argument("--seq-width", type=int, default=32, help="width of the sequence layer's GRU")
    ap.add_argument("--expand", type=float, default=2.0,
                    help="hidden units of every block's feed-forward layer per band feature; a network"
                         " loaded with fewer is widened, the new units adding nothing at the start")
    ap.add_argument("--new-lr", type=float, default=None,
                    help="learning rate of what --start-from added to the loaded network (blocks started"
                         " as identities, widened units; default: --lr), on the same schedule")
    ap.add_argument("--seq-lr", type=float, default=None,
                    help="learning rate of the sequence layer's parameters (default: --lr), on the"
                         " same schedule")
    ap.add_argument("--checkpoint", default=None, help="state file, written as training goes")
    ap.add_argument("--resume", action="store_true")
    ap.add_argument("--start-from", default=None,
                    help="ONNX file exported by this script whose weights training starts from")
    ap.add_argument("--ema", type=float, default=0.0,
                    help="decay of an average of the weights over the steps, exported instead of the"
                         " last weights when it separates the held-out songs better (0: none)")
    ap.add_argument("--eval-only", action="store_true")
    ap.add_argument("--export-only", action="store_true",
                    help="write the weights of --start-from to --out in this script's graph, nothing else")
    ap.add_argument("--seed", type=int, default=3)
    ap.add_argument("--wave-loss", type=float, default=0.0,
                    help="weight of the vocal's SI-SDR after the inverse STFT (the mix less the"
                         " accompaniment's waveform), added to the spectral loss (0: none)")
    ap.add_argument("--quiet-loss", type=float, default=0.0,
                    help="weight of the stem's level where the crop has no voice, in dB against"
                         " the mix (0: none)")
    ap.add_argument("--shift", type=float, default=0.0,
                    help="largest speed change of a training crop, in semitones (0: none)")
    ap.add_argument("--songs", type=int, default=0, help="held-out songs to use, 0 for all")
    ap.add_argument("--profile", type=int, default=0,
                    help="time the parts of this many steps (after two to warm up), print them and stop")
    ap.add_argument("--whole", type=int, default=-1,
                    help="held-out whole songs to use (songs/), -1 for all")
    ap.add_argument("--candidates", choices=("both", "last", "averaged"), default="both",
                    help="which weights to separate the held-out songs with")
    args = ap.parse_args()
    dilations = tuple(int(d) for d in args.dilations.split(","))
    if args.export_only and not args.start_from:
        ap.error("--export-only needs --start-from")
    if not args.export_only and not args.data:
        ap.error("--data is needed unless --export-only is given")
    if args.frames % max(dilations):
        ap.error("--frames must be a multiple of the longest time dilation")

    torch.set_num_threads(args.threads)
    torch.set_flush_denormal(True)      # quiet crops otherwise slow training down many times
    torch.manual_seed(args.seed)
    rng = random.Random(args.seed)
    win = window()
    if not 0 <= args.seq_after <= len(dilations):
        ap.error(f"--seq-after must be 0 to {len(dilations)}")
    net = BandMaskNet(dim=args.dim, dilations=dilations, hidden=args.hidden, expand=args.expand,
                      seq_after=args.seq_after, seq_width=args.seq_width)
    print(f"parameters: {sum(p.numel() for p in net.parameters())}", flush=True)
    checkpoint = args.checkpoint or args.out + ".pt"
    loaded, narrow = len(dilations), None
    if args.start_from:
        loaded, narrow = load_exported(net, args.start_from)
    elif args.resume or args.eval_only:
        state, narrow = widen_state(net, torch.load(checkpoint))
        net.load_state_dict(state)
        if narrow is not None:
            print(f"{checkpoint}: feed-forward layers widened from {narrow} units, the new ones adding nothing", flush=True)
    if args.export_only:
        export(net.eval(), args.out)
        return

    ema = None
    if args.ema > 0:
        ema = copy.deepcopy(net)
        if (args.resume or args.eval_only) and os.path.exists(checkpoint + ".ema"):
            # widened like the weights: the copy of net gives the new units' input weights
            ema.load_state_dict(widen_state(ema, torch.load(checkpoint + ".ema"))[0])
        for p in ema.parameters():
            p.requires_grad_(False)

    songs = test_songs(os.path.join(args.data, "test"))
    if args.songs:
        songs = songs[:args.songs]
    # whole songs (60-240 s) of held-out music, sound fonts and voices, the voice 6 dB under to
    # 6 dB over the accompaniment where it sings
    whole = test_songs(os.path.join(args.data, "songs"), seed=8, ratios=(-6.0, 6.0), sung_only=True)
    if args.whole >= 0:
        whole = whole[:args.whole]
    if not args.eval_only:
        acc = Clips(os.path.join(args.data, "train"), "acc")
        voc = Clips(os.path.join(args.data, "train"), "voc")
        print(f"training clips: {len(acc.paths)} accompaniment, {len(voc.paths)} vocal", flush=True)
        opt = torch.optim.AdamW(param_groups(net, args.lr, args.seq_lr), lr=args.lr, weight_decay=1e-4)
        base_rates = [group["lr"] for group in opt.param_groups]    # the schedule scales these
        if args.resume and load_optimiser(opt, checkpoint):
            print(f"{checkpoint}.opt: the optimiser's moments go on", flush=True)
        faster = None
        added = new_parts(net, loaded, narrow)
        if added and args.new_lr is not None:
            faster = FasterParts(added, args.new_lr / args.lr)
            print(f"{sum(p[idx].numel() for p, idx in added)} new parameters at rate {args.new_lr:g}", flush=True)
        if ema is not None:
            ema_params = list(ema.parameters())
            net_params = list(net.parameters())
        length = (args.frames - 1) * HOP
        budget = args.minutes * 60
        start = time.time()
        step, running = 0, []
        last = (0, start)
        parts = np.zeros(len(PARTS))
        net.train()
        while True:
            elapsed = time.time() - start
            if elapsed > budget:
                break
            frac = elapsed / budget
            scale = min(1.0, (step + 1) / 100) * (0.5 * (1 + math.cos(math.pi * frac)) * 0.95 + 0.05)
            set_rates(opt, base_rates, scale)
            marks = [time.perf_counter()]
            a, v = make_batch(rng, acc, voc, args.batch, length, args.shift)
            marks.append(time.perf_counter())
            mix = a + v
            spec_mix = stft(mix, win)
            spec_acc = stft(a, win)
            marks.append(time.perf_counter())
            est = net(spec_mix)
            loss = sdr_loss(est, spec_acc, spec_mix)
            if args.wave_loss:
                loss = loss + args.wave_loss * vocal_wave_loss(est, mix, v, win)
            if args.quiet_loss:
                loss = loss + args.quiet_loss * quiet_loss(est, spec_mix, spec_acc)
            marks.append(time.perf_counter())
            opt.zero_grad()
            loss.backward()
            torch.nn.utils.clip_grad_norm_(net.parameters(), 5.0)
            marks.append(time.perf_counter())
            if faster is not None:
                faster.before()
            opt.step()
            if faster is not None:
                faster.after()
            if ema is not None:
                with torch.no_grad():
                    torch._foreach_mul_(ema_params, args.ema)
                    torch._foreach_add_(ema_params, net_params, alpha=1.0 - args.ema)
            marks.append(time.perf_counter())
            if args.profile:
                if step >= 2:
                    parts += np.diff(marks)
                if step + 1 == args.profile + 2:
                    total = parts.sum()
                    print(f"{args.profile} steps of {args.batch} crops, {total / args.profile:.2f} s a step, "
                          f"{args.profile * args.batch * length / RATE / total:.1f} s of audio/s: " + ", ".join(
                              f"{name} {t / args.profile * 1000:.0f} ms ({100 * t / total:.0f} %)"
                              for name, t in zip(PARTS, parts)), flush=True)
                    return
            running.append(loss.item())
            step += 1
            if step % 50 == 0 or step <= 10:
                now = time.time()
                rate = (step - last[0]) / max(now - last[1], 1e-9)
                print(f"step {step} {elapsed / 60:5.1f} min lr {opt.param_groups[0]['lr']:.2e} loss {np.mean(running):.3f}"
                      f"  {rate:.3f} steps/s, {rate * args.batch * length / RATE:.1f} s of audio/s", flush=True)
                running, last = [], (step, now)
            if step % 500 == 0:
                save_state(net, ema, checkpoint, opt)
            if step % args.refresh == 0:
                before = (len(acc.paths), len(voc.paths))
                grown = (acc.refresh(), voc.refresh())
                if grown != before:
                    print(f"  clips now {grown[0]} accompaniment, {grown[1]} vocal", flush=True)
        save_state(net, ema, checkpoint, opt)
        took = time.time() - start
        print(f"trained {step} steps in {took / 60:.1f} min: {step / took:.3f} steps/s,"
              f" {step * args.batch * length / RATE / took:.1f} s of audio/s", flush=True)

    best = None
    for label, candidate in (("last weights", net), ("averaged weights", ema)):
        if candidate is None or args.candidates not in ("both", label.split()[0]):
            continue
        candidate.eval()
        print(f"{label}:", flush=True)
        gain = report(evaluate(Exported(candidate).eval(), songs, win, verbose=True), "held-out clips")
        if whole:      # the better candidate on both sets together
            gain += report(evaluate(Exported(candidate).eval(), whole, win, verbose=True), "held-out whole songs")
        if best is None or gain > best[0]:
            best = (gain, label, candidate)
    if args.eval_only:
        return
    if ema is not None:
        print(f"exporting the {best[1]}", flush=True)
    export(best[2], args.out)


if __name__ == "__main__":
    main()
