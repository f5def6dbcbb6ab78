#!/usr/bin/env bash
# Makes the three text models from Debian and npm packages and writes them to models/data/:
#   segmenter.crfsuite  word segmenter (CRFsuite), trained on U+200B-marked translations and
#                       sentences made of the dictionary and OCR word lists
#   g2p.fst             grapheme-to-phoneme transducer, generated from the spelling rules
#   lexicon.tsv         every extracted word with its pronunciation
# and prints the report: segmenter P/R/F1 next to ICU's dictionary break on the held-out
# lines, transducer accuracy on the hand-checked words, lexicon coverage.
#
# Run by hand, in the background (training takes minutes and is never part of CI):
#   nohup tools/models/make_models.sh > /tmp/mlq-models.log 2>&1 &
# Needs the packages of tools/setup.d/apt-dev/models.txt. WORK (default /tmp/mlq-models) holds
# the downloads, the corpus and the tools; nothing of it is committed.
# Options: MLQ_MODELS_WORK=dir, MLQ_TEXT_SRC=dir (segmenter sources, default qalun/src/text),
#          MLQ_CRF_ITERATIONS=n (default 150).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=${MLQ_MODELS_WORK:-/tmp/mlq-models}
py=/usr/bin/python3
data="$here/data"
out="$root/models/data"
mkdir -p "$work" "$out"

echo "== tools"
tools=$("$here/build_tools.sh" "$work/tools")
[ -x "$tools/seg_features" ] || { echo "seg_features was not built: the segmenter sources are missing" >&2; exit 1; }

echo "== corpus"
corpus="$work/corpus"
mkdir -p "$corpus"
$py "$here/extract_corpus.py" "$corpus" "$tools/icu_khmer"

echo "== transducer"
$py "$here/make_g2p.py" "$work/g2p.fst" "$work/g2p"

echo "== lexicon"
lexicon_report=$($py "$here/build_lexicon.py" "$tools" "$corpus" "$work/g2p.fst" \
  "$data/lexicon_overrides.tsv" "$work/lexicon.tsv")
echo "$lexicon_report"

echo "== segmenter"
$py "$here/prepare_segmenter.py" "$corpus" "$data/segmenter_heldout.txt"
"$tools/seg_features" data < "$corpus/seg_train.txt" > "$corpus/seg_train.tsv"
# L1 regularization keeps the model small (about 100,000 active features).
nice -n 10 "$tools/crf_train" "$corpus/seg_train.tsv" "$work/segmenter.crfsuite" \
  c1=1.0 c2=0.01 feature.minfreq=2 max_iterations="${MLQ_CRF_ITERATIONS:-150}" > "$work/crf_train.log" 2>&1
rm -f "$corpus/seg_train.tsv"

cp "$work/segmenter.crfsuite" "$out/segmenter.crfsuite"
cp "$work/g2p.fst" "$out/g2p.fst"
cp "$work/lexicon.tsv" "$out/lexicon.tsv"

echo
echo "== report"
$py "$here/evaluate_segmenter.py" "$tools" "$data/segmenter_heldout.txt" "$out/segmenter.crfsuite"
$py "$here/evaluate_g2p.py" "$tools" "$out/g2p.fst" "$data/g2p_checked.tsv"
echo "$lexicon_report" | sed "s| -> .*||"
ls -l "$out/segmenter.crfsuite" "$out/g2p.fst" "$out/lexicon.tsv" | awk '{printf "%-40s %10d bytes\n", $9, $5}'
