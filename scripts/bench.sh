#!/usr/bin/env bash
# Benchmarks of the extraction library against zlib's inflate and libdeflate.
#
#   scripts/bench.sh [--reps N] [--min-time S] [--filter REGEX | --no-tunes]
#       builds quillbench in build-bench (the bench preset's settings), generates the corpus,
#       runs every benchmark N times (default 10) with the runs of all benchmarks randomly
#       interleaved, and prints medians, ratios rar/zlib and rar/libdeflate, the goals,
#       the tune latencies and the micro benchmarks. The JSON stays in
#       build-bench/bench-results.json; its summary in build-bench/bench-summary.txt.
#       --no-tunes leaves out the per-tune throughput (the tune latencies stay).
#   scripts/bench.sh --callgrind [--calls N]
#       instructions per output byte (valgrind --tool=callgrind, counted only inside one
#       decode call) for rar_extract, zlib and libdeflate on the module-like mix and the text,
#       audio mode on the sample data, and the top functions of rar_extract. Exact counts,
#       so repeatable on a busy machine.
#   scripts/bench.sh --disk [--rounds N]
#       the disk's own work (quillbench tunes): one rar_extract per tune from res/tunes.rar
#       next to zlib level 9 and libdeflate level 12 of the same tune (medians of N rounds,
#       default 31), page faults per call over 1,000 calls (in process and by perf stat where
#       it works), instructions of the slowest tune (callgrind), and real tracker modules
#       that nobody here wrote: the .it/.xm/.mod/.s3m files of Debian's pingus-data,
#       njam-data and tecnoballz-data, fetched with apt-get download and unpacked with
#       dpkg -x into ${XDG_CACHE_HOME:-~/.cache}/quillbox-bench (never into the tree),
#       each packed by itself in LZ mode and all as one mix.
#   scripts/bench.sh --summary FILE.json    summarise an earlier result again
#   scripts/bench.sh --compare [--rounds N] [--filter REGEX] QUILLBENCH_A QUILLBENCH_B [...]
#       two or more builds of quillbench (copy build-bench/bin/quillbench aside before a
#       change) in turn, round after round (default 15), each a short `quillbench extract`
#       run of the benchmarks that REGEX selects (default: LZ and audio extraction of the
#       corpus; the corpus of an earlier run in the build directory). Prints per benchmark
#       the minimum and the median time of each binary and their ratios to the first one's.
#       scripts/bench-compare.sh runs this mode.
#   scripts/bench.sh --ab [--rounds N] [--archive FILE] OLD NEW
#       OLD, NEW: git revisions of this repository, or "." for the working tree. The library's
#       sources (libs/rarfile) at each are compiled as the Release build compiles them (-O3
#       -DNDEBUG) into a shared object, with bench/tune_ab_shim.cpp; `quillbench ab` loads
#       both and extracts every tune of FILE (default res/tunes.rar, the tunes of
#       res/tunes.tsv) with each in turn, N rounds (default 15). Prints per tune the median
#       time of each and the median of the paired ratios new/old (below 1: NEW is faster).
#       scripts/bench-ab.sh runs this mode.
#   --corpus DIR (with either mode) measures the files in DIR instead of the generated corpus:
#       files named as the generated ones (module_mix.bin, text.txt, samples16.raw, ...; see
#       bench/datagen.cpp), for instance real text saved as text.txt; missing ones are left out.
#
# QUILLBOX_BENCH_DIR=DIR builds in DIR instead of build-bench (for a second checkout).
#
# Why --compare and --ab: on a shared virtual machine the same binary's time swings by 20 %
# and more between runs a minute apart, and two whole runs cannot tell a 3 % change. Short
# alternating runs see the same disturbances, and the minimum of many is the figure that
# disturbances spoil least; calls made right after each other (--ab) see the same swings.
# Every --compare binary decodes the same archives (the first one's, made in a scratch
# directory) and checks its output against the corpus before it is timed. --ab measures the
# decoders as the player uses them, one call per tune in turn: a loop over one tune lets the
# processor learn that tune's branches and flatters every change (bench/notes.md#measuring).
#
# Timings are reported, never judged: nothing here fails because of a slow result.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLBOX_BENCH_DIR:-$root/build-bench}
reps=10
min_time=0.1
filter=
mode=run
calls=5
corpus=
rounds=
archive=$root/res/tunes.rar
operands=()
while (($#)); do
  case $1 in
    --reps) reps=$2; shift 2 ;;
    --min-time) min_time=$2; shift 2 ;;
    --filter) filter=$2; shift 2 ;;
    --no-tunes) filter=-tunes/; shift ;;
    --callgrind) mode=callgrind; shift ;;
    --calls) calls=$2; shift 2 ;;
    --disk) mode=disk; shift ;;
    --rounds) rounds=$2; shift 2 ;;
    --corpus) corpus=$(cd "$2" && pwd); shift 2 ;;
    --compare) mode=compare; shift ;;
    --ab) mode=ab; shift ;;
    --archive) archive=$(realpath "$2"); shift 2 ;;
    --summary) python3 "$root/bench/summarize.py" "$2"; exit 0 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d'; exit 0 ;;
    -*) echo "bench.sh: unknown argument $1" >&2; exit 2 ;;
    *) operands+=("$1"); shift ;;
  esac
done
case $mode in
  compare) (( ${#operands[@]} >= 2 )) || { echo "bench.sh --compare: give two or more quillbench binaries" >&2; exit 2; }
           for b in "${operands[@]}"; do [[ -x $b ]] || { echo "bench.sh: $b is not an executable" >&2; exit 2; }; done
           rounds=${rounds:-15}; filter=${filter:-'BM_Extract/(lz|audio)/'} ;;
  ab) (( ${#operands[@]} == 2 )) || { echo "bench.sh --ab: give two revisions (or . for the working tree)" >&2; exit 2; }
      rounds=${rounds:-15} ;;
  *) (( ${#operands[@]} == 0 )) || { echo "bench.sh: unknown argument ${operands[0]}" >&2; exit 2; }
     rounds=${rounds:-31}; filter=${filter:-.} ;;
esac

"$root/scripts/install-deps.sh" --bench

if [[ $mode == compare ]]; then
  corpus=$build/corpus
  [[ -d $corpus ]] || { echo "bench.sh --compare: no corpus in $corpus (run scripts/bench.sh first)" >&2; exit 2; }
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  for ((round = 0; round < rounds; ++round)); do
    for ((i = 1; i <= ${#operands[@]}; ++i)); do
      "${operands[i - 1]}" extract --corpus="$corpus" --prepared="$scratch/prepared" --log="$scratch/log_$i.txt" \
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
        sys.exit(f"bench.sh --compare: {names[int(side) - 1]}: {bench} failed (wrong output?)")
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
' "${operands[@]}"
  exit 0
fi

# -g adds debug information only (GCC generates the same code), so that callgrind can name
# source lines of inlined code.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g -DQUILLBOX_BENCH=ON -DQUILLBOX_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target quillbench >/dev/null
qb=$build/bin/quillbench

if [[ $mode == ab ]]; then
  work=$build/ab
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
  build_library "${operands[0]}" old &
  build_library "${operands[1]}" new &
  wait %1 && wait %2
  mapfile -t names < <(grep -v '^#' "$root/res/tunes.tsv" | cut -f6)
  echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); old: ${operands[0]}, new: ${operands[1]}"
  "$qb" ab "$work/old.so" "$work/new.so" "$archive" "$rounds" "${names[@]}"
  exit 0
fi

if [[ $mode == disk ]]; then
  tb=("$qb" tunes)
  gzip_bytes=0
  while IFS= read -r path; do
    gzip_bytes=$((gzip_bytes + $(gzip -9 -c "$root/res/tunes/$path" | wc -c)))
  done < <(grep -v '^#' "$root/res/tunes.tsv" | cut -f6)
  archive_bytes=$(stat -c %s "$root/res/tunes.rar")
  echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) (shared with other work: expect noise)"
  echo "res/tunes.rar: $archive_bytes bytes; gzip -9 of each tune, summed: $gzip_bytes bytes;" \
       "ratio $(echo "scale=3; $archive_bytes / $gzip_bytes" | bc)"
  echo
  "${tb[@]}" --rounds="$rounds"
  echo
  "${tb[@]}" --faults=1000
  if perf stat -e page-faults true >/dev/null 2>&1; then
    count() { perf stat -x, -e page-faults "${tb[@]}" --faults="$1" 2>&1 >/dev/null | grep page-faults | cut -d, -f1; }
    none=$(count 0)
    many=$(count 1000)
    echo "perf stat -e page-faults, whole process: $none with 0 calls after the warm-up, $many with 1000;" \
         "$(echo "scale=3; ($many - $none) / 1000" | bc) a call"
  fi
  echo
  if command -v valgrind >/dev/null; then
    slowest=$("${tb[@]}" --rounds=5 | sed -n 's/^lowest zlib\/rar: [0-9.]* (\(.*\));.*/\1/p')
    out=$build/callgrind-tune.out
    valgrind --tool=callgrind --toggle-collect=profiled_tune --callgrind-out-file="$out" \
      "${tb[@]}" --profile="$slowest" --calls=10 >/dev/null 2>&1
    echo "callgrind, $slowest (lowest zlib/rar in a short run): $(sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$out")" \
         "instructions over 10 calls"
    echo
  fi
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/quillbox-bench
  mkdir -p "$cache/debs" "$cache/modules"
  if [[ ! -f $cache/modules/.complete ]]; then
    (cd "$cache/debs" && apt-get download pingus-data njam-data tecnoballz-data >/dev/null 2>&1) ||
      { echo "bench.sh: apt-get download failed (run apt-get update first?)" >&2; exit 1; }
    rm -rf "$cache/extract"
    for deb in "$cache"/debs/*.deb; do dpkg -x "$deb" "$cache/extract"; done
    find "$cache/extract" -type f \( -iname '*.it' -o -iname '*.xm' -o -iname '*.mod' -o -iname '*.s3m' \) \
      -exec cp {} "$cache/modules/" \;
    touch "$cache/modules/.complete"
  fi
  echo "real tracker modules: $(find "$cache/modules" -type f ! -name .complete | wc -l) files from pingus-data," \
       "njam-data and tecnoballz-data"
  "${tb[@]}" --rounds="$rounds" --modules="$cache/modules"
  exit 0
fi
if [[ -z $corpus ]]; then
  corpus=$build/corpus
  "$qb" corpus "$corpus"
fi

# Archives and streams are made once per run and shared with the callgrind runs, which
# would otherwise compress under valgrind.
prepared=$build/prepared
rm -rf "$prepared"
mkdir -p "$prepared"
bench=("$qb" extract --corpus="$corpus" --prepared="$prepared" --log="$build/extract_debug_log.txt")

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) (shared with other work: expect noise)"

if [[ $mode == run ]]; then
  out=$build/bench-results.json
  "${bench[@]}" --benchmark_filter="$filter" \
    --benchmark_repetitions="$reps" --benchmark_min_time="$min_time" \
    --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true \
    --benchmark_out="$out" --benchmark_out_format=json >/dev/null 2>"$build/bench-stderr.txt" ||
    { cat "$build/bench-stderr.txt" >&2; exit 1; }
  grep '^quillbench extract:' "$build/bench-stderr.txt" >&2 || true
  python3 "$root/bench/summarize.py" "$out" | tee "$build/bench-summary.txt"
  exit 0
fi

# ---------------------------------------------------------------- callgrind
command -v valgrind >/dev/null || { echo "bench.sh: valgrind is not installed" >&2; exit 1; }
cg=$build/callgrind
rm -rf "$cg"
mkdir -p "$cg"
runs=(
  "default:module_mix.bin" "lz:module_mix.bin" "audio:module_mix.bin" "zlib9:module_mix.bin" "deflate12:module_mix.bin"
  "default:text.txt" "lz:text.txt" "zlib9:text.txt" "deflate12:text.txt"
  "audio:samples8_delta.raw" "zlib9:samples8_delta.raw" "deflate12:samples8_delta.raw"
  "audio:samples16.raw" "zlib9:samples16.raw" "deflate12:samples16.raw"
)
printf '%-28s %14s %10s %12s\n' "coding:subject" "instructions" "bytes" "instr/byte"
for run in "${runs[@]}"; do
  [[ -f $corpus/${run#*:} ]] || continue  # a corpus of one's own may leave files out
  # Made natively first (and checked), so that valgrind only decodes.
  "${bench[@]}" --profile="$run" --profile_calls=1 >/dev/null
  file=$cg/${run//[:\/]/_}.out
  line=$(valgrind --tool=callgrind --toggle-collect=profiled_call --callgrind-out-file="$file" \
           "${bench[@]}" --profile="$run" --profile_calls="$calls" 2>/dev/null)
  bytes=$(sed -n 's/.* bytes=\([0-9]*\).*/\1/p' <<<"$line")
  total=$(sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$file")
  [[ -n $total ]] || total=$(sed -n 's/^summary: *\([0-9]*\).*/\1/p' "$file")
  printf '%-28s %14s %10s %12.2f\n' "$run" "$total" "$bytes" "$(echo "$total / ($calls * $bytes)" | bc -l)"
done
echo
for run in "lz:text.txt" "lz:module_mix.bin" "audio:samples8_delta.raw"; do
  [[ -f $cg/${run//[:\/]/_}.out ]] || continue
  echo "rar_extract, $run: top functions by own instructions (callgrind_annotate)"
  callgrind_annotate --auto=no --inclusive=no "$cg/${run//[:\/]/_}.out" 2>/dev/null |
    sed -n "/^Ir/,\$p" | grep -v -e "^-" -e "^ *\$" | sed -n "2,13p"
  echo
done
echo "callgrind outputs: $cg"
