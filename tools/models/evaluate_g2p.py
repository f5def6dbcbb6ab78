#!/usr/bin/python3
"""Scores the grapheme-to-phoneme transducer on the hand-checked word list.

Prints the share of words whose best pronunciation equals the checked one, and the phoneme
error rate (edit distance over the checked pronunciation's letters, "." included).

Usage: evaluate_g2p.py TOOLS FST CHECKED [--errors]
"""

import subprocess
import sys


def read_tsv(path):
    out = []
    with open(path, encoding="utf-8") as fh:
        for line in fh:
            line = line.rstrip("\n")
            if line and not line.startswith("#"):
                word, pron = line.split("\t")[:2]
                out.append((word, pron))
    return out


def normalize(tools, words):
    text = "".join(w + "\n" for w in words)
    return subprocess.run([f"{tools}/seg_features", "normalize"], input=text, capture_output=True,
                          text=True, check=True).stdout.splitlines()


def best(tools, fst, words):
    text = "".join(w + "\n" for w in words)
    out = subprocess.run([f"{tools}/g2p_run", fst], input=text, capture_output=True, text=True,
                         check=True).stdout.splitlines()
    return [l.split("\t")[1] if "\t" in l else "" for l in out]


def distance(a, b):
    prev = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        cur = [i]
        for j, cb in enumerate(b, 1):
            cur.append(min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ca != cb)))
        prev = cur
    return prev[-1]


def main():
    tools, fst, checked = sys.argv[1:4]
    show = "--errors" in sys.argv
    pairs = read_tsv(checked)
    words = normalize(tools, [w for w, _ in pairs])
    got = best(tools, fst, words)
    right = 0
    edits = 0
    letters = 0
    for (word, want), have in zip(pairs, got):
        right += have == want
        edits += distance(have, want)
        letters += len(want)
        if show and have != want:
            print(f"  {word}\t{have}\twant {want}")
    print(f"Transducer on {len(pairs)} hand-checked words: word accuracy {right / len(pairs):.3f}, "
          f"phoneme error rate {edits / letters:.3f}")


if __name__ == "__main__":
    main()
