#!/bin/sh
# Builds the fuzzers with clang in BUILD_DIR and runs each in the order of the
# list below, for an equal share of SECONDS (default 60), over a fresh copy of its
# kept corpus. Exits non-zero when a fuzzer reports a crash, hang,
# leak or out-of-memory; the input that caused it is left in
# BUILD_DIR/fuzz_artifacts/.
# Usage: tests/fuzz/run_fuzzer.sh BUILD_DIR [SECONDS] [extra libFuzzer flags...]
set -eu
build=${1:?usage: run_fuzzer.sh BUILD_DIR [SECONDS] [libFuzzer flags...]}
seconds=${2:-60}
[ $# -ge 2 ] && shift 2 || shift $#
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVOXA_FUZZERS=ON -DVOXA_BENCHMARKS=OFF
fuzzers="reader_fuzzer:corpus code_fuzzer:code_corpus mesh_blob_fuzzer:mesh_corpus image_fuzzer:image_corpus audio_fuzzer:audio_corpus script_fuzzer:script_corpus scenario_fuzzer:scenario_corpus"
targets=""
count=0
for entry in $fuzzers; do
  targets="$targets ${entry%%:*}"
  count=$((count + 1))
done
# shellcheck disable=SC2086
cmake --build "$build" -j2 --target $targets

share=$((seconds / count))
[ "$share" -ge 1 ] || share=1
artifacts="$build/fuzz_artifacts"
mkdir -p "$artifacts"

# fuzz NAME CORPUS_DIR [flags...]
fuzz() {
  name=$1
  corpus=$2
  shift 2
  work="$build/${name}_corpus"
  rm -rf "$work"
  mkdir -p "$work"
  cp "$here/$corpus"/* "$work"/
  "$build/tests/fuzz/$name" -max_total_time="$share" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$artifacts/${name}-" "$@" "$work"
}

for entry in $fuzzers; do
  fuzz "${entry%%:*}" "${entry#*:}" "$@"
done
