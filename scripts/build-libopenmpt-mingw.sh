#!/usr/bin/env bash
# Cross-builds libopenmpt for 64-bit Windows (x86_64-w64-mingw32, the posix thread model
# compilers) as a static library, from Debian's own source package, and prints the
# install prefix on standard output. Debian ships no MinGW build of libopenmpt.
#
#   build-libopenmpt-mingw.sh            build once, then print the cached prefix
#
# The source is the same version as the native libopenmpt-dev, so both builds of the
# program render with the same code. The result is cached outside the source tree, keyed
# by that version: $QUILLBOX_CACHE (default ~/.cache/quillbox)/libopenmpt-VERSION-HOST.
# A prefix counts only once its "complete" stamp exists; a half-finished one is rebuilt.
# Runs unattended on a fresh machine: what it needs comes through install-deps.sh.
#
# The source package is fetched by scripts/fetch-debian-source.sh, in a private apt state
# directory: the machine's apt configuration and lists are not touched.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
host=x86_64-w64-mingw32

"$root/scripts/install-deps.sh" --windows >&2

version=$(dpkg-query -W -f='${Version}' libopenmpt-dev)
cache=${QUILLBOX_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quillbox}
prefix=$cache/libopenmpt-$version-$host
mkdir -p "$cache"

# One build at a time per cache; a second caller waits and then finds the result.
exec {lock}>"$cache/libopenmpt.lock"
flock "$lock"
if [[ -f $prefix/complete ]]; then
  echo "$prefix"
  exit 0
fi
rm -rf "$prefix"

work=$(mktemp -d "$cache/libopenmpt-build.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$root/scripts/fetch-debian-source.sh" "$work" "libopenmpt=$version"
srcdir=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'libopenmpt-*' | head -n1)
[[ -n $srcdir ]] || { echo "libopenmpt-mingw: no unpacked source in $work/src" >&2; exit 1; }

# Static only, no optional codec or program: the renderer is all the player needs.
# No -g: the library's debug information would only be stripped from the program again.
echo "libopenmpt-mingw: configuring and building in $srcdir (takes minutes)" >&2
(
  cd "$srcdir"
  ./configure --host="$host" --prefix="$prefix" \
    CC="$host-gcc-posix" CXX="$host-g++-posix" AR="$host-ar" RANLIB="$host-ranlib" \
    CFLAGS="-O2" CXXFLAGS="-O2" \
    --disable-shared --enable-static \
    --without-zlib --without-mpg123 --without-ogg --without-vorbis --without-vorbisfile \
    --without-portaudio --without-portaudiocpp --without-pulseaudio --without-sndfile \
    --without-flac --disable-openmpt123 --disable-examples --disable-tests \
    --disable-doxygen-doc >"$work/configure.log" 2>&1 ||
    { tail -n 40 "$work/configure.log" >&2; exit 1; }
  nice make -j"$(nproc)" >"$work/make.log" 2>&1 || { tail -n 60 "$work/make.log" >&2; exit 1; }
  make install >"$work/install.log" 2>&1 || { tail -n 40 "$work/install.log" >&2; exit 1; }
)
[[ -f $prefix/lib/libopenmpt.a && -f $prefix/include/libopenmpt/libopenmpt.h ]] ||
  { echo "libopenmpt-mingw: the install in $prefix is incomplete" >&2; exit 1; }
echo "$version $host" > "$prefix/complete"
echo "libopenmpt-mingw: installed in $prefix" >&2
echo "$prefix"
