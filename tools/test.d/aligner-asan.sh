#!/usr/bin/env bash
# The CTC alignment tests in a small separate build with AddressSanitizer and UBSan (the flags of
# MLQ_SANITIZE): random, tied and confident emissions, and refused ones, must keep every read of
# the back-pointer store and of the emission matrix inside its buffer.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
align="$root/qalun/src/align"
srcs=("$align/align.cpp" "$align/align_test.cpp")
objs=()
pids=()
for src in "${srcs[@]}"; do
  obj="$work/$(basename "$src" .cpp).o"
  c++ -std=c++20 -O1 -g -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined \
    -I"$root/qalun/src" -c "$src" -o "$obj" &
  pids+=($!)
  objs+=("$obj")
done
for pid in "${pids[@]}"; do wait "$pid"; done
c++ -fsanitize=address,undefined "${objs[@]}" -lgtest -lgtest_main -pthread -o "$work/aligner_asan_tests"
"$work/aligner_asan_tests" --gtest_brief=1
