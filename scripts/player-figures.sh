#!/usr/bin/env bash
# Measures the player's figures on a virtual display with the disk audio driver, next to
# openmpt123 (libopenmpt's own command-line player) where they compare:
#   - start to first paint (the skin's title pixel on screen), to the first sound of
#     tune 0 in the capture, and to row 0 lit; how often the window was mapped on the way
#     (frames that the window manager mapped on the root window);
#   - click to sound: the release of a click on the largest tune (row 18, "Sunday Jazz
#     Machine") to the moment the capture file holds the new tune's first frame;
#     openmpt123: its start to the first bytes of the same tune in its output file;
#   - what the running player costs, over 30 s in each of three states: playing tune 0
#     untouched (the pointer off the window), stopped (the stop button clicked), and the
#     left button held on the window's title without moving (the move loop runs): resident
#     memory, threads, CPU of the main thread and of the whole process (per-thread run
#     time from /proc/PID/task/*/schedstat), wake-ups a second (voluntary and involuntary
#     context switches from /proc/PID/task/*/status), the busiest thread by name;
#     openmpt123 playing the same tune for the same 30 s into a file at the pace of the
#     sound (its raw output on standard output, let through at 176,400 bytes a second,
#     as SDL's disk driver writes the player's);
#   - (part "cpu", left out by default: "load" covers it) CPU of the idle, playing
#     player over 30 s, per thread; openmpt123: CPU to render
#     the same 30 s of tune 0 (its ALSA output here is a file plugin, which does not pace
#     it, so this is the cost of the rendering alone);
#   - memory (VmRSS) and threads after the first play and after 500 more (clicks on
#     next); openmpt123: its peak RSS playing the largest tune.
# With a second build directory, every part measures both programs in the same session,
# one after the other (start-up runs alternate), and prints the two side by side as
# "before" (BASELINE_DIR) and "after" (BUILD_DIR).
# Figures are medians of several runs on this machine, which others share: compare them
# with each other, not with other machines.
#   scripts/player-figures.sh [BUILD_DIR [BASELINE_DIR]]   (default build/; needs quillbox
#                                                          and the e2e tools in BUILD_DIR)
#   FIGURES="load memory" scripts/player-figures.sh   only those parts
#                                                     (startup click load cpu memory)
#   LOAD_SECONDS=N   the length of each state of the load part (default 30)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
baseline=
[[ -n ${2:-} ]] && baseline=$(cd "$2" && pwd)
if [[ -z ${PLAYER_FIGURES_SESSION:-} ]]; then
  "$root/scripts/install-deps.sh" --bench
  PLAYER_FIGURES_SESSION=1 exec "$root/tests/e2e/xsession.sh" "$0" "$build" $baseline
fi
export QUILLBOX=$build/bin/quillbox RES=$root/res TOOLS=$build/bin SDL_VIDEODRIVER=x11
source "$root/tests/e2e/player_lib.sh"
when=$TOOLS/when
# The programs measured: "after" is BUILD_DIR's; "before" the baseline's, when given.
# use_program LABEL points the link that start_player runs at that program.
declare -A program=([after]=$build/bin/quillbox)
labels=(after)
if [[ -n $baseline ]]; then
  program[before]=$baseline/bin/quillbox
  labels=(before after)
fi
use_program() { ln -sfn "${program[$1]}" "$work/extracted/quillbox"; }

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
pixel_of() { convert "$1" -crop 1x1+"$2"+"$3" -format '%[hex:p{0,0}]' info: | cut -c1-6; }
# The first time in a growth log (lines "TIME SIZE") at which the file held BYTES.
time_at_size() { awk -v b="$2" '$2 >= b { print $1; exit }' "$1"; }
row_centre() { awk -F'\t' -v r="$1" '$1 == r { print int(($2 + $4) / 2), int(($3 + $5) / 2) }' "$RES/tunes.tsv"; }
wanted() { [[ " ${FIGURES:-startup click load memory} " == *" $1 "* ]]; }

# openmpt123 writes through ALSA into a file (a file plugin over the null device).
alsa_home=$work/alsa
mkdir -p "$alsa_home"
cat >"$alsa_home/.asoundrc" <<EOF
pcm.!default {
  type file
  slave.pcm "null"
  file "$work/openmpt.raw"
  format "raw"
}
EOF
largest=$RES/tunes/$(awk -F'\t' '$1 == 18 { print $6 }' "$RES/tunes.tsv")
first_tune=$RES/tunes/$(awk -F'\t' '$1 == 0 { print $6 }' "$RES/tunes.tsv")
openmpt() { HOME=$alsa_home openmpt123 -q --batch --driver portaudio --no-float --dither 0 "$@" >/dev/null 2>&1; }

# ---------------------------------------------------------------- start-up
if wanted startup; then
title_colour=$(pixel_of "$RES/skin_base.bmp" 150 40)
lit_colour=$(pixel_of "$RES/skin_highlight.bmp" 100 113)
declare -A paints sounds lits maps
for run in 1 2 3 4 5 6 7; do
  for label in "${labels[@]}"; do
    use_program "$label"
    rm -f "$capture"
    "$when" pixel $((362 + 150)) $((184 + 40)) "$title_colour" 10000 >"$work/paint" &
    paint_pid=$!
    "$when" pixel $((362 + 100)) $((184 + 113)) "$lit_colour" 10000 >"$work/lit" &
    lit_pid=$!
    "$when" grows "$capture" 4000 >"$work/grows" &
    grows_pid=$!
    # Every top-level window mapped meanwhile: openbox maps a frame on the root window for
    # each X window that the program maps, so a window made twice is mapped twice.
    stdbuf -oL xev -root -event substructure >"$work/xev" 2>/dev/null &
    xev_pid=$!
    sleep 0.2
    start_player
    wait "$paint_pid" "$lit_pid" "$grows_pid"
    sleep 0.5
    kill "$xev_pid" 2>/dev/null || true
    wait "$xev_pid" 2>/dev/null || true
    stop_player escape
    analyse_sound >/dev/null
    frame=$(awk '$1 == "start" && $2 == 0 { print $3; exit }' "$work/sound")
    sound_ms=$(time_at_size "$work/grows" $(((frame + 1) * 4)))
    paints[$label]+=" $(($(cat "$work/paint") - start_ms))"
    lits[$label]+=" $(($(cat "$work/lit") - start_ms))"
    sounds[$label]+=" $((sound_ms - start_ms))"
    maps[$label]+=" $(grep -c '^MapNotify' "$work/xev" || true)"
  done
done
for label in "${labels[@]}"; do
  echo "$label:"
  echo "  start -> first paint:         median $(printf '%s\n' ${paints[$label]} | median) ms  (runs:${paints[$label]})"
  echo "  start -> tune 0 in capture:   median $(printf '%s\n' ${sounds[$label]} | median) ms  (runs:${sounds[$label]})"
  echo "  start -> row 0 lit:           median $(printf '%s\n' ${lits[$label]} | median) ms  (runs:${lits[$label]})"
  echo "  windows mapped at start:      runs:${maps[$label]}"
done

fi

# ---------------------------------------------------------------- click to sound
if wanted click; then
for label in "${labels[@]}"; do
  use_program "$label"
  rm -f "$capture"
  : >"$marks"
  start_player
  expect_screen 0 "start"
  read -r x y < <(row_centre 18)
  point_at "$x" "$y"
  releases=()
  for click in $(seq 9); do
    "$when" grows "$capture" 1500 >"$work/grows$click" &
    grows_pid=$!
    sleep 0.1
    xdotool mousedown 1
    sleep 0.1
    releases+=($(now_ms))
    xdotool mouseup 1
    wait "$grows_pid"
    sleep 0.3
  done
  stop_player escape
  analyse_sound >/dev/null
  mapfile -t frames < <(awk '$1 == "start" && $2 == 18 { print $3 }' "$work/sound")
  latencies=()
  for click in $(seq 9); do
    frame=${frames[$((click - 1))]:-}
    [[ -n $frame ]] || { echo "click $click: tune 18 not found in the capture"; continue; }
    sounded_ms=$(time_at_size "$work/grows$click" $(((frame + 1) * 4)))
    [[ -n $sounded_ms ]] && latencies+=($((sounded_ms - ${releases[$((click - 1))]})))
  done
  echo "$label: click on row 18 -> in capture: median $(printf '%s\n' "${latencies[@]}" | median) ms  (runs: ${latencies[*]})"
done
ompt=()
for run in 1 2 3 4 5; do
  rm -f "$work/openmpt.raw"
  "$when" grows "$work/openmpt.raw" 3000 >"$work/ogrows" &
  grows_pid=$!
  sleep 0.1
  t0=$(now_ms)
  openmpt --end-time 1 "$largest"
  wait "$grows_pid"
  first=$(awk '$2 > 0 { print $1; exit }' "$work/ogrows")
  ompt+=($((first - t0)))
done
echo "openmpt123 start -> row 18 in its file: median $(printf '%s\n' "${ompt[@]}" | median) ms  (runs: ${ompt[*]})"

fi

# ---------------------------------------------------------------- load
if wanted load; then
seconds=${LOAD_SECONDS:-30}
# One line per thread of process PID: "TID RUN_NS SWITCHES NAME", run time from
# schedstat (nanoseconds), switches voluntary + involuntary.
task_snapshot() {
  local task tid
  for task in /proc/"$1"/task/*; do
    tid=${task##*/}
    printf '%s %s %s %s\n' "$tid" "$(cut -d' ' -f1 "$task/schedstat" 2>/dev/null || echo 0)" \
      "$(awk '/^(non)?voluntary_ctxt_switches:/ { s += $2 } END { print s + 0 }' "$task/status" 2>/dev/null || echo 0)" \
      "$(tr ' ' '_' <"$task/comm" 2>/dev/null || echo '?')"
  done
}
# measure_load LABEL STATE PID: the figures of process PID over $seconds s, one line.
measure_load() {
  local pid=$3
  task_snapshot "$pid" >"$work/load.before"
  sleep "$seconds"
  task_snapshot "$pid" >"$work/load.after"
  local rss threads
  rss=$(awk '$1 == "VmRSS:" { print $2 }' "/proc/$pid/status")
  threads=$(awk '$1 == "Threads:" { print $2 }' "/proc/$pid/status")
  awk -v main="$pid" -v secs="$seconds" -v label="$1" -v state="$2" -v rss="$rss" -v threads="$threads" '
    FNR == NR { ns[$1] = $2; sw[$1] = $3; next }
    ($1 in ns) {
      dns = $2 - ns[$1]; dsw = $3 - sw[$1]
      all_ns += dns; all_sw += dsw
      if ($1 == main) { main_ns = dns; main_sw = dsw }
      if (dns > top_ns) { top_ns = dns; top = $4 }
    }
    END {
      printf "  %-7s %-8s %7.1f MB %3d thr  main %6.3f %% %7.1f wake/s  process %6.2f %% %7.1f wake/s  busiest: %s %.2f %%\n",
        label, state, rss / 1024, threads, main_ns / secs / 1e7, main_sw / secs,
        all_ns / secs / 1e7, all_sw / secs, top, top_ns / secs / 1e7
    }' "$work/load.before" "$work/load.after"
}
echo "cost over $seconds s each (CPU in % of one core; wake-ups: context switches a second):"
for label in "${labels[@]}"; do
  use_program "$label"
  rm -f "$capture"
  start_player
  expect_screen 0 "start"
  point_at 150 60
  xdotool mousemove_relative -- 400 0  # off the window: nothing moves over it
  sleep 3
  measure_load "$label" playing "$player_pid"
  point_at 117 370  # stop
  xdotool click 1
  sleep 2
  measure_load "$label" stopped "$player_pid"
  point_at 150 60  # the title: no active area
  xdotool mousedown 1
  sleep 2
  measure_load "$label" held "$player_pid"
  xdotool mouseup 1
  sleep 0.5
  stop_player escape
done
# openmpt123 plays tune 0 into a file at the pace of the sound: its raw 16-bit stereo
# output goes through a pipe that lets 176,400 bytes through a second.
mkfifo "$work/openmpt.fifo"
perl -MTime::HiRes=time,sleep -e 'binmode STDIN; binmode STDOUT; $| = 1; my $t0 = time; my $sent = 0;
  while ((my $n = read(STDIN, my $block, 4410 * 4)) > 0) {
    print $block; $sent += $n; my $due = $t0 + $sent / 176400; my $now = time;
    sleep($due - $now) if $due > $now;
  }' <"$work/openmpt.fifo" >"$work/openmpt-paced.raw" &
pacer_pid=$!
openmpt123 -q --batch --stdout --samplerate 44100 --no-float --dither 0 \
  --end-time $((seconds + 10)) "$first_tune" >"$work/openmpt.fifo" 2>/dev/null &
ompt_pid=$!
sleep 3
measure_load openmpt123 playing "$ompt_pid"
kill "$ompt_pid" "$pacer_pid" 2>/dev/null || true
wait "$ompt_pid" "$pacer_pid" 2>/dev/null || true
fi

# ---------------------------------------------------------------- idle CPU
if wanted cpu; then
ticks=$(getconf CLK_TCK)
thread_ticks() { awk '{ print $14 + $15 }' "/proc/$1/task/$2/stat"; }
rm -f "$capture"
start_player
expect_screen 0 "start"
xdotool mousemove_relative 300 300  # off the window
sleep 3
declare -A before
for task in /proc/"$player_pid"/task/*; do before[${task##*/}]=$(thread_ticks "$player_pid" "${task##*/}"); done
sleep 30
echo "idle player over 30 s, per thread (CPU % of one core):"
for task in /proc/"$player_pid"/task/*; do
  tid=${task##*/}
  used=$(($(thread_ticks "$player_pid" "$tid") - ${before[$tid]:-0}))
  printf '  %-16s %5.2f %%\n' "$(cat "$task/comm")$([[ $tid == "$player_pid" ]] && echo ' (main)')" \
    "$(awk -v u="$used" -v t="$ticks" 'BEGIN { print u * 100 / (t * 30) }')"
done
stop_player escape
/usr/bin/time -o "$work/time" -f '%U %S' env HOME="$alsa_home" openmpt123 -q --batch --driver portaudio \
  --no-float --dither 0 --end-time 30 "$first_tune" >/dev/null 2>&1
cpu=$(tail -n1 "$work/time")
echo "openmpt123 rendering the same 30 s of tune 0: $(echo "$cpu" | awk '{ print $1 + $2 }') s of CPU (user $(echo "$cpu" | cut -d' ' -f1) s, system $(echo "$cpu" | cut -d' ' -f2) s)"

fi

# ---------------------------------------------------------------- memory
if wanted memory; then
rss() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }
lit_row() {
  local row
  for row in $(seq -1 28); do [[ $(screen_difference "$row") == 0 ]] && { echo "$row"; return; }; done
  echo "none"
}
# One pixel per row that the highlight changes: its screen position and lit colour.
declare -a lit_x lit_y lit_rgb
for row in $(seq 0 28); do
  read -r left top right bottom < <(awk -F'\t' -v r="$row" '$1 == r { print $2, $3, $4, $5 }' "$RES/tunes.tsv")
  for x in $(seq $((left + 1)) $((right - 2))); do
    y=$(((top + bottom) / 2))
    lit=$(pixel_of "$RES/skin_highlight.bmp" "$x" "$y")
    [[ $lit != "$(pixel_of "$RES/skin_base.bmp" "$x" "$y")" ]] && break
  done
  lit_x[$row]=$x lit_y[$row]=$y lit_rgb[$row]=$lit
done
for label in "${labels[@]}"; do
  use_program "$label"
  rm -f "$capture"
  start_player
  expect_screen 0 "start"
  sleep 2
  after_one=$(rss "$player_pid" VmRSS) threads_one=$(rss "$player_pid" Threads)
  point_at 150 370  # next
  # Each click waits until the next row is lit, so that every click is one play. (A click
  # whose press the services layer dropped is made again, and counted.)
  plays=0 dropped=0 current=0
  while ((plays < 500)); do
    next=$(((current + 1) % 29))
    xdotool click 1
    if "$when" pixel $((win_x + lit_x[next])) $((win_y + lit_y[next])) "${lit_rgb[$next]}" 3000 >/dev/null; then
      plays=$((plays + 1)) current=$next
    else
      dropped=$((dropped + 1))
    fi
  done
  sleep 1
  after_500=$(rss "$player_pid" VmRSS)
  peak=$(rss "$player_pid" VmHWM) threads_500=$(rss "$player_pid" Threads)
  row=$(lit_row)
  stop_player escape
  echo "$label: VmRSS after 1 play: $after_one kB ($threads_one threads); after 500 more: $after_500 kB ($threads_500 threads; peak $peak kB)"
  echo "  row lit at the end: $row (expected 7); clicks that played nothing: $dropped"
done
/usr/bin/time -o "$work/time" -f '%M' env HOME="$alsa_home" openmpt123 -q --batch --driver portaudio \
  --no-float --dither 0 --end-time 10 "$largest" >/dev/null 2>&1
ompt_rss=$(tail -n1 "$work/time")
echo "openmpt123 peak RSS playing row 18 for 10 s: $ompt_rss kB"
fi
