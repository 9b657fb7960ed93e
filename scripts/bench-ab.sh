#!/usr/bin/env bash
# Compares two versions of the extraction library on the tunes, call by call in one process.
#
#   scripts/bench-ab.sh [--rounds N] [--archive FILE] OLD NEW
#       OLD, NEW: git revisions of this repository, or "." for the working tree. The library's
#       sources (libs/rarfile) at each are compiled as the Release build compiles them (-O3
#       -DNDEBUG) into a shared object, with bench/tune_ab_shim.cpp; `quillbench ab` loads
#       both and extracts every tune of FILE (default res/tunes.rar, the tunes of
#       res/tunes.tsv) with each in turn, N rounds (default 15). Prints per tune the median
#       time of each and the median of the paired ratios new/old (below 1: NEW is faster).
#
# Why: the shared machine's speed swings by 20 % and more from minute to minute, so two runs
# of quillbench tunes cannot tell a 3 % change; calls made right after each other see the same
# swings. The decoders are also measured as the player uses them, one call per tune in
# turn: a loop over one tune lets the processor learn that tune's branches and flatters
# every change.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
rounds=15
archive=$root/res/tunes.rar
while (($#)); do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --archive) archive=$(realpath "$2"); shift 2 ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    *) break ;;
  esac
done
(($# == 2)) || { echo "bench-ab.sh: give two revisions (or . for the working tree)" >&2; exit 2; }

work=${QUILLBOX_BENCH_DIR:-$root/build-bench}/ab
rm -rf "$work"
mkdir -p "$work"

# Builds the library at revision $1 into $work/$2.so.
build_library() {
  local src=$work/src-$2
  mkdir -p "$src"
  if [[ $1 == . ]]; then
    mkdir -p "$src/libs"
    cp -r "$root/libs/rarfile" "$src/libs/"
  else
    git -C "$root" archive "$1" libs/rarfile | tar -x -C "$src"
  fi
  local objects=()
  for f in "$src"/libs/rarfile/*.cpp "$root/bench/tune_ab_shim.cpp"; do
    local o=$src/$(basename "$f" .cpp).o
    g++ -O3 -DNDEBUG -std=c++20 -fPIC -I"$src/libs/rarfile" -c "$f" -o "$o"
    objects+=("$o")
  done
  g++ -shared -Wl,-Bsymbolic "${objects[@]}" -o "$work/$2.so"
}
build_library "$1" old &
build_library "$2" new &
wait %1 && wait %2
# quillbench ab (bench/ab.cpp) loads both; it comes from the benchmark build of this tree.
"$root/scripts/install-deps.sh" --bench
build=${QUILLBOX_BENCH_DIR:-$root/build-bench}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g -DQUILLBOX_BENCH=ON -DQUILLBOX_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target quillbench >/dev/null

mapfile -t names < <(grep -v '^#' "$root/res/tunes.tsv" | cut -f6)
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); old: $1, new: $2"
"$build/bin/quillbench" ab "$work/old.so" "$work/new.so" "$archive" "$rounds" "${names[@]}"
