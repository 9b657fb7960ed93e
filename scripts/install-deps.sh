#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Quillbox need.
# Non-interactive; packages already present are skipped, so a second run is quick.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libsdl2-dev libopenmpt-dev libebur128-dev libfreetype-dev fonts-dejavu-core libsystemd-dev
  zlib1g-dev libdeflate-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev
  sox imagemagick xvfb xdotool openbox x11-utils desktop-file-utils libx11-dev libxfixes-dev
)
for option in "$@"; do
  case "$option" in
    # The desktop's media controls driven as a desktop does (dbus-run-session, playerctl).
    # clang-format: scripts/check-format.sh, the house style checked in the test run.
    --test) packages+=(valgrind dbus playerctl clang-format) ;;
    # scripts/bench.sh and bench-compare.sh; scripts/player-figures.sh (openmpt123, time)
    --bench) packages+=(valgrind python3 bc openmpt123 time) ;;
    # The Windows build and its checks under Wine (scripts/build-windows.sh,
    # scripts/test-windows.sh): the MinGW-w64 compilers, dpkg-source for the libopenmpt
    # source package, Wine and wrestool.
    # scripts/build-deb.sh: the Debian package and the checks of it.
    --deb) packages+=(dpkg-dev lintian appstream man-db) ;;
    --windows) packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 dpkg-dev make
                          wine64 icoutils) ;;
    # The page (scripts/build-web.sh, scripts/test-web.sh): Debian's emscripten (its system
    # libraries come prebuilt), dpkg-dev for the SDL2 and libopenmpt source packages,
    # Chromium for the checks in a headless browser, Python's http.server and curl to serve
    # the page on loopback (puppeteer-core comes through the npm that Node.js brings,
    # pinned in web/package-lock.json).
    --web) packages+=(emscripten dpkg-dev make chromium python3 curl) ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
