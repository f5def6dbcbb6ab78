#!/usr/bin/python3
"""Training and held-out text for the word-segmentation model.

Reads WORK/lines.txt and WORK/words.txt (extract_corpus.py) and writes:

  WORK/seg_train.txt   lines with U+200B between words: the translated lines that mark their
                       words (less the held-out ones); sentences made of the word lists (every
                       listed word once, in a fixed shuffled order); and sentences that mix
                       the words of the translations, drawn by their frequency, with listed
                       words, so that frequent short words are seen next to any word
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
MIXED_SENTENCES = 30000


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
        words = [w.strip() for w in fh if w.strip()]
    rng = random.Random(20261216)
    rng.shuffle(words)
    sentences = []
    i = 0
    while i < len(words):
        n = rng.randint(3, 10)
        sentences.append(ZW.join(words[i:i + n]))
        i += n
    counts = {}
    for l in train:
        for w in re.split("[\u200b ]+", l):
            if KHMER_WORD.match(w):
                counts[w] = counts.get(w, 0) + 1
    frequent = sorted(counts)
    weights = [counts[w] for w in frequent]
    mixed = []
    for _ in range(MIXED_SENTENCES):
        n = rng.randint(3, 10)
        picks = rng.choices(frequent, weights, k=n)
        mixed.append(ZW.join(p if rng.random() < 0.6 else rng.choice(words) for p in picks))
    with open(f"{work}/seg_train.txt", "w", encoding="utf-8") as fh:
        for l in train + sentences + mixed:
            fh.write(l + "\n")
    with open(heldout_path, "w", encoding="utf-8") as fh:
        for l in test:
            fh.write(l + "\n")
    print(f"marked lines {len(lines)}: training {len(train)}, held out {len(test)}; "
          f"word-list sentences {len(sentences)}, mixed sentences {len(mixed)}")


if __name__ == "__main__":
    main()
