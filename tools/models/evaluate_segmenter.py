#!/usr/bin/python3
"""Scores a word-segmentation model on the held-out lines, next to ICU's dictionary break.

The held-out lines mark their words with U+200B. `seg_features gold` gives the reference words
(normalized text); the segmenter (`seg_features segment MODEL`) and ICU (`icu_khmer break`) cut
the same text without marks. A boundary is a position between two characters; precision,
recall and F1 count the boundaries inside each line, and again only those with a Khmer letter
or sign (U+1780 to U+17D3) on both sides, the boundaries a dictionary or model must find.

Usage: evaluate_segmenter.py TOOLS HELDOUT MODEL
"""

import subprocess
import sys

ZW = "\u200b"


def run(cmd, text):
    return subprocess.run(cmd, input=text, capture_output=True, text=True, check=True).stdout


def boundaries(line):
    out = set()
    pos = 0
    for i, word in enumerate(line.split(ZW)):
        if i > 0:
            out.add(pos)
        pos += len(word)
    return out


def khmer(c):
    return "\u1780" <= c <= "\u17d3"


def score(gold_lines, pred_lines, plain_lines):
    tot = {"all": [0, 0, 0], "kk": [0, 0, 0]}   # true positives, predicted, gold
    for g, p, text in zip(gold_lines, pred_lines, plain_lines):
        if p.replace(ZW, "") != text:
            raise SystemExit(f"segmentation changed the text: {text!r}")
        gb, pb = boundaries(g), boundaries(p)
        for name, keep in (("all", lambda b: True),
                           ("kk", lambda b: khmer(text[b - 1]) and khmer(text[b]))):
            gs = {b for b in gb if keep(b)}
            ps = {b for b in pb if keep(b)}
            tot[name][0] += len(gs & ps)
            tot[name][1] += len(ps)
            tot[name][2] += len(gs)
    out = {}
    for name, (tp, np_, ng) in tot.items():
        prec = tp / np_ if np_ else 0.0
        rec = tp / ng if ng else 0.0
        f1 = 2 * prec * rec / (prec + rec) if prec + rec else 0.0
        out[name] = (prec, rec, f1)
    return out


def main():
    tools, heldout, model = sys.argv[1:4]
    with open(heldout, encoding="utf-8") as fh:
        marked = fh.read()
    gold = run([f"{tools}/seg_features", "gold"], marked).splitlines()
    plain = [g.replace(ZW, "") for g in gold]
    text = "".join(p + "\n" for p in plain)
    ours = run([f"{tools}/seg_features", "segment", model], text).splitlines()
    icu = run([f"{tools}/icu_khmer", "break"], text).splitlines()
    # ICU also breaks inside runs the segmenter keeps whole and at spaces; both are scored alike.
    rows = [("segmenter", score(gold, ours, plain)), ("ICU dictionary break", score(gold, icu, plain))]
    print(f"Word segmentation, {len(gold)} held-out lines")
    print(f"{'':24}{'all boundaries':>27}{'Khmer-to-Khmer boundaries':>33}")
    print(f"{'':24}{'P':>9}{'R':>9}{'F1':>9}{'P':>11}{'R':>11}{'F1':>11}")
    for name, s in rows:
        a, k = s["all"], s["kk"]
        print(f"{name:24}{a[0]:9.4f}{a[1]:9.4f}{a[2]:9.4f}{k[0]:11.4f}{k[1]:11.4f}{k[2]:11.4f}")


if __name__ == "__main__":
    main()
