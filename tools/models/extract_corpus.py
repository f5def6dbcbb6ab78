#!/usr/bin/python3
"""Khmer text and word lists from Debian packages, for training the shipped models.

Fetches the packages with `apt-get download` into WORK/debs and unpacks them with
`dpkg-deb -x` into WORK/x (nothing is installed), then writes:

  WORK/lines.txt         distinct Khmer lines of the translations (U+200B kept: translators put
                         it between words)
  WORK/icu_words.txt     the words of ICU's Khmer break dictionary (tools/models/icu_khmer dict)
  WORK/tess_words.txt    the words of Tesseract's Khmer word list
  WORK/words.txt         the distinct words of both lists, one a line

Usage: extract_corpus.py WORK ICU_TOOL
"""

import html
import os
import re
import struct
import subprocess
import sys
import unicodedata
import zipfile

PACKAGES = ["libreoffice-l10n-km", "libreoffice-help-km", "firefox-esr-l10n-km", "tesseract-ocr-khm"]
SYSTEM_MO = "/usr/share/locale/km/LC_MESSAGES"

KHMER = re.compile("[\u1780-\u17ff]")
TAG = re.compile(r"<[^>]*>")
# Placeholders and markup of the various catalogue formats.
PLACEHOLDER = re.compile(
    r"(%[-+ #0]*\d*(?:\.\d+)?[hlLqjzt]*[a-zA-Z%]|%\d+\$?[sdS]?|\$[A-Za-z_][A-Za-z0-9_]*|"
    r"\{[^{}]*\}|&[a-zA-Z]+;|\\[nt]|~|_(?=[\u1780-\u17ff])|\$\(ARG\d\)|%[A-Z_]+%|\$\[[^\]]*\])"
)


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def fetch(work):
    debs = os.path.join(work, "debs")
    os.makedirs(debs, exist_ok=True)
    have = os.listdir(debs)
    missing = [p for p in PACKAGES if not any(f.startswith(p + "_") for f in have)]
    if missing:
        run(["apt-get", "download"] + missing, cwd=debs)
    for f in sorted(os.listdir(debs)):
        name = f.split("_")[0]
        dest = os.path.join(work, "x", name)
        if not os.path.isdir(dest):
            os.makedirs(dest)
            run(["dpkg-deb", "-x", os.path.join(debs, f), dest])


def mo_messages(data):
    """The translated strings of a GNU .mo catalogue (plural forms split at NUL)."""
    magic = struct.unpack("<I", data[:4])[0]
    end = "<" if magic == 0x950412DE else ">"
    _, count, _, trans_off = struct.unpack(end + "4I", data[4:20])
    out = []
    for i in range(count):
        length, off = struct.unpack(end + "2I", data[trans_off + 8 * i: trans_off + 8 * i + 8])
        for part in data[off: off + length].decode("utf-8", "replace").split("\0"):
            out.append(part)
    return out


def clean(text):
    text = html.unescape(TAG.sub(" ", text))
    text = PLACEHOLDER.sub(" ", text)
    text = unicodedata.normalize("NFC", text)
    text = text.replace("\u00a0", " ").replace("\ufeff", "")
    return text


def lines_of(text):
    for line in re.split(r"[\r\n]+", text):
        line = re.sub(r"[ \t]+", " ", line).strip()
        if KHMER.search(line):
            yield line


def from_ftl(text):
    for raw in text.splitlines():
        m = re.match(r"^\s*(?:[-\w.]+\s*=|\.[\w-]+\s*=|\*?\[[\w-]+\]|)\s*(.*)$", raw)
        if m:
            yield m.group(1)


def from_properties(text):
    for raw in text.splitlines():
        if raw.lstrip().startswith("#"):
            continue
        if "=" in raw:
            yield raw.split("=", 1)[1].encode("latin-1", "ignore").decode("unicode_escape", "ignore") \
                if "\\u" in raw else raw.split("=", 1)[1]


def translations(work):
    texts = []
    x = os.path.join(work, "x")
    mo_files = []
    # In name order: the order of the lines decides which lines the acoustic data scripts take
    # together, so it must not depend on how the file system lists a folder.
    for root, dirs, files in os.walk(x):
        dirs.sort()
        for f in sorted(files):
            p = os.path.join(root, f)
            if f.endswith(".mo"):
                mo_files.append(p)
            elif f.endswith(".html"):
                with open(p, encoding="utf-8", errors="replace") as fh:
                    body = fh.read()
                body = re.sub(r"(?s)<(script|style|head)\b.*?</\1>", " ", body)
                # Paragraph-level tags end lines.
                body = re.sub(r"(?i)</?(p|div|h\d|li|td|th|tr|br|title|pre|dd|dt)\b[^>]*>", "\n", body)
                texts.append(body)
            elif f.endswith(".xcd"):
                with open(p, encoding="utf-8", errors="replace") as fh:
                    texts.append(re.sub(r"</?value[^>]*>", "\n", fh.read()))
            elif f.endswith(".bau"):
                with zipfile.ZipFile(p) as z:
                    for n in z.namelist():
                        if n.endswith(".xml"):
                            texts.append(re.sub(r"<text:p[^>]*>", "\n", z.read(n).decode("utf-8", "replace")))
            elif f.endswith(".xpi"):
                with zipfile.ZipFile(p) as z:
                    for n in z.namelist():
                        body = z.read(n).decode("utf-8", "replace")
                        if n.endswith(".ftl"):
                            texts.append("\n".join(from_ftl(body)))
                        elif n.endswith(".properties"):
                            texts.append("\n".join(from_properties(body)))
                        elif n.endswith(".dtd"):
                            texts.append("\n".join(re.findall(r'"([^"]*)"', body)))
    if os.path.isdir(SYSTEM_MO):
        for f in os.listdir(SYSTEM_MO):
            if f.endswith(".mo"):
                mo_files.append(os.path.join(SYSTEM_MO, f))
    for p in sorted(mo_files):
        with open(p, "rb") as fh:
            texts.extend(mo_messages(fh.read()))
    seen = set()
    out = []
    for t in texts:
        for line in lines_of(clean(t)):
            if line not in seen:
                seen.add(line)
                out.append(line)
    return out


WORD = re.compile("^[\u1780-\u17dd\u200c\u200d]+$")


def good_word(w):
    w = unicodedata.normalize("NFC", w.strip())
    return w if WORD.match(w) and "\u17d4" not in w and "\u17d5" not in w else None


def tesseract_words(work):
    x = os.path.join(work, "x", "tesseract-ocr-khm")
    data = None
    for root, _, files in os.walk(x):
        for f in files:
            if f.endswith(".traineddata"):
                data = os.path.join(root, f)
    tmp = os.path.join(work, "tess")
    os.makedirs(tmp, exist_ok=True)
    prefix = os.path.join(tmp, "khm.")
    run(["combine_tessdata", "-u", data, prefix], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    words = []
    for kind in ("lstm", ""):
        uni = prefix + (kind + "-" if kind else "") + "unicharset"
        dawg = prefix + (kind + "-" if kind else "") + "word-dawg"
        if os.path.exists(uni) and os.path.exists(dawg):
            out = prefix + kind + "words.txt"
            run(["dawg2wordlist", uni, dawg, out], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            with open(out, encoding="utf-8", errors="replace") as fh:
                words.extend(fh.read().split())
    return words


def write(path, items):
    with open(path, "w", encoding="utf-8") as fh:
        for i in items:
            fh.write(i + "\n")


def main():
    work, icu_tool = sys.argv[1], sys.argv[2]
    fetch(work)
    lines = translations(work)
    write(os.path.join(work, "lines.txt"), lines)
    icu = subprocess.run([icu_tool, "dict"], check=True, capture_output=True, text=True).stdout.split()
    icu = sorted({w for w in map(good_word, icu) if w})
    write(os.path.join(work, "icu_words.txt"), icu)
    tess = sorted({w for w in map(good_word, tesseract_words(work)) if w})
    write(os.path.join(work, "tess_words.txt"), tess)
    words = sorted(set(icu) | set(tess))
    write(os.path.join(work, "words.txt"), words)
    zw = sum(1 for l in lines if "\u200b" in l)
    print(f"lines {len(lines)} (with U+200B {zw}); ICU words {len(icu)}; Tesseract words {len(tess)}; "
          f"distinct words {len(words)}")


if __name__ == "__main__":
    main()
