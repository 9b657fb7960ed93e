#!/usr/bin/env bash
# Builds SDL2 and libopenmpt for the page (emscripten, WebAssembly) from Debian's own
# source packages, as static libraries in one prefix, and prints that prefix on standard
# output. emscripten's own SDL port is never used: it downloads its source at build time,
# and this build must work from the machine's Debian package source alone.
#
#   build-web-deps.sh            build once, then print the cached prefix
#
# The sources are the versions of the native libsdl2-dev and libopenmpt-dev, so the page
# renders with the same code as the desktop program. The result is cached
# (scripts/debian-source-build.sh) as web-sdl2-SDLVERSION-libopenmpt-OPENMPTVERSION.
# The source packages are fetched by scripts/fetch-debian-source.sh, in a private apt
# state directory: the machine's apt state is not touched.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=debian-source-build.sh
source "$root/scripts/debian-source-build.sh"
"$root/scripts/install-deps.sh" --web >&2
# Debian's emscripten finds acorn in Debian's node modules; its generated JavaScript
# predates node 20's built-in fetch.
export NODE_PATH=/usr/share/nodejs NODE_OPTIONS=--no-experimental-fetch

sdl_version=$(dpkg-query -W -f='${Version}' libsdl2-dev)
openmpt_version=$(dpkg-query -W -f='${Version}' libopenmpt-dev)
prefix=$cache/web-sdl2-$sdl_version-libopenmpt-$openmpt_version
cache_begin web "$prefix"

"$root/scripts/fetch-debian-source.sh" "$work" "libsdl2=$sdl_version" \
  "libopenmpt=$openmpt_version"
sdl_src=$(unpacked_source libsdl2)
openmpt_src=$(unpacked_source libopenmpt)
[[ -n $sdl_src && -n $openmpt_src ]] || { echo "web-deps: no unpacked source in $work/src" >&2; exit 1; }

# SDL: static, no threads (the page's audio runs in the browser's audio callback on the
# main thread), no test library.
echo "web-deps: building SDL2 (takes minutes)" >&2
emcmake cmake -S "$sdl_src" -B "$work/sdl-build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF \
  -DSDL_PTHREADS=OFF -DSDL_THREADS=OFF >"$work/sdl-configure.log" 2>&1 ||
  { tail -n 40 "$work/sdl-configure.log" >&2; exit 1; }
nice cmake --build "$work/sdl-build" -j"$(nproc)" >"$work/sdl-make.log" 2>&1 ||
  { tail -n 60 "$work/sdl-make.log" >&2; exit 1; }
cmake --install "$work/sdl-build" >"$work/sdl-install.log" 2>&1 ||
  { tail -n 40 "$work/sdl-install.log" >&2; exit 1; }

# libopenmpt: the player's configuration, as in the Windows build, without --host (the
# tarball's config.sub does not know emscripten's). With -fexceptions: the library throws
# internally on data it cannot read, which without exceptions aborts the page instead of
# failing the load.
echo "web-deps: building libopenmpt (takes minutes)" >&2
(
  cd "$openmpt_src"
  emconfigure ./configure --prefix="$prefix" \
    CFLAGS="-O2 -fexceptions" CXXFLAGS="-O2 -fexceptions" LDFLAGS="-fexceptions" \
    "${libopenmpt_configure_options[@]}" >"$work/openmpt-configure.log" 2>&1 ||
    { tail -n 40 "$work/openmpt-configure.log" >&2; exit 1; }
  nice emmake make -j"$(nproc)" >"$work/openmpt-make.log" 2>&1 ||
    { tail -n 60 "$work/openmpt-make.log" >&2; exit 1; }
  emmake make install >"$work/openmpt-install.log" 2>&1 ||
    { tail -n 40 "$work/openmpt-install.log" >&2; exit 1; }
)
[[ -f $prefix/lib/libopenmpt.a && -f $prefix/lib/libSDL2.a ]] ||
  { echo "web-deps: the install in $prefix is incomplete" >&2; exit 1; }
echo "$sdl_version $openmpt_version" > "$prefix/complete"
echo "web-deps: installed in $prefix" >&2
echo "$prefix"
