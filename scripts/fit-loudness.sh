#!/usr/bin/env bash
# Brings every tune to one loudness: compiles each score, measures the module's integrated
# loudness (EBU R128, tunemeasure --loudness) and true peak, and rewrites the score's
# `level N` line (the song volume, 1..128, which scales the whole mix linearly) so that the
# tune lands on the target, within 1 LU, with its true peak at -1 dBTP or under. The song
# volume is not exactly linear in loudness (note volumes are whole steps, and a .mod has no
# song volume, so its note volumes carry the level), so it compiles and measures again,
# for a few rounds, until every tune fits.
#
#   scripts/fit-loudness.sh [--target LUFS] [--rounds N] [--scores DIR] [BUILD_DIR]
#
# LUFS: -18..-14, default -17.7, the disk's level: the peakiest tune (snowglobe, peaks
# 17 dB over its loudness) fits under -1 dBTP within 1 LU of it, and the quietest .xm
# (clockwork, at the highest song volume with its note volumes at the top) reaches it.
# BUILD_DIR (default build) must hold bin/tunegen and
# bin/tunemeasure. DIR: the scores (default tools/tunegen/scores). Tunes without a score
# (<DIR>/<name>.score) are listed and left alone, and so, with an error, are scores that
# do not compile. Prints one line per tune and round; exit 1 if a tune could not be fitted
# (its level would have to leave 1..128, or its peaks stop it short of the target: lower
# the target or tame the peaks in the score's mix). Afterwards: regenerate the tunes with
# tunegen, rebuild the archive, and commit scores, tunes and archive together.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=-17.7
rounds=5
build=$root/build
scores=$root/tools/tunegen/scores
while (($#)); do
  case "$1" in
    --target) target=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --scores) scores=$(cd "$2" && pwd); shift 2 ;;
    -h|--help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
    -*) echo "fit-loudness: unknown option $1" >&2; exit 2 ;;
    *) build=$1; shift ;;
  esac
done
if ! awk -v t="$target" 'BEGIN { exit !(t + 0 == t && t >= -18 && t <= -14) }'; then
  echo "fit-loudness: the target must lie between -18 and -14 LUFS" >&2
  exit 2
fi
tunegen=$build/bin/tunegen
tunemeasure=$build/bin/tunemeasure
for tool in "$tunegen" "$tunemeasure"; do
  [[ -x "$tool" ]] || { echo "fit-loudness: $tool not found (build targets tunegen and tunemeasure)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The tunes that have a score, in table order.
names=() paths=()
while IFS=$'\t' read -r _ _ _ _ _ path _; do
  name=$(basename "${path%.*}")
  if [[ -f "$scores/$name.score" ]]; then
    names+=("$name")
    paths+=("$path")
  else
    echo "fit-loudness: $path has no score; left alone"
  fi
done < <(grep -v '^#' "$root/res/tunes.tsv")

level_of() {  # the score's level, or nothing
  awk '$1 == "level" { print $2; exit }' "$1"
}

set_level() {  # score, new level: rewrites the number on the level line, nothing else
  local tmp=$work/score.tmp
  awk -v n="$2" '!done && $1 == "level" { sub(/[0-9]+/, n); done = 1 } { print }' "$1" > "$tmp"
  cat "$tmp" > "$1"
}

failed=0
capped=0
worst_short=0
declare -A fitted=()
for ((round = 1; round <= rounds; ++round)); do
  pending=0
  for i in "${!names[@]}"; do
    name=${names[$i]}
    [[ -n "${fitted[$name]:-}" ]] && continue
    score=$scores/$name.score
    level=$(level_of "$score")
    if [[ -z "$level" ]]; then
      echo "fit-loudness: $score has no level line" >&2
      fitted[$name]=failed
      failed=1
      continue
    fi
    module=$work/${paths[$i]}
    mkdir -p "$(dirname "$module")"
    if ! "$tunegen" --score "$score" "$module" > /dev/null 2> "$work/tunegen.err"; then
      echo "fit-loudness: tunegen failed on $score:" >&2
      grep -v '^warning' "$work/tunegen.err" >&2 || true
      fitted[$name]=failed
      failed=1
      continue
    fi
    read -r _ lufs tp < <("$tunemeasure" --loudness "$module")
    # The new level: the gain to the target, held down so the true peak stays at -1 dBTP
    # (less a little margin, since the step to a whole level and the mix are not exact).
    read -r verdict new short headroom < <(awk -v l="$level" -v lufs="$lufs" -v tp="$tp" -v t="$target" 'BEGIN {
      off = lufs - t
      if (off < 0) off = -off
      # Aim within 0.5 LU, so another meter or a rounding step keeps it within 1.
      if (off <= 0.5 && tp <= -1) { print "ok", l; exit }
      gain = t - lufs
      if (tp + gain > -1.2) gain = -1.2 - tp
      n = int(l * 10 ^ (gain / 20) + 0.5)
      if (n > 128) n = 128
      if (n < 1) n = 1
      if (n == l) print (off <= 1 && tp <= -1 ? "ok" : "stuck"), n, t - lufs, -1 - tp
      else print "change", n
    }')
    printf 'round %d  %-22s level %3d  %6.2f LUFS  %+6.2f dBTP' "$round" "$name" "$level" "$lufs" "$tp"
    case "$verdict" in
      ok) echo "  fits"; fitted[$name]=ok ;;
      change) echo "  -> level $new"; set_level "$score" "$new"; pending=1 ;;
      stuck)
        printf '  cannot fit: %+.1f dB needed, %.1f dB to the peak limit, level %d\n' "$short" "$headroom" "$level"
        if ((level == 128)); then
          capped=$((capped + 1))
          worst_short=$(awk -v a="$worst_short" -v b="$short" 'BEGIN { print (b > a ? b : a) }')
        fi
        fitted[$name]=failed
        failed=1 ;;
    esac
  done
  ((pending)) || break
done
for name in "${names[@]}"; do
  if [[ -z "${fitted[$name]:-}" ]]; then
    echo "fit-loudness: $name did not settle in $rounds rounds" >&2
    failed=1
  fi
done
if ((failed)); then
  if ((capped)); then
    echo "fit-loudness: $capped tunes are short at the highest song volume (up to +$worst_short dB):" \
         "the mix needs more gain than the level line can give" >&2
  fi
  echo "fit-loudness: some tunes are not within 1 LU of $target LUFS at -1 dBTP" >&2
  exit 1
fi
echo "fit-loudness: every scored tune within 1 LU of $target LUFS, true peak <= -1 dBTP"
