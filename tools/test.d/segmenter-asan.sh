#!/usr/bin/env bash
# The CRF reader, segmenter, normalizer and repetition-sign tests in a small separate build with
# AddressSanitizer and UBSan (the flags of MLQ_SANITIZE): malformed models must give errors with
# no read outside their buffer.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
text="$root/qalun/src/text"
srcs=("$text/crf.cpp" "$text/segment.cpp" "$text/khnormal.cpp" "$text/verbalize/repeater.cpp"
      "$text/crf_test.cpp" "$text/segment_test.cpp" "$text/khnormal_test.cpp" "$text/verbalize/repeater_test.cpp")
objs=()
pids=()
for src in "${srcs[@]}"; do
  obj="$work/$(basename "$src" .cpp).o"
  c++ -std=c++20 -O1 -g -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined \
    -DMLQ_SOURCE_DIR="\"$root\"" -I"$root/qalun/src" -c "$src" -o "$obj" &
  pids+=($!)
  objs+=("$obj")
done
for pid in "${pids[@]}"; do wait "$pid"; done
c++ -fsanitize=address,undefined "${objs[@]}" -lgtest -lgtest_main -pthread -o "$work/segmenter_asan_tests"
MLQ_SOURCE_DIR="$root" "$work/segmenter_asan_tests" --gtest_brief=1
