#!/usr/bin/python3
"""The pronunciation lexicon: every extracted word, normalized, with its pronunciation.

Words come from WORK/words.txt (the dictionary and OCR word lists) and from the words that the
translated lines mark with U+200B (WORK/lines.txt). Each is normalized with the segmenter's
normalizer; words with characters outside U+1780 to U+17D2 are left out (the converter looks
words up by those characters only). A word takes its pronunciation from the override file,
else the transducer's best path. Words without any pronunciation are left out and counted.
Keys are written once each, in byte order.

Usage: build_lexicon.py TOOLS WORK FST OVERRIDES OUT
"""

import re
import subprocess
import sys

ZW = "\u200b"
KEY = re.compile("^[\u1780-\u17d2]+$")
# "." and the acoustic model's 30 phoneme letters, in syllables.
PRONUNCIATION = re.compile("^[acefghijklmnoprstuwzŋɑɓɔɗəɛɨɲʔ]+(\\.[acefghijklmnoprstuwzŋɑɓɔɗəɛɨɲʔ]+)*$")


def read_tsv(path):
    out = {}
    with open(path, encoding="utf-8") as fh:
        for line in fh:
            line = line.rstrip("\n")
            if line and not line.startswith("#"):
                word, pron = line.split("\t")[:2]
                out[word] = pron
    return out


def run(cmd, lines):
    text = "".join(l + "\n" for l in lines)
    return subprocess.run(cmd, input=text, capture_output=True, text=True, check=True).stdout.splitlines()


def main():
    tools, work, fst, overrides_path, out = sys.argv[1:6]
    words = set()
    with open(f"{work}/words.txt", encoding="utf-8") as fh:
        words.update(w.strip() for w in fh if w.strip())
    with open(f"{work}/lines.txt", encoding="utf-8") as fh:
        for line in fh:
            if ZW in line:
                for w in re.split("[\u200b \t]+", line.strip()):
                    if re.fullmatch("[\u1780-\u17dd\u200c\u200d]+", w):
                        words.add(w)
    raw = sorted(words)
    normalized = run([f"{tools}/seg_features", "normalize"], raw)
    keys = sorted({w for w in normalized if KEY.match(w)})
    over_raw = read_tsv(overrides_path)
    bad = [f"{w}\t{p}" for w, p in over_raw.items() if not PRONUNCIATION.match(p)]
    if bad:
        raise SystemExit("override pronunciations outside the phoneme letters:\n" + "\n".join(bad))
    over_keys = run([f"{tools}/seg_features", "normalize"], list(over_raw))
    overrides = dict(zip(over_keys, over_raw.values()))
    todo = [k for k in keys if k not in overrides]
    best = {}
    for line in run([f"{tools}/g2p_run", fst], todo):
        word, _, pron = line.partition("\t")
        best[word] = pron.split("\t")[0]
    missing = 0
    written = 0
    all_keys = sorted(set(keys) | set(overrides), key=lambda k: k.encode())
    with open(out, "w", encoding="utf-8", newline="\n") as fh:
        for k in all_keys:
            pron = overrides.get(k) or best.get(k, "")
            if not PRONUNCIATION.match(pron):
                missing += 1
                continue
            fh.write(f"{k}\t{pron}\n")
            written += 1
    total = len(all_keys)
    print(f"Lexicon: {total} distinct words ({len(raw)} before normalizing and filtering), "
          f"{written} with a pronunciation ({written / total:.1%}), {len(overrides)} from the "
          f"override file, {missing} without -> {out}")


if __name__ == "__main__":
    main()
