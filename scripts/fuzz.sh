#!/usr/bin/env bash
# Builds the extraction library's libFuzzer targets with clang (ASan + UBSan) and runs them on
# seed corpora written by our own archiver plus the kept regression inputs:
#   rar_extract_fuzz   one request (archive image, name, password) as bytes;
#   rar_sequence_fuzz  two requests in one process, the second compared with a fresh run of
#                      it, as bytes or as programs that build streams symbol by symbol; with a
#                      time limit of a few seconds per input, so that a call that does not end
#                      is a finding.
#   scripts/fuzz.sh --bounded        a short run (CI): 180 seconds in all
#   scripts/fuzz.sh --seconds N      a run of N seconds in all (two thirds for the first target)
# Findings are written to build-fuzz/findings/; keep each as a regression input in
# fuzz/corpus/rar_extract/ or fuzz/corpus/rar_sequence/ once its cause is fixed.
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
cmake --build "$build" -j"$(nproc)" --target rar_extract_fuzz rar_sequence_fuzz fuzz_seeds

corpus="$build/corpus"
sequence_corpus="$build/corpus-sequence"
rm -rf "$corpus" "$sequence_corpus"
mkdir -p "$corpus" "$sequence_corpus" "$build/findings"
"$build/bin/fuzz_seeds" "$corpus" "$sequence_corpus"
cp "$root"/fuzz/corpus/rar_extract/* "$corpus"/
cp "$root"/fuzz/corpus/rar_sequence/* "$sequence_corpus"/

first=$((seconds * 2 / 3))
second=$((seconds - first))
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
"$build/bin/rar_extract_fuzz" "$corpus" -dict="$root/fuzz/rar.dict" -seed=1 \
  -max_total_time="$first" -timeout=20 -rss_limit_mb=2560 -max_len=65536 \
  -artifact_prefix="$build/findings/" -print_final_stats=1
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
"$build/bin/rar_sequence_fuzz" "$sequence_corpus" -dict="$root/fuzz/rar.dict" -seed=1 \
  -max_total_time="$second" -timeout=5 -rss_limit_mb=2560 -max_len=65536 \
  -artifact_prefix="$build/findings/sequence-" -print_final_stats=1
