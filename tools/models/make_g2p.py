#!/usr/bin/python3
"""The grapheme-to-phoneme transducer, written from Khmer spelling rules.

Writes OUT (an OpenFst vector FST, tropical weights, both symbol tables kept), compiled with
`fstcompile --keep_isymbols --keep_osymbols`; every state's arcs are written in input-label
order, so the file is stably arc-sorted. Input symbols are single characters (Khmer U+1780 to
U+17DD and a to z), output symbols are pieces of a pronunciation in the acoustic model's
phoneme letters, with "." opening every syllable but the first.

A word is read as a chain of written syllables:
  onset      a consonant (its series, a or o, picks the vowel values), optionally with a
             shifter (U+17C9 to the a series, U+17CA to the o series) and up to two subscript
             consonants (U+17D2 + consonant; a subscript sonorant keeps the series of the
             consonant above, any other subscript brings its own); or an independent vowel;
             or, after a syllable with a final consonant, a subscript consonant alone
  nucleus    a vowel sign (value by series), or none (the inherent vowel: long when the word
             ends there, short as an unstressed first syllable or before a final consonant)
  coda       an optional final consonant (its final value; RO is silent), an optional bantoc
             (U+17CB, which shortens the vowel), visarga, nikahit; a subscript after a final
             consonant that starts no syllable is silent (as at the end of a word)
Weights choose among the readings: final consonants are cheap, an unstressed open syllable is
dear, so a bare consonant joins the syllable before it when it can.

Latin letters get simple letter rules with the same syllable shape.

Usage: make_g2p.py OUT [WORK]   (WORK keeps the text form; default a temporary folder)
"""

import os
import subprocess
import sys
import tempfile

# --- Khmer tables -------------------------------------------------------------------------

# consonant: (onset value, final value, series)
CONSONANTS = {
    "ក": ("k", "k", "a"), "ខ": ("kh", "k", "a"), "គ": ("k", "k", "o"), "ឃ": ("kh", "k", "o"),
    "ង": ("ŋ", "ŋ", "o"), "ច": ("c", "c", "a"), "ឆ": ("ch", "c", "a"), "ជ": ("c", "c", "o"),
    "ឈ": ("ch", "c", "o"), "ញ": ("ɲ", "ɲ", "o"), "ដ": ("ɗ", "t", "a"), "ឋ": ("th", "t", "a"),
    "ឌ": ("ɗ", "t", "o"), "ឍ": ("th", "t", "o"), "ណ": ("n", "n", "a"), "ត": ("t", "t", "a"),
    "ថ": ("th", "t", "a"), "ទ": ("t", "t", "o"), "ធ": ("th", "t", "o"), "ន": ("n", "n", "o"),
    "ប": ("ɓ", "p", "a"), "ផ": ("ph", "p", "a"), "ព": ("p", "p", "o"), "ភ": ("ph", "p", "o"),
    "ម": ("m", "m", "o"), "យ": ("j", "j", "o"), "រ": ("r", "", "o"), "ល": ("l", "l", "o"),
    "វ": ("w", "w", "o"), "ឝ": ("s", "h", "a"), "ឞ": ("s", "h", "a"), "ស": ("s", "h", "a"),
    "ហ": ("h", "h", "a"), "ឡ": ("l", "l", "a"), "អ": ("ʔ", "", "a"),
}
SONORANTS = set("ងញនមយរលវ")

# Independent vowels: their whole syllable head (the coda may follow).
INDEPENDENT = {
    "ឣ": "ʔɑɑ", "ឤ": "ʔaa", "ឥ": "ʔe", "ឦ": "ʔəj", "ឧ": "ʔo", "ឨ": "ʔu", "ឩ": "ʔuu",
    "ឪ": "ʔəw", "ឫ": "rɨ", "ឬ": "rɨɨ", "ឭ": "lɨ", "ឮ": "lɨɨ", "ឯ": "ʔae", "ឰ": "ʔaj",
    "ឱ": "ʔao", "ឲ": "ʔao", "ឳ": "ʔaw",
}

# Vowel signs (as the normalizer orders them): a series, o series, and the values before a
# final consonant with bantoc (None: not written so). "closed" patterns end the syllable.
VOWELS = {
    "ា": ("aa", "iə", "a", "ea"),
    "ិ": ("e", "i", "e", "i"),
    "ី": ("əj", "ii", "ə", "i"),
    "ឹ": ("ə", "ɨ", "ə", "ɨ"),
    "ឺ": ("əə", "ɨɨ", "ə", "ɨ"),
    "ុ": ("o", "u", "o", "u"),
    "ូ": ("oo", "uu", "o", "u"),
    "ួ": ("uə", "uə", "uə", "uə"),
    "ើ": ("aə", "əə", "ə", "ə"),
    "ឿ": ("ɨə", "ɨə", "ɨə", "ɨə"),
    "ៀ": ("iə", "iə", "iə", "iə"),
    "េ": ("ee", "ee", "e", "e"),
    "ែ": ("ae", "ɛɛ", "ae", "ɛ"),
    "ៃ": ("aj", "ɨj", None, None),
    "ោ": ("ao", "oo", "ɑ", "u"),
    "ៅ": ("aw", "ɨw", None, None),
}
CLOSED_VOWELS = {
    "ំ": ("ɑm", "um"),
    "ុំ": ("om", "um"),
    "ាំ": ("am", "oam"),
    "ាំង": ("aŋ", "eaŋ"),
    "ះ": ("ah", "ɛəh"),
    "ាះ": ("ah", "eah"),
    "ិះ": ("eh", "ih"),
    "ឹះ": ("əh", "ɨh"),
    "ុះ": ("oh", "uh"),
    "េះ": ("eh", "ih"),
    "ែះ": ("aeh", "ɛh"),
    "ោះ": ("ɑh", "uəh"),
    "ៀះ": ("iəh", "iəh"),
    "ួះ": ("uəh", "uəh"),
    "ៈ": ("aʔ", "eaʔ"),
    "ិៈ": ("eʔ", "iʔ"),
    "ុៈ": ("oʔ", "uʔ"),
    "័យ": ("aj", "ej"),
    "ើយ": ("aəj", "əəj"),
    "ូវ": ("əw", "uw"),
}
# Vowels with another value before a final consonant.
BEFORE_FINAL = {"ី": ("ə", "ii")}
# I and U ending a word after a final consonant are silent (Pali: ជាតិ, ធាតុ, ហេតុ).
SHORT_IU = ("ិ", "ុ")
# The inherent vowel: open at the end of a word, open in an unstressed syllable, before a final
# consonant, before a final consonant with bantoc.
INHERENT = {"a": ("ɑɑ", "ɑ", "ɑ", "ɑ"), "o": ("ɔɔ", "ɔ", "uə", "uə")}
# o series before a velar or palatal final keeps the open-mid vowel.
O_SERIES_SHORT_BEFORE = set("កខគឃងចឆជឈញ")
SILENT_SIGNS = "\u17b4\u17b5\u17ce\u17cf\u17d1\u17d3\u17dd"
SAMYOK = "\u17d0"    # with a final consonant: a / ea
BANTOC = "\u17cb"
COENG = "\u17d2"
TOANDAKHIAT = "\u17cd"
ROBAT = "\u17cc"
MUUSIKATOAN = "\u17c9"
TRIISAP = "\u17ca"

# Weights.
W_CODA = 0.1
W_OPEN_FINAL = 0.3      # inherent vowel ending the word
W_OPEN_MEDIAL = 1.0     # unstressed inherent vowel inside the word
W_SILENT_SUBSCRIPT = 0.1
W_SUBSCRIPT_ONSET = 0.05  # a subscript opening the syllable after a final consonant
W_MEDIAL_CLUSTER = 0.2  # a subscript joining the onset after a vowel (a final consonant is likelier)
W_SILENT_SYLLABLE = 0.2
W_SHIFTER_PLAIN = 0.3
W_H_CLUSTER = 0.3       # HA + subscript read as two consonants (the silent HA reading is free)
W_BA_CLUSTER = 0.3      # BA over a subscript keeps its implosive (/p/ is the usual reading)
W_LATE_SIGN = 0.5
W_SHORT_OPEN_FINAL = 0.3
W_MEDIAL_BARE_CLOSED = 0.2  # consonant + inherent vowel + final consonant, after a syllable   # a word ending in an open I or U syllable
W_SILENT_FINAL_IU = 0.1

# --- Latin tables -------------------------------------------------------------------------

LATIN_CONSONANTS = {
    "b": "ɓ", "c": "k", "d": "ɗ", "f": "f", "g": "g", "h": "h", "j": "c", "k": "k", "l": "l",
    "m": "m", "n": "n", "p": "p", "q": "k", "r": "r", "s": "s", "t": "t", "v": "w", "w": "w",
    "x": "ks", "y": "j", "z": "z",
}
LATIN_ONSET_DIGRAPHS = {"ch": "c", "sh": "s", "th": "th", "ph": "f", "wh": "w", "kn": "n",
                        "wr": "r", "qu": "kw", "gh": "g"}
LATIN_CODA_DIGRAPHS = {"ch": "c", "sh": "s", "th": "th", "ph": "f", "ck": "k", "ng": "ŋ",
                       "gh": "", "ll": "l", "ss": "s", "tt": "t", "ff": "f", "nk": "ŋk"}
LATIN_CLUSTERS = ["bl", "br", "cl", "cr", "dr", "fl", "fr", "gl", "gr", "pl", "pr", "sc", "sk",
                  "sl", "sm", "sn", "sp", "st", "sw", "tr", "tw", "str", "spr", "scr", "spl"]
LATIN_VOWELS = {
    "a": "a", "e": "e", "i": "i", "o": "o", "u": "u", "y": "i",
    "ee": "ii", "ea": "ii", "oo": "uu", "ou": "aw", "ow": "ao", "ai": "ee", "ay": "ee",
    "oa": "oo", "au": "ɑɑ", "aw": "ɑɑ", "oi": "ɑj", "oy": "ɑj", "ie": "ii", "ei": "ee",
    "ey": "ee", "ue": "uu", "ui": "uu", "eu": "uu", "ew": "uu",
}
W_LATIN_ONSET = 0.1
W_LATIN_CODA = 0.4
W_LATIN_NO_ONSET = 1.0
W_LATIN_SILENT_E = 0.1
W_LATIN_FINAL_E = 0.7   # a last syllable of a lone "e" after a consonant (mostly silent)

PHONEME_LETTERS = set(".acefghijklmnoprstuwzŋɑɓɔɗəɛɨɲʔ")


class Fst:
    def __init__(self):
        self.arcs = []      # (src, dst, input, output, weight)
        self.finals = {}
        self.count = 0
        self.names = {}
        self.links = set()

    def state(self, name=None):
        if name is not None and name in self.names:
            return self.names[name]
        s = self.count
        self.count += 1
        if name is not None:
            self.names[name] = s
        return s

    def arc(self, src, dst, isym, osym, weight=0.0):
        for ch in osym:
            assert ch in PHONEME_LETTERS, (isym, osym)
        self.arcs.append((src, dst, isym, osym, weight))

    def path(self, src, dst, chars, osym, weight=0.0, key=None):
        """Reads `chars` from src to dst, writing `osym` on the last arc. Intermediate states
        are shared between paths with the same key and prefix."""
        cur = src
        for i, ch in enumerate(chars[:-1]):
            cur_next = self.state(("path", key or src, chars[: i + 1]))
            if (cur, cur_next) not in self.links:
                self.links.add((cur, cur_next))
                self.arc(cur, cur_next, ch, "", 0.0)
            cur = cur_next
        self.arc(cur, dst, chars[-1], osym, weight)


def build():
    f = Fst()
    start = f.state("start")
    bound = f.state("bound")      # a syllable ended; the word may end here
    end = f.state("end")          # the word must end here
    f.finals[bound] = 0.0
    f.finals[end] = 0.0

    # Onset states by where the syllable starts (word start, after a syllable, or opened by a
    # subscript after a final consonant) and series.
    places = ("start", "bound", "sub")
    onset = {(w, s): f.state(("onset", w, s)) for w in places for s in "ao"}
    onset_h = {w: f.state(("onset_h", w)) for w in places}    # a lone HA
    onset_ba = {w: f.state(("onset_ba", w)) for w in places}  # a lone BA
    nucleus = f.state("nucleus")            # vowel read; a final consonant may follow
    short = f.state("short")                # short vowel read; final consonant + bantoc follow
    short_final = f.state("short_final")    # final consonant read; bantoc follows
    samyok = f.state("samyok")              # samyok sannya read; a final consonant follows
    coda = f.state("coda")                  # final consonant read
    nucleus_iu = f.state("nucleus_iu")      # I or U read; the word ends here at a cost
    bound_nf = f.state("bound_nf")          # as bound, but the word goes on
    before_final = f.state("before_final")  # vowel read that a final consonant must follow

    def onset_arcs(src, dot, where):
        for ch, (on, _, series) in CONSONANTS.items():
            target = onset_h[where] if ch == "ហ" else onset_ba[where] if ch == "ប" else onset[(where, series)]
            f.arc(src, target, ch, dot + on)
        # BA with muusikatoan, and BA over a subscript, is /p/.
        f.path(src, onset[(where, "a")], "ប" + MUUSIKATOAN, dot + "p", 0.0, key=("ba", src))
        for sub, (on, _, series) in CONSONANTS.items():
            f.path(src, onset[(where, "a" if sub in SONORANTS else series)], "ប" + COENG + sub,
                   dot + "p" + on,
                   W_MEDIAL_CLUSTER + W_CODA if where == "bound" and sub not in SONORANTS else 0.0,
                   key=("ba", src))
        # HA over a sonorant is silent; over GO, VO and SA it writes borrowed sounds.
        for sub, (on, _, series) in CONSONANTS.items():
            if sub in SONORANTS:
                f.path(src, onset[(where, "a")], "ហ" + COENG + sub, dot + on, 0.0, key=("ha", src))
        for sub, out in (("គ", "g"), ("វ", "f"), ("ស", "z"), ("ប", "ɓ")):
            f.path(src, onset[(where, "a")], "ហ" + COENG + sub, dot + out, 0.0, key=("ha", src))
        for ch, head in INDEPENDENT.items():
            f.arc(src, nucleus, ch, dot + head)

    # --- after an onset: vowels, the inherent vowel, finals ---
    def nucleus_arcs(src, series, medial=False):
        col = 0 if series == "a" else 1
        for pat, vals in VOWELS.items():
            f.path(src, nucleus_iu if pat in SHORT_IU else nucleus, pat, vals[col], 0.0, key=("v", src))
            if vals[2 + col] is not None:
                f.path(src, short, pat, vals[2 + col], 0.0, key=("vs", src))
        for pat, vals in CLOSED_VOWELS.items():
            f.path(src, coda, pat, vals[col], 0.0, key=("v", src))
        for pat, vals in BEFORE_FINAL.items():
            f.path(src, before_final, pat, vals[col], 0.0, key=("v", src))
        open_final, open_medial, closed, closed_short = INHERENT[series]
        f.arc(src, end, "", open_final, W_OPEN_FINAL)
        f.arc(src, bound, "", open_medial, W_OPEN_MEDIAL)
        for ch, (_, fin, _) in CONSONANTS.items():
            if ch == "អ":
                continue
            if fin == "":
                # Silent RO: the vowel stays long.
                f.arc(src, coda, ch, open_final, W_CODA)
                continue
            v = closed
            if series == "o" and ch in O_SERIES_SHORT_BEFORE:
                v = "ɔ"
            # A bare closed syllable is likelier at the start of a word than after a vowel.
            f.arc(src, coda, ch, v + fin, W_CODA + (W_MEDIAL_BARE_CLOSED if medial else 0.0))
            # o series with bantoc: u before a labial (yup, kup), else as without it.
            vs = "ɔ" if v == "ɔ" else "u" if series == "o" and fin in ("p", "m") else closed_short
            f.arc(src, short_final, ch, vs + fin, W_CODA)
        f.arc(src, samyok, SAMYOK, "")
        f.arc(src, src, ROBAT, "", W_LATE_SIGN)
        f.arc(src, shift_to[(src, "a")], MUUSIKATOAN, "", W_SHIFTER_PLAIN if series == "a" else 0.0)
        f.arc(src, shift_to[(src, "o")], TRIISAP, "", W_SHIFTER_PLAIN if series == "o" else 0.0)

    # Clusters: consonant + coeng + consonant, up to three consonants.
    def cluster_arcs(where, src_series, src, level, coeng_weight=0.0):
        co = f.state(("coeng", where, src_series, level))
        f.arc(src, co, COENG, "", coeng_weight)
        for ch, (on, _, series) in CONSONANTS.items():
            new_series = src_series if ch in SONORANTS else series
            dst = f.state(("onset2", where, new_series, level)) if level < 2 else onset[(where, new_series)]
            # After a vowel, a consonant over a subscript is rather a final consonant, unless
            # the subscript is a sonorant (kr, kn, pl, sm, sw ...).
            w = W_MEDIAL_CLUSTER if where != "start" and level == 1 and ch not in SONORANTS else 0.0
            # A subscript TA inside an onset is voiced: sd, pd, md, kd, phd.
            f.arc(co, dst, ch, "ɗ" if ch == "ត" else on, w)

    shift_to = {}
    onset_arcs(start, "", "start")
    onset_arcs(bound, ".", "bound")
    onset_arcs(bound_nf, ".", "bound")
    for where in places:
        for s in "ao":
            o1 = onset[(where, s)]
            o2 = f.state(("onset2", where, s, 1))
            for st in (o1, o2):
                shift_to[(st, "a")] = onset[(where, "a")]
                shift_to[(st, "o")] = onset[(where, "o")]
        for st in (onset_h[where], onset_ba[where]):
            shift_to[(st, "a")] = onset[(where, "a")]
            shift_to[(st, "o")] = onset[(where, "o")]
        for s in "ao":
            o1 = onset[(where, s)]
            nucleus_arcs(o1, s, where == "bound")
            cluster_arcs(where, s, o1, 1)
            o2 = f.state(("onset2", where, s, 1))
            nucleus_arcs(o2, s)
            cluster_arcs(where, s, o2, 2)
        nucleus_arcs(onset_h[where], "a")
        cluster_arcs(where, "a", onset_h[where], 1, W_H_CLUSTER)
        nucleus_arcs(onset_ba[where], "a")
        cluster_arcs(where, "a", onset_ba[where], 1, W_BA_CLUSTER)

    # Subscript starting a syllable after a final consonant.
    for src, dot, where in ((bound, ".", "bound"), (bound_nf, ".", "bound"), (start, "", "start")):
        sub = f.state(("sub", src))
        f.arc(src, sub, COENG, "")
        for ch, (on, _, series) in CONSONANTS.items():
            f.arc(sub, onset[("sub", series)], ch, dot + on, W_SUBSCRIPT_ONSET)

    # Samyok sannya: short a / ea before the final consonant.
    for ch, (_, fin, _) in CONSONANTS.items():
        f.arc(samyok, coda, ch, "a" + fin, W_CODA)
    # (o-series values through CLOSED_VOWELS' "័យ"; other o-series samyok words are rare)

    # Finals after a vowel.
    for ch, (_, fin, _) in CONSONANTS.items():
        if ch == "អ":   # QA never closes a syllable that has a vowel
            continue
        f.arc(nucleus, coda, ch, fin, W_CODA)
        f.arc(short, short_final, ch, fin, W_CODA)
    f.arc(short_final, coda, BANTOC, "")
    for ch, (_, fin, _) in CONSONANTS.items():
        if ch == "អ":
            continue
        f.arc(nucleus_iu, coda, ch, fin, W_CODA)
        if fin:
            f.arc(before_final, coda, ch, fin)
    f.arc(nucleus_iu, bound_nf, "", "")
    f.arc(nucleus_iu, end, "", "", W_SHORT_OPEN_FINAL)
    for v in SHORT_IU:
        f.arc(coda, end, v, "", W_SILENT_FINAL_IU)
    # (the vowel + visarga patterns above carry their own values; these are the fallback)
    f.arc(nucleus, coda, "ះ", "h", W_LATE_SIGN)
    f.arc(nucleus, coda, "ៈ", "ʔ", W_LATE_SIGN)
    f.path(nucleus, coda, COENG + "យ", "j", 0.1, key="nuc-yo")   # ឱ្យ
    f.arc(nucleus, bound, "", "")
    f.arc(coda, bound, "", "")
    # Signs written after a final consonant.
    f.arc(coda, coda, BANTOC, "", W_LATE_SIGN)
    f.arc(coda, coda, ROBAT, "", W_LATE_SIGN)
    f.arc(coda, coda, TOANDAKHIAT, "", W_LATE_SIGN)
    f.arc(coda, coda, "ះ", "h", W_LATE_SIGN)
    # A subscript under a final consonant that starts no syllable is silent.
    silent_sub = f.state("silent_sub")
    f.arc(coda, silent_sub, COENG, "")
    for ch in CONSONANTS:
        f.arc(silent_sub, coda, ch, "", W_SILENT_SUBSCRIPT)
    # A letter under toandakhiat is silent, with the vowel sign it carries: as a syllable of its
    # own, after a final consonant or a vowel, or after a bare onset (whose vowel stays long).
    for src, dst, w in ((bound, bound, W_SILENT_SYLLABLE), (coda, coda, 0.0), (nucleus, coda, 0.0)):
        sil1 = f.state(("sil1", src))
        sil2 = f.state(("sil2", src))
        for ch in CONSONANTS:
            f.arc(src, sil1, ch, "", w)
        for v in ("ិ", "ុ"):
            f.arc(sil1, sil2, v, "")
        f.arc(sil1, dst, TOANDAKHIAT, "")
        f.arc(sil2, dst, TOANDAKHIAT, "")
    for (where, series), src in onset.items():
        sil1 = f.state(("sil1", src))
        sil2 = f.state(("sil2", src))
        for ch in CONSONANTS:
            f.arc(src, sil1, ch, "", W_CODA)
        for v in ("ិ", "ុ"):
            f.arc(sil1, sil2, v, "")
        f.arc(sil1, coda, TOANDAKHIAT, INHERENT[series][0])
        f.arc(sil2, coda, TOANDAKHIAT, INHERENT[series][0])
    # A word-final subscript with I under a final consonant (Pali -tti, -ddhi) is silent too.
    silent_sub_v = f.state("silent_sub_v")
    for ch in CONSONANTS:
        f.arc(silent_sub, silent_sub_v, ch, "")
    f.arc(silent_sub_v, end, "ិ", "")
    # ... and with toandakhiat over it anywhere (កេរ្តិ៍, ប៉ុស្តិ៍).
    silent_sub_v2 = f.state("silent_sub_v2")
    for v in SHORT_IU:
        f.arc(silent_sub_v, silent_sub_v2, v, "")
    f.arc(silent_sub_v, coda, TOANDAKHIAT, "")
    f.arc(silent_sub_v2, coda, TOANDAKHIAT, "")
    # Signs with no sound of their own.
    for s in (bound, nucleus, coda, *onset.values(), *onset_h.values(), *onset_ba.values()):
        for ch in SILENT_SIGNS:
            f.arc(s, s, ch, "", W_LATE_SIGN)

    latin(f, start, bound, end)
    return f


def latin(f, start, bound, end):
    nucleus = f.state("l_nucleus")
    coda1 = f.state("l_coda1")
    coda2 = f.state("l_coda2")
    vowel_e = f.state("l_vowel_e")      # a lone "e" after an onset
    after_e = f.state("l_after_e")      # the word goes on after it (not final)
    for src, dot, no_onset in ((start, "", 0.0), (bound, ".", W_LATIN_NO_ONSET),
                               (after_e, ".", W_LATIN_NO_ONSET)):
        # vowel without onset
        for v, out in LATIN_VOWELS.items():
            f.path(src, nucleus, v, dot + out, no_onset, key=("lv", src))
        onset1 = {}
        for c, out in LATIN_CONSONANTS.items():
            st = f.state(("l_on1", src, c))
            onset1[c] = st
            f.arc(src, st, c, dot + out, W_LATIN_ONSET)
        for dg, out in LATIN_ONSET_DIGRAPHS.items():
            st = f.state(("l_on1", src, dg))
            f.path(src, st, dg, dot + out, W_LATIN_ONSET, key=("lo", src))
            onset1[dg] = st
        for cl in LATIN_CLUSTERS:
            prev = onset1[cl[0]]
            for i in range(1, len(cl)):
                nxt = f.state(("l_on1", src, cl[: i + 1]))
                f.arc(prev, nxt, cl[i], LATIN_CONSONANTS[cl[i]])
                onset1[cl[: i + 1]] = nxt
                prev = nxt
        for key, st in onset1.items():
            for v, out in LATIN_VOWELS.items():
                if key == "c" and v[0] in "eiy":
                    continue
                f.path(st, vowel_e if v == "e" else nucleus, v, out, 0.0, key=("lv", st))
        # soft c
        soft = f.state(("l_soft_c", src))
        f.arc(src, soft, "c", dot + "s", W_LATIN_ONSET)
        for v, out in LATIN_VOWELS.items():
            if v[0] in "eiy":
                f.path(soft, nucleus, v, out, 0.0, key=("lv", soft))
        # y as a vowel after a consonant ("my", "fly") is covered by LATIN_VOWELS["y"].
    for c, out in LATIN_CONSONANTS.items():
        if c in "wy":
            continue
        f.arc(nucleus, coda1, c, out, W_LATIN_CODA)
        f.arc(coda1, coda2, c, out, W_LATIN_CODA)
    for c, out in LATIN_CONSONANTS.items():
        if c not in "wy":
            f.arc(vowel_e, coda1, c, out, W_LATIN_CODA)
    for dg, out in LATIN_CODA_DIGRAPHS.items():
        f.path(nucleus, coda1, dg, out, W_LATIN_CODA, key="lcd")
        f.path(vowel_e, coda1, dg, out, W_LATIN_CODA, key="lcde")
    for s in (nucleus, coda1, coda2):
        f.arc(s, bound, "", "")
    f.arc(vowel_e, after_e, "", "")
    f.arc(vowel_e, end, "", "", W_LATIN_FINAL_E)
    # Silent final e.
    for s in (coda1, coda2):
        f.arc(s, end, "e", "", W_LATIN_SILENT_E)


def write(f, work, out):
    isyms = ["<eps>", "|", "<unk>"]
    for cp in range(0x1780, 0x17DE):
        isyms.append(chr(cp))
    isyms += [chr(c) for c in range(ord("a"), ord("z") + 1)]
    osyms = ["<eps>", "|", "<unk>"]
    oset = sorted({a[3] for a in f.arcs if a[3]})
    osyms += oset
    iid = {s: i for i, s in enumerate(isyms)}
    oid = {s: i for i, s in enumerate(osyms)}
    iid[""] = 0
    oid[""] = 0
    with open(os.path.join(work, "g2p.isyms"), "w", encoding="utf-8") as fh:
        for i, s in enumerate(isyms):
            fh.write(f"{s}\t{i}\n")
    with open(os.path.join(work, "g2p.osyms"), "w", encoding="utf-8") as fh:
        for i, s in enumerate(osyms):
            fh.write(f"{s}\t{i}\n")
    by_state = {}
    for i, (src, dst, isym, osym, w) in enumerate(f.arcs):
        by_state.setdefault(src, []).append((iid[isym], i, dst, osym, w))
    txt = os.path.join(work, "g2p.txt")
    with open(txt, "w", encoding="utf-8") as fh:
        # The start state's arcs come first: fstcompile takes the first source state as start.
        order = [f.names["start"]] + [s for s in range(f.count) if s != f.names["start"]]
        for s in order:
            for il, _, dst, osym, w in sorted(by_state.get(s, []), key=lambda a: (a[0], a[1])):
                fh.write(f"{s}\t{dst}\t{isyms[il]}\t{osym or '<eps>'}\t{w:g}\n")
        for s, w in sorted(f.finals.items()):
            fh.write(f"{s}\t{w:g}\n")
    # Relative names: the tables keep the file names they were read from, and the output must
    # not depend on the work folder.
    subprocess.run(["fstcompile", "--isymbols=g2p.isyms", "--osymbols=g2p.osyms", "--keep_isymbols",
                    "--keep_osymbols", "g2p.txt", os.path.abspath(out)], check=True, cwd=work)
    return len(isyms), len(osyms)


def main():
    out = sys.argv[1]
    work = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="mlq-g2p-")
    os.makedirs(work, exist_ok=True)
    f = build()
    ni, no = write(f, work, out)
    print(f"g2p transducer: {f.count} states, {len(f.arcs)} arcs, {ni} input and {no} output "
          f"symbols -> {out}")


if __name__ == "__main__":
    main()
