#!/usr/bin/env bash
# Builds the extraction library's libFuzzer target with clang (ASan + UBSan) and runs it on a
# seed corpus written by our own archiver plus the kept regression inputs.
#   scripts/fuzz.sh --bounded        a short run (CI): 180 seconds
#   scripts/fuzz.sh --seconds N      a run of N seconds
# Findings are written to build-fuzz/findings/; keep each as a regression input in
# fuzz/corpus/rar_extract/ once its cause is fixed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=180
case "${1:-}" in
  --bounded) ;;
  --seconds) seconds=$2 ;;
  "") ;;
  *) echo "usage: scripts/fuzz.sh [--bounded | --seconds N]" >&2; exit 2 ;;
esac
build="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLBOX_FUZZ=ON -DQUILLBOX_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target rar_extract_fuzz fuzz_seeds

corpus="$build/corpus"
rm -rf "$corpus"
mkdir -p "$corpus" "$build/findings"
"$build/bin/fuzz_seeds" "$corpus"
cp "$root"/fuzz/corpus/rar_extract/* "$corpus"/

ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
"$build/bin/rar_extract_fuzz" "$corpus" -dict="$root/fuzz/rar.dict" -seed=1 \
  -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -max_len=65536 \
  -artifact_prefix="$build/findings/" -print_final_stats=1
