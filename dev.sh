#!/usr/bin/env bash
# One entry point for developers and CI. Installs what is missing, configures,
# builds, then does what was asked:
#   ./dev.sh example    build and run the bundled example project
#   ./dev.sh test       build and run the test suite (VOXA_BENCHMARKS=ON: compile the benchmarks too)
#   ./dev.sh sanitize   the test suite under AddressSanitizer and UndefinedBehaviorSanitizer
#   ./dev.sh gc-stress  the same, with a garbage collection before every managed allocation
#   ./dev.sh tsan       the threaded tests under ThreadSanitizer
#   ./dev.sh format     apply .clang-format to every source file
#   ./dev.sh format-check  fail when a source file is not formatted
#   ./dev.sh fuzz [S]   run the project-reader fuzzer for S seconds (default 60)
#   ./dev.sh bench      build in release mode and run the benchmarks
#   ./dev.sh web        build the browser runtime (build-web/voxa.js, voxa.wasm) with emscripten
#   ./dev.sh web-test   the browser runtime in node against the desktop runtime, project by project, then
#                       every example as a web site (voxa web) in headless Chromium against its golden picture
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libbenchmark-dev nlohmann-json3-dev
          clang libclang-rt-14-dev libsdl2-dev libgl-dev libegl-dev libgl1-mesa-dri libegl-mesa0
          clang-format libfreetype-dev fonts-dejavu-core libpng-dev xvfb xauth libcurl4-openssl-dev
          lua5.4 liblua5.4-dev luajit libluajit-5.1-dev
          libturbojpeg0-dev libjpeg62-turbo-dev libjpeg-turbo-progs libvorbisidec-dev vorbis-tools
          sound-theme-freedesktop libffi-dev)

install_missing_packages() {
  local missing=()
  for package in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

# The browser build's tools: emscripten and dpkg-source (for apt-get source).
WEB_PACKAGES=(emscripten dpkg-dev nodejs)
# The browser the web sites are tested in.
BROWSER_TEST_PACKAGES=(chromium)

# apt-get source needs a deb-src line for the suite the machine runs.
ensure_source_lines() {
  if grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then return; fi
  local suite file=/etc/apt/sources.list.d/voxa-deb-src.sources
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  echo "No deb-src entry: adding Debian's source lines for $suite to $file (apt-get source fetches the browser build's libraries)"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s %s-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$suite" "$suite" | $sudo tee "$file" >/dev/null
  $sudo apt-get update -qq
}

# The library prefix is built once and kept (web/build_prefix.sh names it after its inputs).
build_web() {
  local PACKAGES=("${WEB_PACKAGES[@]}")
  install_missing_packages
  ensure_source_lines
  # Debian's emscripten finds its node modules (acorn) only through NODE_PATH.
  export NODE_PATH=${NODE_PATH:-/usr/share/nodejs:/usr/lib/nodejs}
  local prefix
  prefix=$(bash web/build_prefix.sh | tail -1)
  EM_PKG_CONFIG_PATH=$prefix/lib/pkgconfig emcmake cmake -S . -B build-web -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVOXA_WERROR=ON -DCMAKE_FIND_ROOT_PATH="$prefix" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build build-web -j "${VOXA_JOBS:-$(nproc)}" --target voxa
  echo "The browser runtime: build-web/voxa.js ($(stat -c %s build-web/voxa.js) bytes)" \
    "and build-web/voxa.wasm ($(stat -c %s build-web/voxa.wasm) bytes)"
}

configure() {  # configure DIR [cmake options...]
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
}

build() {  # build DIR [cmake options...]
  configure "$@"
  cmake --build "$1" -j "$(nproc)"
}

# example and test share this folder and its configuration, so the tests reuse
# every object the example compiled. VOXA_BENCHMARKS=ON adds the benchmarks.
configure_main() {
  configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOXA_WERROR=ON -DVOXA_BENCHMARKS="${VOXA_BENCHMARKS:-OFF}"
}

command=${1:-test}
case "$command" in
  web | web-test) ;;
  *) install_missing_packages ;;
esac
case "$command" in
  example)
    configure_main
    cmake --build build -j "$(nproc)" --target voxa examples
    if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
      ./build/voxa build/examples/hello.dat
    else
      # No display here: run it off screen for two seconds and keep its picture.
      ./build/voxa --headless --frames 120 --step 0.016666 --screenshot build/examples/hello.png build/examples/hello.dat
      echo "No display: ran the example off screen; its last frame is build/examples/hello.png"
    fi
    ;;
  test)
    configure_main
    cmake --build build -j "$(nproc)"
    ctest --test-dir build --output-on-failure -j "$(nproc)"
    ;;
  sanitize | gc-stress)
    # gc-stress adds a collection before every managed allocation: a value kept
    # where no managed-heap root covers it is then freed at its next use, which
    # the address sanitizer reports.
    dir=build-sanitize
    stress=()
    if [ "$command" = gc-stress ]; then
      dir=build-gc-stress
      stress=(-DVOXA_GC_STRESS=ON)
    fi
    build "$dir" -DCMAKE_BUILD_TYPE=Debug -DVOXA_SANITIZE=ON -DVOXA_BENCHMARKS=OFF -DVOXA_WERROR=ON "${stress[@]}"
    # Mesa's software driver leaks a little and is unloaded before the leak check,
    # so its frames cannot be named or suppressed: suites that open a GL context
    # or run the real program (names matching GL_SUITES) run with the leak check off.
    GL_SUITES='GL|Rendering|Headless|CommandLine|InputReplay|RealTimePacing|SecondRun|BitmapCycle|GpuObjectsWithoutAContext|Bundle|ExamplePictures|ProjectFiles|WithoutSoundOrDisplay|BreakoutExample|ES3'
    export UBSAN_OPTIONS=print_stacktrace=1
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
      ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" -E "$GL_SUITES"
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
      ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" -R "$GL_SUITES"
    ;;
  format | format-check)
    # Hand-laid tables carry clang-format off/on around them.
    mode=-i
    [ "$command" = format-check ] && mode="--dry-run -Werror"
    git ls-files '*.cpp' '*.h' | xargs clang-format $mode
    ;;
  tsan)
    build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOXA_TSAN=ON -DVOXA_BENCHMARKS=OFF -DVOXA_WERROR=ON
    # The suites that start threads: script threads, the task pool, downloads,
    # the heap's lock, platform threads and signals, the built-in font's cache,
    # per-vertex mesh scripts, implicit meshes.
    THREADED_SUITES='ScriptThreads|TasksTest|CommandsWeb|ManagedHeap|PlatformThreads|BuiltinFontTest|Builtins|MeshExpression|ImplicitMeshes|ExternalLibrary\.|Synth|SongTest'
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan_suppressions.txt" \
      ctest --test-dir build-tsan --output-on-failure -j "$(nproc)" -R "$THREADED_SUITES"
    ;;
  fuzz)
    bash tests/fuzz/run_fuzzer.sh build-fuzz "${2:-60}"
    ;;
  bench)
    build build-release -DCMAKE_BUILD_TYPE=Release -DVOXA_BENCHMARKS=ON
    ./build-release/bench/voxa_load_bench
    ./build-release/bench/voxa_audio_bench
    ;;
  web)
    build_web
    ;;
  web-test)
    build_web
    install_missing_packages
    configure_main
    cmake --build build -j "$(nproc)" --target voxa
    bash web/node_smoke_test.sh build/voxa build-web/voxa.js
    PACKAGES=("${BROWSER_TEST_PACKAGES[@]}")
    # npm drives the browser (web/package.json); some node packages bring their own.
    command -v npm >/dev/null || PACKAGES+=(npm)
    install_missing_packages
    npm ci --prefix web --no-audit --no-fund --loglevel=error
    node web/browser_test.js build/voxa build-web
    ;;
  *)
    echo "usage: $0 example|test|sanitize|gc-stress|tsan|format|format-check|fuzz [seconds]|bench|web|web-test" >&2
    exit 2
    ;;
esac
