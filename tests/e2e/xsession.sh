#!/usr/bin/env bash
# Runs one command inside an X session of its own: a virtual screen (Xvfb, 1024 x 768 at
# 24 bits unless XSESSION_SCREEN says otherwise) with openbox as the window manager, so
# that windows get placed, focused and closed the way a desktop does it. The command sees
# DISPLAY; its exit status is this script's. Both servers end with the command.
#   xsession.sh COMMAND [ARG...]
# Several sessions may run at once: Xvfb picks a free display number itself (-displayfd).
set -euo pipefail
screen=${XSESSION_SCREEN:-1024x768x24}
work=$(mktemp -d)
xvfb_pid=
wm_pid=
cleanup() {
  [[ -n $wm_pid ]] && kill "$wm_pid" 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exec {fd}>"$work/display"
Xvfb -displayfd "$fd" -screen 0 "$screen" -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec {fd}>&-
for _ in $(seq 100); do
  [[ -s $work/display ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 125; }
  sleep 0.05
done
[[ -s $work/display ]] || { echo "xsession: Xvfb did not start" >&2; exit 125; }
export DISPLAY=":$(head -n1 "$work/display")"

# openbox announces itself on the root window once it manages the screen.
openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done

set +e
"$@"
status=$?
set -e
exit "$status"
