#!/bin/sh
# Builds the reader fuzzer with clang in BUILD_DIR and runs it for SECONDS
# (default 60) over a fresh copy of the kept corpus. Exits non-zero when the
# fuzzer reports a crash, hang, leak or out-of-memory; the input that caused it
# is left in BUILD_DIR/fuzz_artifacts/.
# Usage: tests/fuzz/run_fuzzer.sh BUILD_DIR [SECONDS] [extra libFuzzer flags...]
set -eu
build=${1:?usage: run_fuzzer.sh BUILD_DIR [SECONDS] [libFuzzer flags...]}
seconds=${2:-60}
[ $# -ge 2 ] && shift 2 || shift $#
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVOXA_FUZZERS=ON -DVOXA_BENCHMARKS=OFF
cmake --build "$build" -j2 --target reader_fuzzer

work="$build/fuzz_corpus"
artifacts="$build/fuzz_artifacts"
rm -rf "$work"
mkdir -p "$work" "$artifacts"
cp "$here"/corpus/* "$work"/

"$build/tests/fuzz/reader_fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$@" "$work"
