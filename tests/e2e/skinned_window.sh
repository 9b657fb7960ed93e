#!/usr/bin/env bash
# The skinned main window on a real X server, driven as a user would drive it. Run it
# inside tests/e2e/xsession.sh (Xvfb 1024 x 768 with openbox):
#   skinned_window.sh SKINNED_WINDOW RES_DIR
# 1. The window appears centred (362, 184 on 1024 x 768) and the screen shows bitmap 101
#    there pixel for pixel (a capture of the root window compared with the BMP).
# 2. A drag with the left button (xdotool mousemove_relative, which gives the raw pointer
#    motion that SDL's global pointer state follows) moves the window by the pointer's
#    travel, the screen shows the skin at the new place, and the pointer's position in
#    window coordinates (GetCursorPos, ScreenToClient) is where it pressed.
# 3. A close request through the window manager (openbox's Alt+F4) ends the program,
#    which destroys its window and exits with status 0.
set -euo pipefail
program=$1
res=$2
# shellcheck source=scratch.sh
source "$(dirname "$0")/scratch.sh"
pid=
scratch_folder pid
fail() {
  echo "FAIL: $*"
  echo "-- program output:"; cat "$work/out" || true
  echo "-- program errors:"; cat "$work/err" || true
  exit 1
}

# Waits up to 10 s for a line matching the pattern in the program's output.
wait_line() {
  for _ in $(seq 200); do
    grep -q -- "$1" "$work/out" && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  grep -q -- "$1" "$work/out"
}

# Captures the screen at X, Y and compares 300 x 400 pixels with the skin bitmap; a few
# tries, as the X server may show a presented frame a moment after the program drew it.
screen_shows_skin() {
  local x=$1 y=$2 differing
  for _ in $(seq 20); do
    import -window root -crop "300x400+$x+$y" +repage "$work/shot.png"
    differing=$(compare -metric AE "$work/shot.png" "$res/skin_base.bmp" null: 2>&1 || true)
    [[ $differing == 0 ]] && return 0
    sleep 0.1
  done
  echo "$differing pixels differ at $x, $y"
  return 1
}

"$program" >"$work/out" 2>"$work/err" &
pid=$!
wait_line '^painted$' || fail "no first paint"
grep -qx 'shown 362 184' "$work/out" || fail "not centred: $(head -n1 "$work/out")"
screen_shows_skin 362 184 || fail "the screen does not show bitmap 101 at 362, 184"
echo "ok: centred at 362, 184, bitmap 101 pixel for pixel"

# Press inside the window, drag by 90, 60 in steps, release.
xdotool mousemove 500 400 mousemove_relative 1 0 mousemove_relative -- -1 0
sleep 0.2
xdotool mousedown 1
sleep 0.2
for _ in 1 2 3 4 5 6; do
  xdotool mousemove_relative 15 10
  sleep 0.05
done
sleep 0.2
xdotool mouseup 1
wait_line '^click ' || fail "the press did not end as a click"
# Pressed at 500, 400 on the window at 362, 184: 138, 216 in the window, before and after.
grep -qx 'click 452 244 138 216' "$work/out" ||
  fail "$(grep '^click' "$work/out"), expected the corner at 452 244 and the pointer at 138 216"
screen_shows_skin 452 244 || fail "the screen does not show the skin at 452, 244 after the drag"
echo "ok: dragged by 90, 60 to 452, 244"

xdotool key alt+F4
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
kill -0 "$pid" 2>/dev/null && fail "still running 5 s after the close request"
set +e
wait "$pid"
status=$?
set -e
pid=
[[ $status -eq 0 ]] || fail "exit status $status"
grep -qx 'quit' "$work/out" || fail "the loop did not end on quit_flag"
echo "ok: the close request ended the program"
