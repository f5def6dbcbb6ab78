#!/usr/bin/env bash
# Makes the CTC acoustic model models/data/acoustic.onnx from synthetic Khmer-like speech and
# prints its figures on held-out synthetic audio, aligned by the aligner itself.
#
# Run by hand, in the background (never part of CI):
#   nohup tools/models/make_acoustic.sh > /tmp/mlq-acoustic.log 2>&1 &
# Needs the packages of tools/setup.d/apt-dev/models-acoustic.txt, a build folder with
# acoustic_tool (BUILD, default build/), the three text models (FRONTEND, default models/data/:
# segmenter.crfsuite, g2p.fst, lexicon.tsv) and the Khmer lines of the text models' corpus
# (LINES, default /tmp/mlq-models/corpus/lines.txt, made by tools/models/extract_corpus.py).
# Options: MLQ_ACOUSTIC_WORK=dir (default /tmp/mlq-acoustic), MLQ_ACOUSTIC_HOURS (clean training
# audio, default 2), MLQ_ACOUSTIC_SONGS (separated training songs per process, three processes,
# default 16), MLQ_ACOUSTIC_MINUTES (training time, default 35), MLQ_ACOUSTIC_START (the model
# training starts from, default the committed one; "none" starts afresh), MLQ_ACOUSTIC_OUT
# (default models/data/acoustic.onnx).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=${MLQ_ACOUSTIC_WORK:-/tmp/mlq-acoustic}
build=${BUILD:-$root/build}
frontend=${FRONTEND:-$root/models/data}
lines=${LINES:-/tmp/mlq-models/corpus/lines.txt}
hours=${MLQ_ACOUSTIC_HOURS:-2}
songs=${MLQ_ACOUSTIC_SONGS:-16}
minutes=${MLQ_ACOUSTIC_MINUTES:-35}
start=${MLQ_ACOUSTIC_START:-$root/models/data/acoustic.onnx}
out=${MLQ_ACOUSTIC_OUT:-$root/models/data/acoustic.onnx}
py=/usr/bin/python3
tool="$build/tools/models/acoustic_tool"
jobs="$build/tools/models/jobs_tool"
script="$here/train_acoustic.py"
# Debian's torch calls BLAS once per small product: one BLAS thread per torch thread is fastest.
export OPENBLAS_NUM_THREADS=1
mkdir -p "$work"

[ -x "$tool" ] && [ -x "$jobs" ] || { echo "build the tools first: cmake --build $build --target acoustic_tool jobs_tool" >&2; exit 1; }
[ -f "$lines" ] || { echo "no corpus lines at $lines (tools/models/extract_corpus.py makes them)" >&2; exit 1; }

echo "== transcripts"
"$tool" words "$frontend/segmenter.crfsuite" "$frontend/g2p.fst" "$frontend/lexicon.tsv" < "$lines" > "$work/prons.txt"

echo "== audio"
half=$($py -c "print(int($hours * 1800))")
$py "$script" data "$work/prons.txt" "$lines" "$work/train1" train "$half" 11 &
$py "$script" data "$work/prons.txt" "$lines" "$work/train2" train "$half" 12 &
wait
$py "$script" data "$work/prons.txt" "$lines" "$work/test" test 600 99 &
$py "$script" data "$work/prons.txt" "$lines" "$work/clip" clip 30 7 &
wait
# festival's and flite's voices at phone level; the held-out ones for the "other voices" figures.
$py "$script" voices "$work/prons.txt" "$lines" "$work/voices1" train "$half" 13 &
$py "$script" voices "$work/prons.txt" "$lines" "$work/voices2" train "$half" 14 &
$py "$script" voices "$work/prons.txt" "$lines" "$work/voices-test" test 600 98 &
wait
# Whole songs separated by the packed separation network (the separate job), for training, and
# held-out songs (other sound fonts, grooves, voices, lines and seeds) for the figures.
for s in 21 22 23; do
  $py "$here/acoustic_songs.py" make "$work/prons.txt" "$lines" "$work/songs$s" train "$songs" $s "$jobs" 40 150 &
done
$py "$here/acoustic_songs.py" make "$work/prons.txt" "$lines" "$work/testsongs" test 22 97 "$jobs" 60 240 &
wait

echo "== training"
from=()
[ "$start" = none ] || from=(--start-from "$start")
$py "$script" train "$work/train1,$work/train2,$work/songs21,$work/songs22,$work/songs23,$work/voices1,$work/voices2" \
  "$work/acoustic.onnx" \
  "$minutes" "${from[@]}" --lr 1e-3
cp "$work/acoustic.onnx" "$out"

# The align command's test clip: a few seconds of held-out voices and lines with known word times.
for ext in wav txt times; do cp "$work/clip/wav/00004.$ext" "$root/src/lib/testdata/align/clip.$ext"; done

echo "== held-out synthetic audio (other voices, lines and seeds), through the separate and align jobs"
$py "$here/evaluate_acoustic.py" "$jobs" "$out" "$work/test" "$work/testsongs" "$work/voices-test"
