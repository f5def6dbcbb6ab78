#!/usr/bin/python3
"""Training and held-out text for the word-segmentation model.

Reads WORK/lines.txt and WORK/words.txt (extract_corpus.py) and writes:

  WORK/seg_train.txt   lines with U+200B between words: the translated lines that mark their
                       words (less the held-out ones), then sentences made of the listed words
                       that are single words (every one once, in a fixed shuffled order). The
                       lists also hold compounds and phrases (ខ្លាចណាស់, "very afraid"):
                       a listed word that splits into two or more other words (listed words of
                       two clusters or more, or words the translations mark often) is left out,
                       or the model would learn to keep phrases whole.
  HELDOUT              the held-out lines (committed, small), chosen by a hash of the line

Usage: prepare_segmenter.py WORK HELDOUT
"""

import hashlib
import random
import re
import sys

ZW = "\u200b"
KHMER_RUN = re.compile("[\u1780-\u17d3]+")
KHMER_WORD = re.compile("^[\u1780-\u17d3]+$")
HELDOUT_MAX = 600


def usable(line):
    """A line that marks its words: U+200B present, and no long Khmer stretch left unmarked."""
    if ZW not in line:
        return False
    runs = KHMER_RUN.findall(line)
    return bool(runs) and max(len(r) for r in runs) <= 30


def held_out(line):
    plain = line.replace(ZW, "")
    if not 20 <= len(plain) <= 240 or line.count(ZW) < 3:
        return False
    return int(hashlib.sha1(plain.encode()).hexdigest(), 16) % 40 == 0


def clusters(word):
    """Rough orthographic clusters: a consonant or independent vowel starts one, unless it
    follows a coeng."""
    out = []
    for i, c in enumerate(word):
        if out and not ("\u1780" <= c <= "\u17b3" and word[i - 1] != "\u17d2"):
            out[-1] += c
        else:
            out.append(c)
    return out


def is_compound(word, known):
    parts = clusters(word)
    n = len(parts)
    # pieces[j]: least number of listed words covering the first j clusters
    pieces = [0] + [None] * n
    for i in range(n):
        if pieces[i] is None:
            continue
        piece = ""
        for j in range(i + 1, n + 1):
            piece += parts[j - 1]
            if (i, j) != (0, n) and piece in known and (pieces[j] is None or pieces[i] + 1 < pieces[j]):
                pieces[j] = pieces[i] + 1
    return pieces[n] is not None and pieces[n] >= 2


def tidy(line):
    line = re.sub(ZW + "+", ZW, line)
    # A mark next to a space or at an end says nothing more.
    line = re.sub(ZW + "?( +)" + ZW + "?", r"\1", line)
    return line.strip(ZW + " ")


def main():
    work, heldout_path = sys.argv[1], sys.argv[2]
    with open(f"{work}/lines.txt", encoding="utf-8") as fh:
        lines = [tidy(l.rstrip("\n")) for l in fh]
    lines = [l for l in lines if usable(l)]
    test = [l for l in lines if held_out(l)][:HELDOUT_MAX]
    test_plain = {l.replace(ZW, "") for l in test}
    train = [l for l in lines if l.replace(ZW, "") not in test_plain]
    with open(f"{work}/words.txt", encoding="utf-8") as fh:
        listed = [w.strip() for w in fh if w.strip()]
    # Pieces of a compound: listed words of two clusters or more (the lists also hold single
    # syllables, of which almost any word is made), and the words the translations mark often.
    seen = {}
    for l in train:
        for w in re.split("[\u200b ]+", l):
            seen[w] = seen.get(w, 0) + 1
    known = {w for w in listed if len(clusters(w)) >= 2} | {w for w, n in seen.items() if n >= 5}
    words = [w for w in listed if not is_compound(w, known)]
    compounds = len(listed) - len(words)
    rng = random.Random(20261216)
    rng.shuffle(words)
    sentences = []
    i = 0
    while i < len(words):
        n = rng.randint(3, 10)
        sentences.append(ZW.join(words[i:i + n]))
        i += n
    with open(f"{work}/seg_train.txt", "w", encoding="utf-8") as fh:
        for l in train + sentences:
            fh.write(l + "\n")
    with open(heldout_path, "w", encoding="utf-8") as fh:
        for l in test:
            fh.write(l + "\n")
    print(f"marked lines {len(lines)}: training {len(train)}, held out {len(test)}; "
          f"word-list sentences {len(sentences)} of {len(words)} single words ({compounds} compounds left out)")


if __name__ == "__main__":
    main()
