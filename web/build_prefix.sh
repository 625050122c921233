#!/usr/bin/env bash
# Builds the C libraries the browser runtime links (SDL2, zlib, libpng, FreeType,
# libjpeg-turbo, libogg, Tremor) from Debian's sources with emscripten into one
# prefix, and prints the prefix's path on its last line. The prefix is named after
# emscripten's version, the source versions and this script, so a later run, or
# another work tree, with the same inputs reuses it.
#   web/build_prefix.sh [CACHE_DIR]   (default: $VOXA_WEB_CACHE or ~/.cache/voxa-web)
set -euo pipefail
script=$(readlink -f "$0")
cache=${1:-${VOXA_WEB_CACHE:-$HOME/.cache/voxa-web}}
jobs=${VOXA_JOBS:-$(nproc)}

# Debian's source package for each library; the order is the build order.
SOURCES=(zlib libpng1.6 freetype libsdl2 libjpeg-turbo libogg libvorbisidec)

source_version() { apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -V | tail -1; }

prefix_key() {
  {
    emcc --version | head -1
    for package in "${SOURCES[@]}"; do echo "$package $(source_version "$package")"; done
    cat "$script"
  } | sha256sum | cut -c1-16
}

key=$(prefix_key)
prefix=$cache/prefix-$key
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

sources=$cache/sources-$key
rm -rf "$prefix" "$sources"
mkdir -p "$prefix" "$sources"
# emcmake and emconfigure point pkg-config at emscripten's own folders and add this.
export EM_PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# configure runs its test programs in node, where emscripten's loader would fetch()
# the .wasm by file name, which node's fetch refuses.
export NODE_OPTIONS="${NODE_OPTIONS:-} --no-experimental-fetch"

fetch() {  # fetch PACKAGE: unpacks Debian's source with its patches; prints the folder
  (cd "$sources" && apt-get source -qq "$1" >/dev/null 2>&1) || {
    echo "apt-get source $1 failed: is there a deb-src entry for this suite?" >&2
    exit 1
  }
  find "$sources" -maxdepth 1 -type d -name "$1-*" | head -1
}

logged() {  # logged LOG COMMAND...: the command's output goes to LOG, shown when it fails
  local log=$1
  shift
  "$@" >"$log" 2>&1 && return
  tail -30 "$log" >&2
  echo "Building the browser libraries failed: $* (the whole output is in $log)" >&2
  exit 1
}

cmake_install() {  # cmake_install PACKAGE [cmake options...]
  local dir
  dir=$(fetch "$1")
  shift
  logged "$dir/configure.log" emcmake cmake -S "$dir" -B "$dir/build-web" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_FIND_ROOT_PATH="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
    -DBUILD_SHARED_LIBS=OFF "$@"
  logged "$dir/build.log" cmake --build "$dir/build-web" -j "$jobs"
  logged "$dir/install.log" cmake --install "$dir/build-web"
}

configure_install() {  # configure_install PACKAGE [configure options...]
  local dir
  dir=$(fetch "$1")
  shift
  cd "$dir"
  logged "$dir/configure.log" emconfigure ./configure --prefix="$prefix" "$@"
  logged "$dir/build.log" emmake make -j "$jobs" install
  cd - >/dev/null
}

# Debian's zlib source leaves out the Windows files its CMake script names.
build_zlib() { configure_install zlib --static; }

build_libpng1.6() {
  cmake_install libpng1.6 -DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DZLIB_ROOT="$prefix" -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include"
}

build_freetype() {
  cmake_install freetype -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON \
    -DFT_DISABLE_PNG=ON -DFT_REQUIRE_ZLIB=ON -DZLIB_ROOT="$prefix"
}

build_libsdl2() {
  # No threads: the page runs on one thread, so it needs no cross-origin isolation.
  cmake_install libsdl2 -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL_PTHREADS=OFF \
    -DSDL_THREADS=OFF
}

# Its probe of size_t's size misreads emscripten's output; wasm32's is 4.
build_libjpeg-turbo() {
  cmake_install libjpeg-turbo -DSIZE_T=4 -DHAVE_SIZE_T=TRUE -DUNSIGNED_LONG=4 -DHAVE_UNSIGNED_LONG=TRUE -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF \
    -DWITH_TURBOJPEG=ON -DWITH_JAVA=OFF
}

# Its CMake script's type-size probes fail under emscripten; configure's do not.
build_libogg() { configure_install libogg --disable-shared; }

# Tremor has only autotools files that need regenerating; its library is a
# dozen C files, compiled here directly.
build_libvorbisidec() {
  local dir
  dir=$(fetch libvorbisidec)
  local files=(mdct block window synthesis info floor1 floor0 vorbisfile res012 mapping0 registry codebook sharedbook)
  mkdir -p "$dir/build-web" "$prefix/include/tremor"
  for file in "${files[@]}"; do
    logged "$dir/build.log" emcc -O2 -I"$prefix/include" -c "$dir/$file.c" -o "$dir/build-web/$file.o"
  done
  emar rcs "$prefix/lib/libvorbisidec.a" "$dir"/build-web/*.o
  cp "$dir"/ivorbiscodec.h "$dir"/ivorbisfile.h "$dir"/config_types.h "$prefix/include/tremor/"
  # Everything here links statically: its ogg goes on the link line too.
  sed -e "s|@prefix@|$prefix|; s|@exec_prefix@|\${prefix}|; s|@libdir@|\${prefix}/lib|" \
    -e "s|@includedir@|\${prefix}/include|; s|@VERSION@|$(source_version libvorbisidec)|" \
    -e "s|^Requires.private:|Requires:|" "$dir/vorbisidec.pc.in" >"$prefix/lib/pkgconfig/vorbisidec.pc"
}

# The text-project tools read JSON with nlohmann-json, which is headers alone.
copy_nlohmann_json() {
  cp -r /usr/include/nlohmann "$prefix/include/"
  mkdir -p "$prefix/share/cmake"
  cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
}

for package in "${SOURCES[@]}"; do
  echo "Building $package for the browser" >&2
  start=$SECONDS
  "build_$package"
  echo "  $package: $((SECONDS - start)) s" >&2
done
copy_nlohmann_json
rm -rf "$sources"
touch "$prefix/.complete"
echo "$prefix"
