#!/bin/sh
# Builds the fuzzers with clang in BUILD_DIR and runs each, the project reader
# first, then the code fuzzer and the script compiler's, for a third of SECONDS (default 60) over a fresh
# copy of its kept corpus. Exits non-zero when a fuzzer reports a crash, hang,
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
cmake --build "$build" -j2 --target reader_fuzzer code_fuzzer script_fuzzer

share=$((seconds / 3))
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

fuzz reader_fuzzer corpus "$@"
fuzz code_fuzzer code_corpus "$@"
fuzz script_fuzzer script_corpus "$@"
