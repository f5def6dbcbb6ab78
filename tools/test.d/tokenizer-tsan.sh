#!/usr/bin/env bash
# Builds the tokenizer's tests with ThreadSanitizer in a build folder of their own and runs
# them, the eight-thread search test among them. Only the tovrin targets are built.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
build_dir=${MLQ_TSAN_BUILD_DIR:-build-tsan}
args=(-G Ninja -DMLQ_TSAN=ON -DMLQ_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ -n "${MLQ_DEPS_DIR:-}" ]; then
  args+=("-DMLQ_DEPS_DIR=$MLQ_DEPS_DIR")
fi
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" "${args[@]}"
fi
cmake --build "$build_dir" -j "$(nproc)" --target tovrin_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
  "$build_dir/tovrin/tovrin_tests" --gtest_brief=1
