# Sourced by the cross builds of libraries from Debian's source packages
# (build-libopenmpt-mingw.sh, build-web-deps.sh). Each result is an install prefix cached
# outside the source tree, in $QUILLBOX_CACHE (default ~/.cache/quillbox), named by the
# source versions it was built from. A prefix counts only once its "complete" stamp
# exists; a half-finished one is rebuilt.
cache=${QUILLBOX_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quillbox}

# libopenmpt as the player needs it: static only, no optional codec or program, the
# renderer alone.
# shellcheck disable=SC2034  # read by the scripts that source this file
libopenmpt_configure_options=(
  --disable-shared --enable-static
  --without-zlib --without-mpg123 --without-ogg --without-vorbis --without-vorbisfile
  --without-portaudio --without-portaudiocpp --without-pulseaudio --without-sndfile
  --without-flac --disable-openmpt123 --disable-examples --disable-tests
  --disable-doxygen-doc
)

# cache_begin NAME PREFIX: one build of NAME at a time per cache (a second caller waits on
# the lock and then finds the result). When PREFIX is complete, prints it and ends the
# script; otherwise removes what a broken build left there and sets `work` to a new
# build folder in the cache, removed at exit.
cache_begin() {
  mkdir -p "$cache"
  exec {cache_lock}>"$cache/$1.lock"
  flock "$cache_lock"
  if [[ -f $2/complete ]]; then
    echo "$2"
    exit 0
  fi
  rm -rf "$2"
  work=$(mktemp -d "$cache/$1-build.XXXXXX")
  trap 'rm -rf "$work"' EXIT
}

# unpacked_source PACKAGE: the folder fetch-debian-source.sh unpacked PACKAGE into, or an
# empty line.
unpacked_source() {
  find "$work/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n1
}
