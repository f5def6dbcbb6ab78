#!/usr/bin/python3
"""Writes the training and test data of the CRF fixtures (CRFsuite data in the crf_fixture
format: "label<TAB>name<TAB>value..." per item, a blank line between sequences).

  synthetic.{train,test}.txt  random sequences over four labels, weighted attribute values,
                              names with spaces and colons, unseen test attributes
  segment.{train,test}.txt    Khmer sentences as cluster attributes, "1" on word starts
  segment.sentences.txt       the test sentences, one a line
  one_label.train.txt         every item labelled "1"

Usage: make_fixtures.py OUT_DIR
"""
import random
import sys
from pathlib import Path

out = Path(sys.argv[1])
rng = random.Random(6)


def write(path, seqs):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        for seq in seqs:
            for label, attrs in seq:
                f.write(label + "".join(f"\t{n}\t{v!r}" for n, v in attrs) + "\n")
            f.write("\n")


# --- synthetic -----------------------------------------------------------------------------
LABELS = ["0", "1", "2", "3"]
NAMES = [f"w[{i}]" for i in range(60)] + ["kcc:ក", "a b", "x:y:z", "ns", "BOS", "EOS"]
TRANS = {a: [rng.random() ** 2 for _ in LABELS] for a in LABELS}
EMIT = {l: rng.sample(NAMES, 12) for l in LABELS}


def synth_seq(length, unseen):
    seq, label = [], rng.choice(LABELS)
    for _ in range(length):
        label = rng.choices(LABELS, TRANS[label])[0]
        names = set(rng.sample(EMIT[label], 3)) | set(rng.sample(NAMES, 2))
        attrs = [(n, rng.choice([1.0, 1.0, 0.5, 2.0, -1.0, 0.0])) for n in sorted(names)]
        if unseen and rng.random() < 0.3:
            attrs.insert(rng.randrange(len(attrs) + 1), (f"unseen:{rng.randrange(9)}", 1.0))
        seq.append((label, attrs))
    return seq


write(out / "synthetic.train.txt", [synth_seq(rng.randint(1, 12), False) for _ in range(300)])
write(out / "synthetic.test.txt", [synth_seq(rng.randint(1, 25), True) for _ in range(60)])

# --- segmentation ----------------------------------------------------------------------------
PUNCT = set("\u17d5\u17d4\u17db\u17d7\u17da\u17d9\u17d8,.? ")


def khmer_like(c):
    return 0x1780 <= ord(c) <= 0x17FF or c in PUNCT or 0x19E0 <= ord(c) <= 0x19FF


def is_digit(c):
    return 0x17E0 <= ord(c) <= 0x17E9 or "0" <= c <= "9"


def boundary(c, n):
    if not khmer_like(c) and n is not None and n != " " and not khmer_like(n):
        return False
    if is_digit(c) and n is not None and is_digit(n):
        return False
    if n is None or n == " ":
        return True
    if not khmer_like(c):
        return True
    if (not khmer_like(n) or 0x1780 <= ord(n) <= 0x17B3 or n in PUNCT or is_digit(n)
            or 0x19E0 <= ord(n) <= 0x19FF):
        return c != "\u17d2"
    return False


def clusters(text):
    out, cur = [], ""
    for i, c in enumerate(text):
        cur += c
        if boundary(c, text[i + 1] if i + 1 < len(text) else None):
            out.append(cur)
            cur = ""
    return out


def char_type(c):
    o = ord(c)
    if 0x1780 <= o <= 0x17B3:
        return "C"
    if 0x17B4 <= o <= 0x17C8:
        return "W"
    if o == 0x17D2:
        return "S"
    if 0x17C9 <= o <= 0x17D0:
        return "D"
    return "NS"


def ctype(k):
    return f"K{len(k)}" if len(k) > 1 else char_type(k)


def features(k, i):
    n = len(k)
    ns = lambda j: 1.0 if char_type(k[j][0]) == "NS" else 0.0
    t = lambda j: ctype(k[j])
    a = [("kcc:" + k[i], 1.0), ("t:" + t(i), 1.0), ("ns", ns(i))]
    if i >= 1:
        a += [("kcc[-1]:" + k[i - 1], 1.0), ("kcc[-1]t:" + t(i - 1), 1.0),
              ("kcc[-1:0]:" + k[i - 1] + k[i], 1.0), ("ns-1", ns(i - 1))]
    if i >= 2:
        a += [("kcc[-2]:" + k[i - 2], 1.0), ("kcc[-2]t:" + t(i - 2), 1.0),
              ("kcc[-2:-1]:" + k[i - 2] + k[i - 1], 1.0), ("kcc[-2:0]:" + k[i - 2] + k[i - 1] + k[i], 1.0)]
    if i >= 3:
        a += [("kcc[-3]:" + k[i - 3], 1.0), ("kcc[-3]t:" + t(i - 3), 1.0),
              ("kcc[-3:0]:" + k[i - 3] + k[i - 2] + k[i - 1] + k[i], 1.0),
              ("kcc[-3:-1]:" + k[i - 3] + k[i - 2] + k[i - 1], 1.0), ("kcc[-3:-2]:" + k[i - 3] + k[i - 2], 1.0)]
    if i == 0:
        a.append(("BOS", 1.0))
    if i + 1 < n:
        a += [("kcc[+1]:" + k[i + 1], 1.0), ("kcc[+1]t:" + t(i + 1), 1.0),
              ("kcc[+1:0]:" + k[i] + k[i + 1], 1.0), ("ns+1", ns(i + 1))]
    if i + 1 == n:
        a.append(("EOS", 1.0))
    if i + 2 < n:
        a += [("kcc[+2]:" + k[i + 2], 1.0), ("kcc[+2]t:" + t(i + 2), 1.0),
              ("kcc[+1:+2]:" + k[i + 1] + k[i + 2], 1.0), ("kcc[0:+2]:" + k[i] + k[i + 1] + k[i + 2], 1.0),
              ("ns+2", ns(i + 2))]
    if i + 3 < n:
        a += [("kcc[+3]:" + k[i + 3], 1.0), ("kcc[+3]t:" + t(i + 3), 1.0),
              ("kcc[+2:+3]:" + k[i + 2] + k[i + 3], 1.0),
              ("kcc[+1:+3]:" + k[i + 1] + k[i + 2] + k[i + 3], 1.0),
              ("kcc[0:+3]:" + k[i] + k[i + 1] + k[i + 2] + k[i + 3], 1.0)]
    return a


WORDS = ("ខ្ញុំ ស្រឡាញ់ អ្នក ណាស់ ថ្ងៃ នេះ យើង ទៅ ផ្ទះ ម្តង ទៀត ចិត្ត បេះដូង សង្សារ ស្នេហា "
         "ភ្លៀង ធ្លាក់ យប់ ងងឹត ដើរ តែ ម្នាក់ ឯង ចាំ ជានិច្ច សូម កុំ ភ្លេច ពីរ បី មួយ ឆ្នាំ ខែ "
         "ពេល វេលា សប្បាយ ទឹកភ្នែក ហូរ ក្រោម មេឃ ផ្កាយ ច្រៀង បទ ចម្រៀង love you 2024 ។ ៗ").split()


def sentence():
    words = []
    for _ in range(rng.randint(2, 9)):
        if words and rng.random() < 0.1:
            words.append(" ")
        words.append(rng.choice(WORDS))
    return words


def labelled(words):
    seq_clusters, labels = [], []
    for w in words:
        ks = clusters(w)
        seq_clusters += ks
        labels += ["1"] + ["0"] * (len(ks) - 1)
    # The clusters of the joined text must be those of the words one after another.
    assert clusters("".join(words)) == seq_clusters, words
    return [(labels[i], features(seq_clusters, i)) for i in range(len(seq_clusters))]


def valid(words):
    return clusters("".join(words)) == [k for w in words for k in clusters(w)]


train = []
while len(train) < 400:
    s = sentence()
    if valid(s):
        train.append(labelled(s))
write(out / "segment.train.txt", train)
tests = []
while len(tests) < 15:
    s = sentence()
    if valid(s):
        tests.append(s)
write(out / "segment.test.txt", [labelled(s) for s in tests])
with open(out / "segment.sentences.txt", "w", encoding="utf-8", newline="\n") as f:
    for s in tests:
        f.write("".join(s) + "\n")

# --- one label -------------------------------------------------------------------------------
one = []
while len(one) < 5:
    s = sentence()
    if valid(s):
        one.append([("1", attrs) for _, attrs in labelled(s)])
write(out / "one_label.train.txt", one)
