#!/usr/bin/env bash
# Builds quillbox.exe for 64-bit Windows from this source tree, on a Debian machine:
# MinGW-w64 (cmake/mingw-w64-x86_64.cmake) against the real <windows.h>, the resources
# from res/quillbox.rc (the archive scrambled with the build's key), libopenmpt cross-built
# from Debian's source package (scripts/build-libopenmpt-mingw.sh, cached after the first
# run), everything linked statically and the result stripped. Prints the .exe's path.
#   build-windows.sh [BUILD_DIR]        (default: build-windows in the source tree)
# Extra CMake settings may follow in QUILLBOX_WINDOWS_CMAKE_ARGS (e.g. the scramble key).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-windows}
"$root/scripts/install-deps.sh" --windows >&2
openmpt=$("$root/scripts/build-libopenmpt-mingw.sh")

# resgen scrambles the archive at build time, so it must run here: one file, built for
# this machine apart from the cross build.
mkdir -p "$build/host"
if [[ ! -x $build/host/resgen || $root/res/resgen.cpp -nt $build/host/resgen ||
      $root/res/resource_ids.h -nt $build/host/resgen ]]; then
  c++ -O2 -std=c++20 -o "$build/host/resgen" "$root/res/resgen.cpp"
fi

# shellcheck disable=SC2086
cmake -S "$root" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DQUILLBOX_WERROR=ON -DQUILLBOX_TESTS=OFF \
  -DCMAKE_PREFIX_PATH="$openmpt" -DCMAKE_FIND_ROOT_PATH="$openmpt" \
  -DQUILLBOX_HOST_RESGEN="$build/host/resgen" ${QUILLBOX_WINDOWS_CMAKE_ARGS:-} >&2
cmake --build "$build" -j"$(nproc)" --target quillbox >&2
echo "$build/bin/quillbox.exe"
