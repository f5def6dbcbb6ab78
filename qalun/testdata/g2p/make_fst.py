#!/usr/bin/python3
"""Writes g2p.fst, the grapheme-to-phoneme transducer of the aligner's tests: one state, one
transition per character, each character giving one phoneme symbol (or nothing). Needs
fstcompile (OpenFst's tools).

  Khmer consonants U+1780..U+17A2   a consonant phoneme each, in a fixed cycle
  independent vowels U+17A3..U+17B3 "a"
  dependent vowels U+17B6..U+17C5   a vowel phoneme each, in a fixed cycle
  U+17D1                            "." (a syllable break)
  other Khmer signs up to U+17D2    nothing
  "a".."z"                          the same letter, except b, d, q, v, y (ɓ, ɗ, k, w, j);
                                    "x" gives "x", which the acoustic model does not know
"""
import os
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

CONSONANTS = ["k", "c", "t", "p", "m", "n", "l", "s", "h", "r", "j", "w", "\u014b", "\u0272", "\u0253", "\u0257",
              "\u0294", "f", "g", "z"]
VOWELS = ["a", "e", "i", "o", "u", "\u0259", "\u025b", "\u0254", "\u0251", "\u0268"]
LATIN = {"b": "\u0253", "d": "\u0257", "q": "k", "v": "w", "y": "j"}


def mapping():
    pairs = []
    for i, code in enumerate(range(0x1780, 0x17A3)):
        pairs.append((chr(code), CONSONANTS[i % len(CONSONANTS)]))
    for code in range(0x17A3, 0x17B4):
        pairs.append((chr(code), "a"))
    for i, code in enumerate(range(0x17B6, 0x17C6)):
        pairs.append((chr(code), VOWELS[i % len(VOWELS)]))
    for code in list(range(0x17B4, 0x17B6)) + list(range(0x17C6, 0x17D3)):
        pairs.append((chr(code), "." if code == 0x17D1 else None))
    for code in range(ord("a"), ord("z") + 1):
        c = chr(code)
        pairs.append((c, LATIN.get(c, c)))
    return pairs


def main():
    pairs = mapping()
    inputs = ["<eps>", "|", "<s>"] + [c for c, _ in pairs]
    outputs = ["<eps>", "|", "<s>"]
    for _, p in pairs:
        if p is not None and p not in outputs:
            outputs.append(p)
    with tempfile.TemporaryDirectory() as tmp:
        def write(name, lines):
            path = os.path.join(tmp, name)
            with open(path, "w", encoding="utf-8") as f:
                f.write("".join(line + "\n" for line in lines))
            return path

        isyms = write("in.syms", [f"{s} {i}" for i, s in enumerate(inputs)])
        osyms = write("out.syms", [f"{s} {i}" for i, s in enumerate(outputs)])
        arcs = [f"0 0 {c} {p if p is not None else '<eps>'} 0" for c, p in pairs] + ["0 0"]
        text = write("g2p.txt", arcs)
        subprocess.run(["fstcompile", f"--isymbols={isyms}", f"--osymbols={osyms}", "--keep_isymbols",
                        "--keep_osymbols", text, os.path.join(HERE, "g2p.fst")], check=True)


if __name__ == "__main__":
    main()
