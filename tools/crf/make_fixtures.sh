#!/usr/bin/env bash
# Regenerates the CRF fixtures in qalun/testdata/segment/: builds the reference CRFsuite tool
# (build.sh), writes the data (make_fixtures.py), trains the models with the reference trainer
# and records the labels that the reference tagger gives on the test sequences.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=${1:-/tmp/mlq-crf}
dest="$root/qalun/testdata/segment"
tool=$("$here/build.sh" "$work")
data="$work/data"
rm -rf "$data" && mkdir -p "$data" "$dest"
/usr/bin/python3 "$here/make_fixtures.py" "$data"
"$tool" train "$data/synthetic.train.txt" "$dest/synthetic.crfsuite" max_iterations=100
"$tool" train "$data/segment.train.txt" "$dest/segment.crfsuite" max_iterations=100 c1=1.0
"$tool" train "$data/one_label.train.txt" "$dest/one_label.crfsuite" max_iterations=20
cp "$data/synthetic.test.txt" "$data/segment.test.txt" "$data/segment.sentences.txt" "$dest/"
"$tool" tag "$dest/synthetic.crfsuite" "$dest/synthetic.test.txt" > "$dest/synthetic.expected.txt"
"$tool" tag "$dest/segment.crfsuite" "$dest/segment.test.txt" > "$dest/segment.expected.txt"
echo "fixtures written to $dest"
