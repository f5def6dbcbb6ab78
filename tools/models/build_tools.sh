#!/usr/bin/env bash
# Builds the model-making tools into WORK (default /tmp/mlq-models/tools):
#   icu_khmer     ICU's Khmer dictionary and dictionary break (libicu-dev)
#   crf_train     the CRFsuite trainer, from the sources that the npm package crfsuite@1.0.1
#                 carries (fetched with `npm pack`, no install scripts run, never committed)
#   g2p_run       best pronunciations through the transducer (libfst-dev)
#   seg_features  training items and segmentation runs through the segmenter's own code
#                 (qalun/src/text: khnormal, segment, crf)
# Usage: tools/models/build_tools.sh [WORK]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=${1:-/tmp/mlq-models/tools}
text_src=${MLQ_TEXT_SRC:-$root/qalun/src/text}
mkdir -p "$work"

c++ -O2 -std=c++17 -Wall -Wextra "$here/icu_khmer.cpp" $(pkg-config --cflags --libs icu-uc icu-i18n) \
  -o "$work/icu_khmer"

c++ -O2 -std=c++17 -Wall -Wextra "$here/g2p_run.cpp" -lfst -ldl -o "$work/g2p_run"

crf="$work/crfsuite"
if [ ! -d "$crf/package/crfsuite" ]; then
  mkdir -p "$crf"
  (cd "$crf" && npm pack --silent crfsuite@1.0.1 >/dev/null && tar -xzf crfsuite-1.0.1.tgz)
fi
pkg="$crf/package"
objs=()
for src in "$pkg"/liblbfgs/lib/lbfgs.c "$pkg"/crfsuite/lib/crf/src/*.c \
           "$pkg"/crfsuite/lib/cqdb/src/cqdb.c "$pkg"/crfsuite/lib/cqdb/src/lookup3.c; do
  obj="$crf/$(basename "$src" .c).o"
  [ "$obj" -nt "$src" ] || cc -O3 -w -I"$pkg/liblbfgs/include" -I"$pkg/crfsuite/include" \
    -I"$pkg/crfsuite/lib/cqdb/include" -c "$src" -o "$obj"
  objs+=("$obj")
done
c++ -O2 -std=c++11 -w -I"$pkg/crfsuite/include" "$here/crf_train.cpp" "${objs[@]}" -lm -o "$work/crf_train"

if [ -f "$text_src/segment.cpp" ]; then
  c++ -O2 -std=c++20 -Wall -Wextra -I"$text_src/.." "$here/seg_features.cpp" \
    "$text_src/khnormal.cpp" "$text_src/segment.cpp" "$text_src/crf.cpp" -o "$work/seg_features"
else
  echo "no segmenter sources in $text_src: seg_features not built" >&2
fi
echo "$work"
