#!/usr/bin/env bash
# Compressed sizes of the tunes (or any files given) with rarpack at each level, against
# gzip -9 and xz -9 on the same files, and rarpack's speed per level in MB/s of input.
#
#   bench/compression_ratio.sh [--rarpack PATH] [FILE...]
#
# Without files it takes every file under res/tunes/. Each rarpack size is the packed
# size of the file's entry (headers excluded), as `rarpack -l` reports it; gzip and xz
# sizes are their whole output. Speed is one archive of all the files per level, timed
# by the wall clock, so run it on an idle machine and repeat for stable figures.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rarpack="$root/build/bin/rarpack"
if [[ "${1:-}" == "--rarpack" ]]; then
  rarpack=$2
  shift 2
fi
if [[ $# -eq 0 ]]; then
  mapfile -t files < <(find "$root/res/tunes" -type f | sort)
else
  files=("$@")
fi
[[ ${#files[@]} -gt 0 ]] || { echo "no input files" >&2; exit 1; }
[[ -x "$rarpack" ]] || { echo "rarpack not found at $rarpack (build it, or pass --rarpack)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
levels=(1 2 3 4 5)

# Packed size of every entry of an archive, in order.
packed_sizes() { "$rarpack" -l "$1" | awk '$3 ~ /^m[0-9]$/ { print $1 }'; }

printf '%-28s %9s %9s %9s' file bytes gzip-9 xz-9
for m in "${levels[@]}"; do printf ' %9s' "m$m"; done
printf ' %7s %7s\n' m3/gz m3/xz

declare -A per_level
for m in "${levels[@]}"; do
  "$rarpack" -m"$m" --time=2000-01-01T00:00:00 "$work/m$m.rar" "${files[@]}"
  per_level[$m]=$(packed_sizes "$work/m$m.rar" | tr '\n' ' ')
done

total_in=0 total_gz=0 total_xz=0 worse_than_gzip=0
declare -A total_m
for m in "${levels[@]}"; do total_m[$m]=0; done
i=0
for f in "${files[@]}"; do
  in=$(stat -c %s "$f")
  gz=$(gzip -9 -c "$f" | wc -c)
  xz=$(xz -9 -c "$f" | wc -c)
  printf '%-28s %9d %9d %9d' "$(basename "$f")" "$in" "$gz" "$xz"
  for m in "${levels[@]}"; do
    read -r -a sizes <<< "${per_level[$m]}"
    printf ' %9d' "${sizes[$i]}"
    total_m[$m]=$(( ${total_m[$m]} + ${sizes[$i]} ))
    [[ $m -eq 3 ]] && m3=${sizes[$i]}
  done
  awk -v a="$m3" -v g="$gz" -v x="$xz" 'BEGIN { printf " %7.3f %7.3f\n", a / g, a / x }'
  [[ $m3 -lt $gz ]] || worse_than_gzip=$((worse_than_gzip + 1))
  total_in=$((total_in + in)); total_gz=$((total_gz + gz)); total_xz=$((total_xz + xz))
  i=$((i + 1))
done
printf '%-28s %9d %9d %9d' TOTAL "$total_in" "$total_gz" "$total_xz"
for m in "${levels[@]}"; do printf ' %9d' "${total_m[$m]}"; done
awk -v a="${total_m[3]}" -v g="$total_gz" -v x="$total_xz" \
  'BEGIN { printf " %7.3f %7.3f\n", a / g, a / x }'

"$rarpack" -m3 -s --time=2000-01-01T00:00:00 "$work/solid.rar" "${files[@]}"
solid=$(packed_sizes "$work/solid.rar" | awk '{ s += $1 } END { print s }')
echo "solid -m3 -s: $solid bytes of packed data"
echo "files where -m3 is not smaller than gzip -9: $worse_than_gzip"
awk -v a="${total_m[3]}" -v g="$total_gz" \
  'BEGIN { printf "-m3 saves %.1f%% against gzip -9 over the set\n", 100 * (1 - a / g) }'

echo "speed (MB/s of input, one archive of all files, best of 3):"
for m in 0 "${levels[@]}"; do
  best=""
  for _ in 1 2 3; do
    t0=$(date +%s.%N)
    "$rarpack" -m"$m" --time=2000-01-01T00:00:00 "$work/speed.rar" "${files[@]}"
    t1=$(date +%s.%N)
    best=$(awk -v b="$best" -v t="$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" \
      'BEGIN { if (b == "" || t < b) print t; else print b }')
  done
  awk -v m="$m" -v n="$total_in" -v t="$best" \
    'BEGIN { printf "  -m%d  %8.2f MB/s  (%.3f s)\n", m, n / 1e6 / t, t }'
done
