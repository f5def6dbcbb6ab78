#!/usr/bin/env bash
# Bounded libFuzzer run over the CRF model reader and the segmenter (qalun/src/text/crf_fuzz.cpp),
# with AddressSanitizer and UBSan, seeded with the committed models. Fails on any finding.
# MLQ_FUZZ_SECONDS sets the run time (default 60).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
text="$root/qalun/src/text"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/qalun/src" "$text/crf_fuzz.cpp" "$text/crf.cpp" "$text/segment.cpp" "$text/khnormal.cpp" \
  -o "$work/crf_fuzz"
mkdir -p "$work/corpus"
cp "$root"/qalun/testdata/segment/*.crfsuite "$work/corpus/"
cd "$work"
if ! ./crf_fuzz -max_total_time="${MLQ_FUZZ_SECONDS:-60}" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 corpus > fuzz.log 2>&1; then
  tail -n 80 fuzz.log
  echo "segmenter fuzz: finding kept in $work (crash-* input)"
  exit 1
fi
tail -n 6 fuzz.log
rm -rf "$work"
echo "segmenter fuzz: no finding"
