#!/usr/bin/env bash
# rarpack next to the archivers a user compares it with: sizes and times of rarpack at each
# level, gzip -1/-6/-9 and xz -6/-9 on the same inputs, in one run.
#
#   bench/rarpack_speed.sh [--rarpack PATH] [--base PATH] [--reps N] [--modules] [--levels "1 2 3"]
#                          [--threads "1 2"]
#
# Inputs: the disk's tunes laid end to end (res/tunes in res/tunes.tsv order), English-like
# text (text.txt of the generated corpus, when quillbench is built next to rarpack:
# -DQUILLBOX_BENCH=ON), 5,000,000 random bytes from a fixed seed, and with
# --modules the real tracker modules that scripts/bench.sh --disk fetches (laid end to end;
# fetched into the same cache when missing). Each tool reads a file and writes one, as a
# user runs it; rarpack packs one non-solid entry.
# Times are the median of N runs (default 3) of the process's CPU time (user + system,
# which a busy shared machine disturbs less than the wall clock; perf's task clock where
# perf runs, else time(1)'s counts of 10 ms); the wall-clock median is printed after it. --base PATH adds a second rarpack (an older build) to the same run,
# so before and after are measured side by side. --threads "1 2" runs each rarpack with
# -mt1 and with -mt2 (default: no -mt, which is one thread per core); a single entry uses
# a second thread for -m4's and -m5's match search and, from 256 KiB, for writing -m1 to
# -m3's finished blocks, so that is where the wall clock tells them apart. Ratios: rarpack's size over gzip -9's and xz -9's, CPU time and wall time over
# gzip -1's (-m1, -m2), gzip -6's (-m3), xz -6's (-m4) and xz -9's (-m5; xz runs on one thread).
# Timings are reported, never judged.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rarpack=$root/build/bin/rarpack
base=
reps=3
modules=0
levels="1 2 3 4 5"
threads=
while (($#)); do
  case $1 in
    --rarpack) rarpack=$2; shift 2 ;;
    --base) base=$2; shift 2 ;;
    --reps) reps=$2; shift 2 ;;
    --modules) modules=1; shift ;;
    --levels) levels=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    -h|--help) sed -n '2,24p' "$0"; exit 0 ;;
    *) echo "rarpack_speed.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ -x $rarpack ]] || { echo "rarpack not found at $rarpack (build it, or pass --rarpack)" >&2; exit 1; }
[[ -z $base || -x $base ]] || { echo "no rarpack at $base" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Inputs.
mapfile -t tunes < <(grep -v '^#' "$root/res/tunes.tsv" | cut -f6)
(cd "$root/res/tunes" && cat "${tunes[@]}") > "$work/tunes"
inputs=(tunes)
quillbench=$(dirname "$rarpack")/quillbench
if [[ -x $quillbench ]]; then
  "$quillbench" corpus "$work/corpus" > /dev/null
  cp "$work/corpus/text.txt" "$work/text"
  inputs+=(text)
else
  echo "(no quillbench next to rarpack: no text input)"
fi
python3 -c 'import random,sys; random.seed(30); sys.stdout.buffer.write(random.randbytes(5000000))' > "$work/random"
inputs+=(random)
if ((modules)); then
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/quillbox-bench
  if [[ ! -f $cache/modules/.complete ]]; then
    mkdir -p "$cache/debs" "$cache/modules"
    (cd "$cache/debs" && apt-get download pingus-data njam-data tecnoballz-data >/dev/null 2>&1) ||
      { echo "rarpack_speed.sh: apt-get download failed (run apt-get update first?)" >&2; exit 1; }
    rm -rf "$cache/extract"
    for deb in "$cache"/debs/*.deb; do dpkg -x "$deb" "$cache/extract"; done
    find "$cache/extract" -type f \( -iname '*.it' -o -iname '*.xm' -o -iname '*.mod' -o -iname '*.s3m' \) \
      -exec cp {} "$cache/modules/" \;
    touch "$cache/modules/.complete"
  fi
  find "$cache/modules" -type f ! -name .complete -print0 | sort -z | xargs -0 cat > "$work/modules"
  inputs+=(modules)
fi

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); median of $reps runs"
for input in "${inputs[@]}"; do
  echo "input $input: $(stat -c %s "$work/$input") bytes"
done

# One run of a command: "cpu_seconds wall_seconds" on stdout. perf's task clock where it
# may be read (the CPU time of every thread and child, to the microsecond); else the
# resource usage that time(1) prints, in steps of 10 ms, a tenth of -m1's time on the tunes.
if perf stat -x, -e task-clock true > /dev/null 2>&1; then
  run_once() {
    perf stat -x, -e task-clock,duration_time -o "$work/time" "$@" > /dev/null 2>&1
    awk -F, '$3 == "task-clock" { c = $1 / 1000 } $3 == "duration_time" { w = $1 / 1e9 }
             END { printf "%.4f %.4f\n", c, w }' "$work/time"
  }
else
  run_once() {
    /usr/bin/time -o "$work/time" -f '%U %S %e' "$@" > /dev/null 2>&1
    awk '{ printf "%.3f %.3f\n", $1 + $2, $3 }' "$work/time"
  }
fi
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Tools: name and how to pack $in into $out.
tools=()
declare -A cmd
add_tool() { tools+=("$1"); cmd[$1]=$2; }
for l in 1 6 9; do add_tool "gzip -$l" "gzip -$l -c \"\$in\" > \"\$out\""; done
for l in 6 9; do add_tool "xz -$l" "xz -$l -T1 -c \"\$in\" > \"\$out\""; done
for m in $levels; do
  for t in ${threads:-default}; do
    mt= name=-m$m
    [[ $t != default ]] && mt=-mt$t name=-m$m-mt$t
    [[ -n $base ]] && add_tool "base $name" "\"$base\" -m$m $mt --time=2026-01-01T00:00:00 \"\$out\" \"\$in\""
    add_tool "rarpack $name" "\"$rarpack\" -m$m $mt --time=2026-01-01T00:00:00 \"\$out\" \"\$in\""
  done
done

# In rounds: each round runs every tool once, so that a stretch of load from elsewhere
# falls on all of them alike rather than on the runs of one tool.
declare -A size cpu wall cpus walls
for input in "${inputs[@]}"; do
  in=$work/$input
  for ((r = 0; r < reps; ++r)); do
    for tool in "${tools[@]}"; do
      out=$work/out
      rm -f "$out"
      read -r c w < <(run_once bash -c "in='$in' out='$out'; ${cmd[$tool]}")
      cpus[$tool,$input]+="$c "
      walls[$tool,$input]+="$w "
      size[$tool,$input]=$(stat -c %s "$out")
    done
  done
  for tool in "${tools[@]}"; do
    cpu[$tool,$input]=$(printf '%s\n' ${cpus[$tool,$input]} | median)
    wall[$tool,$input]=$(printf '%s\n' ${walls[$tool,$input]} | median)
  done
done

printf '\n%-18s' ""
for input in "${inputs[@]}"; do printf ' | %-29s' "$input: bytes, cpu s (wall s)"; done
printf '\n'
for tool in "${tools[@]}"; do
  printf '%-18s' "$tool"
  for input in "${inputs[@]}"; do
    printf ' | %11d %7.3f (%6.3f) ' "${size[$tool,$input]}" "${cpu[$tool,$input]}" "${wall[$tool,$input]}"
  done
  printf '\n'
done

# Ratios against the goals' yardsticks.
printf '\nratios (size / gzip -9, size / xz -9, cpu and wall time / the yardstick; random in MB/s of cpu)\n'
for tool in "${tools[@]}"; do
  [[ $tool == gzip* || $tool == xz* ]] && continue
  m=${tool#*-m}
  m=${m%%-*}
  case $m in
    1|2) yard="gzip -1" ;;
    3) yard="gzip -6" ;;
    4) yard="xz -6" ;;
    *) yard="xz -9" ;;
  esac
  printf '%-18s' "$tool"
  for input in "${inputs[@]}"; do
    awk -v s="${size[$tool,$input]}" -v g="${size[gzip -9,$input]}" -v x="${size[xz -9,$input]}" \
        -v c="${cpu[$tool,$input]}" -v y="${cpu[$yard,$input]}" -v name="$input" -v yard="$yard" \
        -v w="${wall[$tool,$input]}" -v yw="${wall[$yard,$input]}" \
        -v bytes="$(stat -c %s "$work/$input")" \
        'BEGIN { printf " | %s %.3f %.3f t/%s %.2f wall %.2f", name, s / g, s / x, yard,
                        (y > 0 ? c / y : 0), (yw > 0 ? w / yw : 0)
                 if (name == "random") printf " %.0f MB/s", (c > 0 ? bytes / c / 1e6 : 0) }'
  done
  printf '\n'
done
