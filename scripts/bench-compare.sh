#!/usr/bin/env bash
# Compares the extraction speed of two builds of quillbench on a noisy machine.
#
#   scripts/bench-compare.sh [--rounds N] [--filter REGEX] BENCH_A BENCH_B [BENCH_C ...]
#       BENCH_x: a quillbench binary (build it with scripts/bench.sh, or copy build-bench/bin/
#       quillbench aside before a change); each runs `quillbench extract`. The binaries run in turn, round after round, each for
#       a short run of the benchmarks that REGEX selects (default: LZ and audio extraction of
#       the corpus). Prints per benchmark the minimum and the median time of each binary and
#       their ratios to the first one's.
#
# Why: on a shared virtual machine the same binary's time swings by 20 % and more between
# runs a minute apart, and two whole scripts/bench.sh runs cannot tell a 3 % change. Short
# alternating runs see the same disturbances, and the minimum of many is the figure that
# disturbances spoil least. Every binary decodes the same archives (the first one's, made in
# a scratch directory), and checks its output against the corpus before it is timed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
rounds=15
filter='BM_Extract/(lz|audio)/'
while (($#)); do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --filter) filter=$2; shift 2 ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) break ;;
  esac
done
(($# >= 2)) || { echo "bench-compare.sh: give two or more quillbench binaries" >&2; exit 2; }
for b in "$@"; do [[ -x $b ]] || { echo "bench-compare.sh: $b is not an executable" >&2; exit 2; }; done

"$root/scripts/install-deps.sh" --bench
build=${QUILLBOX_BENCH_DIR:-$root/build-bench}
corpus=$build/corpus
[[ -d $corpus ]] || { echo "bench-compare.sh: no corpus in $corpus (run scripts/bench.sh first)" >&2; exit 2; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

for ((round = 0; round < rounds; ++round)); do
  for ((i = 1; i <= $#; ++i)); do
    "${!i}" extract --corpus="$corpus" --prepared="$scratch/prepared" --log="$scratch/log_$i.txt" \
      --benchmark_filter="$filter" --benchmark_min_time=0.05 --benchmark_format=csv 2>/dev/null |
      awk -F, -v side="$i" '/^"/ { gsub(/"/, "", $1); if ($9 == "true") print side, $1, "error"; else print side, $1, $4 }'
  done
done | python3 -c '
import collections, statistics, sys
names = sys.argv[1:]
times = collections.defaultdict(list)
for line in sys.stdin:
    side, bench, t = line.split()
    if t == "error":
        sys.exit(f"bench-compare.sh: {names[int(side) - 1]}: {bench} failed (wrong output?)")
    times[bench, int(side)].append(float(t))
print(f"{len(names)} binaries, times in microseconds (CPU), ratio to binary 1 in brackets")
for i, n in enumerate(names, 1):
    print(f"  {i}: {n}")
for bench in sorted({b for b, _ in times}):
    print(bench.replace("BM_Extract/", ""))
    base_min = min(times[bench, 1])
    base_med = statistics.median(times[bench, 1])
    for i in range(1, len(names) + 1):
        low, mid = min(times[bench, i]), statistics.median(times[bench, i])
        print(f"    {i}: min {low:9.1f} ({low / base_min:.3f}) median {mid:9.1f} ({mid / base_med:.3f})")
' "$@"
