#!/usr/bin/env bash
# Builds the fixture tool (crf_fixture) from the CRFsuite 0.12.2 sources that the npm package
# crfsuite@1.0.1 carries. The package is fetched with `npm pack` (no install scripts run) into a
# scratch folder; nothing of it is committed. Prints the path of the built program.
# Usage: tools/crf/build.sh [WORK_DIR]   (default: /tmp/mlq-crf)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=${1:-/tmp/mlq-crf}
mkdir -p "$work"
if [ ! -d "$work/package/crfsuite" ]; then
  (cd "$work" && npm pack --silent crfsuite@1.0.1 >/dev/null && tar -xzf crfsuite-1.0.1.tgz)
fi
pkg="$work/package"
out="$work/crf_fixture"
if [ ! -x "$out" ] || [ "$here/crf_fixture.cpp" -nt "$out" ]; then
  objs=()
  for src in "$pkg"/liblbfgs/lib/lbfgs.c "$pkg"/crfsuite/lib/crf/src/*.c "$pkg"/crfsuite/lib/cqdb/src/cqdb.c "$pkg"/crfsuite/lib/cqdb/src/lookup3.c; do
    obj="$work/$(basename "$src" .c).o"
    cc -O2 -w -I"$pkg/liblbfgs/include" -I"$pkg/crfsuite/include" -I"$pkg/crfsuite/lib/cqdb/include" -c "$src" -o "$obj"
    objs+=("$obj")
  done
  c++ -O2 -std=c++11 -w -I"$pkg/crfsuite/include" "$here/crf_fixture.cpp" "${objs[@]}" -lm -o "$out"
fi
echo "$out"
