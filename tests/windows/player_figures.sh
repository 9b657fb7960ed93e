#!/usr/bin/env bash
# Figures, not a check: what the Windows program costs under Wine while it runs, on the X
# display this runs in (tests/e2e/xsession.sh), its sound going through ALSA's file plugin
# into a file as in interactive.sh. Over SECONDS s (default 30) in each of three states:
# playing tune 0 untouched (the pointer off the window), stopped (the stop button
# clicked), and the left button held on the window's title without moving (Windows' own
# move loop runs): resident memory and threads of quillbox.exe, CPU and wake-ups a second
# (voluntary and involuntary context switches) of its main thread, of the whole
# quillbox.exe process, of the Wine server of this prefix, and of every process of the
# prefix together (explorer.exe, services and the rest included), and the seconds of
# sound written meanwhile (the output is paced as a sound card would pace it). CPU is in
# % of one core, from each thread's run time in /proc/PID/task/*/schedstat.
#   player_figures.sh QUILLBOX_EXE RES_DIR [BASELINE_EXE]
# With BASELINE_EXE, that program is measured first, as "before", and QUILLBOX_EXE as
# "after". The environment gives DISPLAY, WINE, WINEPREFIX (scripts/test-windows.sh
# --figures runs it so). Always exits 0 once it has measured: nothing here passes or fails.
set -euo pipefail
exe=$1
res=$2
baseline=${3:-}
seconds=${SECONDS_PER_STATE:-30}
: "${DISPLAY:?}" "${WINE:?}" "${WINEPREFIX:?}"
# shellcheck source=../e2e/scratch.sh
source "$(dirname "$0")/../e2e/scratch.sh"
pid=
scratch_folder pid pacer_pid

# ALSA's file plugin over the null device does not pace the output: Wine's driver would
# take the program's blocks faster than they sound, and the program would render faster
# than it plays. The file is a pipe instead, read at the pace of the sound (176,400 bytes a
# second) into the capture, so that a full pipe holds the output back as a sound card would.
mkdir "$work/home"
mkfifo "$work/capture.fifo"
cat >"$work/home/.asoundrc" <<ASOUNDRC
pcm.!default {
  type file
  slave.pcm "null"
  file "$work/capture.fifo"
  format "raw"
}
ASOUNDRC
pacer_pid=
start_pacer() {
  perl -MTime::HiRes=time,sleep -e 'binmode STDIN; binmode STDOUT; $| = 1;
    while (1) {
      open(my $in, "<:raw", $ARGV[0]) or die; my $t0 = time; my $sent = 0;
      while ((my $n = sysread($in, my $block, 4410 * 4)) > 0) {
        print $block; $sent += $n; my $due = $t0 + $sent / 176400; my $now = time;
        sleep($due - $now) if $due > $now;
      }
      close $in;
    }' "$work/capture.fifo" >"$work/capture.raw" &
  pacer_pid=$!
}

# The processes of this Wine prefix: Wine's processes (the server and the .exe programs)
# whose environment names it.
prefix_pids() {
  local p comm
  while read -r p comm; do
    [[ $comm == wineserver* || $comm == *.exe ]] || continue
    { tr '\0' '\n' <"/proc/$p/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "$p"
  done < <(ps -eo pid=,comm= 2>/dev/null)
  return 0
}
wineserver_pid() {
  local p
  for p in $(prefix_pids); do
    [[ $(cat "/proc/$p/comm" 2>/dev/null) == wineserver* ]] && { echo "$p"; return; }
  done
}
# "PID TID RUN_NS SWITCHES" for every thread of the given processes.
snapshot() {
  local p task
  for p in "$@"; do
    for task in /proc/"$p"/task/*; do
      printf '%s %s %s %s\n' "$p" "${task##*/}" "$(cut -d' ' -f1 "$task/schedstat" 2>/dev/null || echo 0)" \
        "$(awk '/^(non)?voluntary_ctxt_switches:/ { s += $2 } END { print s + 0 }' "$task/status" 2>/dev/null || echo 0)"
    done
  done
}

# measure LABEL STATE: one line of figures over $seconds s.
measure() {
  local server prefix
  server=$(wineserver_pid)
  prefix=$(prefix_pids | tr '\n' ' ')
  # shellcheck disable=SC2086
  snapshot $prefix >"$work/before"
  local bytes_from
  bytes_from=$(stat -c %s "$work/capture.raw" 2>/dev/null || echo 0)
  sleep "$seconds"
  # shellcheck disable=SC2086
  snapshot $prefix >"$work/after"
  local bytes_to rss threads
  bytes_to=$(stat -c %s "$work/capture.raw" 2>/dev/null || echo 0)
  rss=$(awk '$1 == "VmRSS:" { print $2 }' "/proc/$pid/status")
  threads=$(awk '$1 == "Threads:" { print $2 }' "/proc/$pid/status")
  awk -v exe="$pid" -v server="$server" -v secs="$seconds" -v label="$1" -v state="$2" \
    -v rss="$rss" -v threads="$threads" -v sound=$(((bytes_to - bytes_from) / 4)) '
    FNR == NR { ns[$2] = $3; sw[$2] = $4; next }
    ($2 in ns) {
      dns = $3 - ns[$2]; dsw = $4 - sw[$2]
      all_ns += dns; all_sw += dsw
      if ($1 == exe) { exe_ns += dns; exe_sw += dsw }
      if ($2 == exe) { main_ns = dns; main_sw = dsw }
      if ($1 == server) { server_ns += dns; server_sw += dsw }
    }
    END {
      printf "  %-7s %-8s quillbox.exe %6.1f MB %3d thr  main %6.3f %% %7.1f wake/s  process %6.2f %% %7.1f wake/s\n",
        label, state, rss / 1024, threads, main_ns / secs / 1e7, main_sw / secs,
        exe_ns / secs / 1e7, exe_sw / secs
      printf "  %-7s %-8s wineserver %6.2f %% %7.1f wake/s;  quillbox.exe + wineserver %6.2f %%;  the whole prefix %6.2f %% %7.1f wake/s;  sound %.1f s\n",
        label, state, server_ns / secs / 1e7, server_sw / secs, (exe_ns + server_ns) / secs / 1e7,
        all_ns / secs / 1e7, all_sw / secs, sound / 44100
    }' "$work/before" "$work/after"
}

measure_program() {
  local label=$1 program=$2 window X Y WIDTH HEIGHT SCREEN WINDOW
  [[ -n $pacer_pid ]] && kill "$pacer_pid" 2>/dev/null
  start_pacer
  HOME=$work/home "$WINE" "$program" >"$work/program.log" 2>&1 &
  window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Quillbox$' | head -n1) || true
  [[ -n $window ]] || { echo "$label: no window named Quillbox"; cat "$work/program.log"; return; }
  # The Linux process that runs quillbox.exe (the wine loader's pid runs it in the end).
  pid=
  for _ in $(seq 100); do
    for p in $(prefix_pids); do
      [[ $(cat "/proc/$p/comm" 2>/dev/null) == quillbox.exe ]] && pid=$p
    done
    [[ -n $pid ]] && break
    sleep 0.1
  done
  [[ -n $pid ]] || { echo "$label: no quillbox.exe process"; return; }
  sleep 5  # Wine's start-up work is over
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove $((X + 600)) $((Y + 200))
  sleep 1
  measure "$label" playing
  xdotool mousemove $((X + 117)) $((Y + 370)) click 1  # stop
  sleep 2
  measure "$label" stopped
  xdotool mousemove $((X + 150)) $((Y + 60)) mousedown 1  # the title: no active area
  sleep 2
  measure "$label" held
  xdotool mouseup 1
  sleep 1
  xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window" || true
  xdotool key Escape
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  pid=
  sleep 2
}

echo "quillbox.exe under Wine ($("$WINE" --version)), $seconds s per state (CPU in % of one core):"
[[ -n $baseline ]] && measure_program before "$baseline"
measure_program after "$exe"
exit 0
