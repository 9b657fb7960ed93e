#!/usr/bin/env bash
# The Windows program, built and checked under Wine on this Debian machine:
#   1. scripts/build-windows.sh builds quillbox.exe, then the checks' helper programs
#      (tests/windows/CMakeLists.txt) are built beside it;
#   2. a Wine prefix of its own is made once (its first start, some seconds, is timed
#      apart from the checks);
#   3. tests/windows/*.sh: the .exe's format and resources, how Wine maps the resource
#      section, extract mode with the debug log, the audio library's sound, the window
#      services' scenario (tests/e2e/skinned_window.sh) and the interactive program on a
#      virtual display.
# Every check runs even when an earlier one failed; the status is 1 if any failed.
# With --figures, tests/windows/player_figures.sh then measures what the running program
# costs under Wine (figures only: they never fail the run); --figures=BASELINE_EXE
# measures that program too, as "before".
#   test-windows.sh [--figures[=BASELINE_EXE]] [BUILD_DIR]   (default: build-windows)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
figures=
figures_baseline=
case ${1:-} in
  --figures) figures=1; shift ;;
  --figures=*) figures=1; figures_baseline=$(realpath "${1#--figures=}"); shift ;;
esac
build=${1:-$root/build-windows}
"$root/scripts/install-deps.sh" --windows

echo "== Windows build"
exe=$("$root/scripts/build-windows.sh" "$build")
# The helpers of the checks (tests/windows/CMakeLists.txt).
cmake --build "$build" -j"$(nproc)" --target bass_play tune_render resource_memory skinned_window
helpers=$build/bin
key=$(sed -n 's/^QUILLBOX_SCRAMBLE_KEY:STRING=//p' "$build/CMakeCache.txt")
ls -l "$exe"

wine=$(command -v wine64 || true)
[[ -n $wine ]] || wine=/usr/lib/wine/wine64
wineserver=$(command -v wineserver || true)
[[ -n $wineserver ]] || wineserver=/usr/lib/wine/wineserver
work=$(mktemp -d)
export WINE=$wine WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== Wine prefix"
start_ns=$(date +%s%N)
env -u DISPLAY "$wine" wineboot --init > "$work/wineboot.log" 2>&1 ||
  { cat "$work/wineboot.log"; exit 1; }
"$wineserver" -w
echo "prefix made in $((($(date +%s%N) - start_ns) / 1000000)) ms ($("$wine" --version))"

failed=()
check() {
  local name=$1
  shift
  echo "== $name"
  local begin=$SECONDS status=0
  # Each check starts a Wine server of its own, which stays up through the check and is
  # ended after it with every Wine process. Wine's desktop process (explorer.exe) binds to
  # the display of the first window it shows; one left from an X session that has ended
  # made every window of the next session fail at once.
  "$wineserver" -p
  # A program that hangs under Wine (a message box waiting on the display, say) fails its
  # check instead of holding up the run.
  timeout 300 "$@" || status=$?
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w
  if ((status == 0)); then
    echo "-- $name passed ($((SECONDS - begin)) s)"
  else
    echo "-- $name FAILED"
    failed+=("$name")
  fi
}
tests=$root/tests/windows
version=$(sed -n 's/^#define QUILLBOX_VERSION "\(.*\)"$/\1/p' "$build/generated/quillbox_version.h")
check exe_format "$tests/exe_format.sh" "$exe" "$root/res" "$key" "$version"
check resource_memory env -u DISPLAY "$WINE" "$helpers/resource_memory.exe"
check extract_mode "$tests/extract_mode.sh" "$exe" "$root/res"
check bass_sound "$tests/bass_sound.sh" "$helpers/bass_play.exe" "$helpers/tune_render.exe" \
  "$root/res/tunes/$(awk -F'\t' '$1 == 0 { print $6 }' "$root/res/tunes.tsv")"
# The window services' scenario (tests/e2e/skinned_window.sh) with their program built for
# Windows: Wine's console output ends lines with CR LF, which the wrapper takes off.
printf '#!/usr/bin/env bash\nset -o pipefail\n"$WINE" %q "$@" | sed -u "s/\\r\$//"\n' \
  "$helpers/skinned_window.exe" > "$work/skinned_window"
chmod +x "$work/skinned_window"
check skinned_window "$root/tests/e2e/xsession.sh" "$root/tests/e2e/skinned_window.sh" \
  "$work/skinned_window" "$root/res"
check interactive "$root/tests/e2e/xsession.sh" "$tests/interactive.sh" "$exe" "$root/res" \
  "$helpers/tune_render.exe"

if [[ -n $figures ]]; then
  echo "== figures under Wine"
  "$wineserver" -p
  timeout 600 "$root/tests/e2e/xsession.sh" "$tests/player_figures.sh" "$exe" "$root/res" \
    $figures_baseline || echo "(the figures did not finish)"
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w
fi

if ((${#failed[@]})); then
  echo "== Windows checks failed: ${failed[*]}"
  exit 1
fi
echo "== Windows checks passed"
