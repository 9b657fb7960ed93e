#!/usr/bin/env bash
# A second start of the disk while one plays, inside an X session of its own:
#   - the first copy's window is minimised; a second copy, started from another folder
#     through another path, ends with status 0 within 10 s without a window or a sound of
#     its own, and the first window is back, visible and active;
#   - one window named Quillbox on the screen, and the first copy's tune 0 sounds on,
#     unbroken, through the second start;
#   - extract mode is not affected: `quillbox /extract` writes the 29 tunes (status 1)
#     while the disk plays.
#   xsession.sh second_start.sh
# Environment: QUILLBOX (the program), RES (res/), TOOLS (tunes_in_capture and xprobe).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/player_lib.sh"

visible_quillbox_windows() { xdotool search --onlyvisible --name '^Quillbox$' 2>/dev/null | wc -l || true; }

start_player
expect_screen 0 "first start"
first_pid=$player_pid
first_wid=$wid

xdotool windowminimize --sync "$first_wid" 2>/dev/null || xdotool windowminimize "$first_wid"
for _ in $(seq 50); do
  [[ $(visible_quillbox_windows) -eq 0 ]] && break
  sleep 0.1
done
[[ $(visible_quillbox_windows) -eq 0 ]] || fail "the first window did not minimise"
mark before_second

# The second copy: another path (a folder whose name holds a quote and a blank), another
# working folder, a capture file of its own.
mkdir -p "$work/12\" singles" "$work/run2"
ln -s "$QUILLBOX" "$work/12\" singles/quillbox"
(cd "$work/run2" && exec env SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/second.raw" \
  "$work/12\" singles/quillbox" 2>"$work/stderr2") &
second_pid=$!
for _ in $(seq 100); do
  kill -0 "$second_pid" 2>/dev/null || break
  [[ -z $(xdotool search --all --onlyvisible --pid "$second_pid" --name '^Quillbox$' 2>/dev/null || true) ]] ||
    fail "the second copy opened a window of its own"
  sleep 0.1
done
kill -0 "$second_pid" 2>/dev/null && { kill "$second_pid"; fail "the second copy still runs after 10 s"; }
second_status=0
wait "$second_pid" || second_status=$?
[[ $second_status -eq 0 ]] || { cat "$work/stderr2"; fail "the second copy ended with status $second_status, expected 0"; }
[[ ! -e $work/second.raw ]] || fail "the second copy opened the audio output"
echo "ok: the second copy ended with status 0"

# The first window is back in front.
for _ in $(seq 50); do
  [[ $(visible_quillbox_windows) -eq 1 && $(xdotool getactivewindow 2>/dev/null) == "$first_wid" ]] && break
  sleep 0.1
done
[[ $(visible_quillbox_windows) -eq 1 ]] || fail "$(visible_quillbox_windows) windows named Quillbox, expected 1"
[[ $(xdotool getactivewindow 2>/dev/null) == "$first_wid" ]] || fail "the first window is not the active window"
kill -0 "$first_pid" 2>/dev/null || fail "the first copy ended"
expect_screen 0 "the first window after the second start"
echo "ok: one window, the first one, in front"

# Extract mode while the disk plays.
expect_extract "quillbox /extract while the disk plays"
echo "ok: extract mode writes the 29 tunes while the disk plays"

sleep 0.5
mark after_second
stop_player escape
[[ $player_status -eq 0 ]] || fail "the first copy ended with status $player_status"
analyse_sound >/dev/null
[[ $(started_rows) == "0" ]] || fail "tunes started: '$(started_rows)', expected 0 alone"
expect_sounding_through 0 after_second
echo "ok: the first copy's tune 0 sounded on through the second start"
