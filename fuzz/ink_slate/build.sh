#!/usr/bin/env bash
# Builds the SVG reader fuzzer by hand (not part of CI): clang with libFuzzer, ASan and UBSan.
# Needs clang and libclang-rt-14-dev. Usage: fuzz/ink_slate/build.sh [output folder]
#   then: <output>/svg_reader_fuzz -max_total_time=300 <output>/corpus fuzz/ink_slate/corpus
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
OUT="${1:-$ROOT/build/fuzz-ink}"
mkdir -p "$OUT" "$OUT/corpus"
INK="$ROOT/core/src/ink_slate"
COMMON="$ROOT/core/src/common"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$ROOT/core/src" -I/usr/include/stb -I/usr/include/polyclipping -I/usr/include/freetype2 \
  "$ROOT/fuzz/ink_slate/svg_reader_fuzz.cpp" \
  "$INK/svg_reader.cpp" "$INK/svg_path_data.cpp" "$INK/svg_common.cpp" "$INK/svg_writer.cpp" \
  "$INK/model.cpp" "$INK/rings.cpp" "$INK/transforms.cpp" "$INK/shape_geometry.cpp" "$INK/gradient.cpp" \
  "$INK/badge.cpp" "$INK/units.cpp" "$INK/fill.cpp" "$INK/text_outline.cpp" "$COMMON/text.cpp" \
  "$COMMON/base64.cpp" "$COMMON/store.cpp" "$COMMON/json.cpp" "$ROOT/core/src/platform/platform_posix.cpp" \
  -lfmt -lstb -lGLU -lfreetype -o "$OUT/svg_reader_fuzz"
echo "built $OUT/svg_reader_fuzz"
