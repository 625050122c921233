#!/bin/sh
# Rebuilds corpus/ from seeds/*.json: each seed as built, plus truncated copies of
# two of them (a project cut short is the commonest damage in the field).
# Usage: make_corpus.sh PATH/TO/voxa
set -eu
voxa=${1:?usage: make_corpus.sh PATH/TO/voxa}
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$here/corpus"
mkdir -p "$here/corpus"
for seed in "$here"/seeds/*.json; do
  name=$(basename "$seed" .json)
  "$voxa" build "$seed" -o "$here/corpus/$name.dat"
done
head -c 100 "$here/corpus/content.dat" > "$here/corpus/content_cut_100.dat"
size=$(wc -c < "$here/corpus/scripts.dat")
head -c $((size - 30)) "$here/corpus/scripts.dat" > "$here/corpus/scripts_cut_tail.dat"
head -c 61 "$here/corpus/wide_list.dat" > "$here/corpus/wide_list_cut_61.dat"
