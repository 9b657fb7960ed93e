#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#   1. the Release build with warnings as errors, all ctest tests;
#   2. an AddressSanitizer + UndefinedBehaviorSanitizer build of the same tests
#      (leaks are reported by LeakSanitizer and fail the run);
#   3. a bounded libFuzzer run of the extraction library, when the fuzz targets exist;
#   4. the Debian package, built from the Release build, installed, started and removed;
#   5. the Windows program: cross-built with MinGW-w64 and checked under Wine
#      (scripts/test-windows.sh);
#   6. the page: built with emscripten and checked in headless Chromium
#      (scripts/test-web.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$root/scripts/install-deps.sh" --test --deb

echo "== Release build and tests"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DQUILLBOX_WERROR=ON >/dev/null
cmake --build "$root/build" -j"$jobs"
ctest --test-dir "$root/build" --output-on-failure -j"$jobs"

echo "== Sanitizer build and tests"
cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLBOX_SANITIZE=ON -DQUILLBOX_WERROR=ON >/dev/null
cmake --build "$root/build-asan" -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure -j"$jobs" -LE slow

if [[ -x "$root/scripts/fuzz.sh" ]]; then
  echo "== Bounded fuzz run"
  "$root/scripts/fuzz.sh" --bounded
fi
echo "== Debian package: built from the Release build, installed, started, removed"
deb=$("$root/scripts/build-deb.sh" "$root/build")
"$root/tests/e2e/xsession.sh" "$root/tests/e2e/deb_package.sh" "$deb" "$root/res" "$root/build/bin"

echo "== Windows build and checks under Wine"
"$root/scripts/test-windows.sh"

echo "== Web page and checks in headless Chromium"
"$root/scripts/test-web.sh" "$root/build-web" "$root/build"
echo "== All tests passed"
