#!/usr/bin/env bash
# The browser runtime, run in node, against the desktop runtime: each example
# project, built to its binary form by the desktop tool, runs the same frames on
# the same virtual clock in both, headless, and the two state dumps must be equal.
# One example also goes to the browser runtime in its text form, and projects that
# use what the browser lacks must end with a message naming it. Script threads and
# downloads are checked by web/threads_and_downloads_test.sh.
#   web/node_smoke_test.sh DESKTOP_VOXA BROWSER_VOXA_JS [FRAMES]
set -uo pipefail
desktop=$(readlink -f "$1")
browser=$(readlink -f "$2")
frames=${3:-60}
here=$(dirname "$(readlink -f "$0")")
examples=$here/../examples
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# In node nothing is drawn, so state that render commands set while drawing stays
# as loaded; these examples keep some (text cursors, tile positions, a render
# target's texture). web/browser_test.js plays them in Chromium, where they draw.
SET_WHILE_DRAWING=(breakout hello mesh_garden reflex scripted_shapes title_screen)
options=(--headless -s --frames "$frames" --step 0.016666)

passed=0
failed=0
skipped=0

# No window opens in node, so the application's window id stays 0.
comparable() { grep -v '^  "WindowHandle": ' "$1"; }

check() {  # check NAME PROJECT
  local name=$1 project=$2 status
  "$desktop" "${options[@]}" --dump-state "$work/$name.desktop.json" "$project" 2>"$work/$name.desktop.err"
  node "$here/run_in_node.js" "$browser" "${options[@]}" --dump-state "$work/$name.browser.json" "$project" \
    2>"$work/$name.browser.err"
  status=$?
  if [ $status -eq 0 ] && cmp -s <(comparable "$work/$name.desktop.json") <(comparable "$work/$name.browser.json"); then
    echo "PASS $name"
    passed=$((passed + 1))
    return
  fi
  echo "FAIL $name (the browser runtime's status: $status)"
  head -5 "$work/$name.browser.err"
  [ -f "$work/$name.browser.json" ] &&
    diff <(comparable "$work/$name.desktop.json") <(comparable "$work/$name.browser.json") | head -20
  failed=$((failed + 1))
}

for source in "$examples"/*.json; do
  name=$(basename "$source" .json)
  if [[ " ${SET_WHILE_DRAWING[*]} " == *" $name "* ]]; then
    echo "SKIP $name (state set while drawing)"
    skipped=$((skipped + 1))
    continue
  fi
  "$desktop" build "$source" -o "$work/$name.dat" >/dev/null
  check "$name" "$work/$name.dat"
done
check rock_dodge-text "$examples/rock_dodge.json"
# A script thread runs as a fiber between frames; this one ends without sleeping.
check starts_a_script_thread "$here/../tests/web/starts_a_script_thread.json"

# What the browser lacks ends the run with a message that says so.
refuses() {  # refuses PROJECT MESSAGE
  local name status
  name=$(basename "$1" .json)
  node "$here/run_in_node.js" "$browser" "${options[@]}" "$1" 2>"$work/$name.browser.err"
  status=$?
  if [ $status -eq 1 ] && grep -qF "VOXA Error: $2" "$work/$name.browser.err"; then
    echo "PASS $name"
    passed=$((passed + 1))
  else
    echo "FAIL $name (status $status; expected 1 and \"$2\")"
    head -5 "$work/$name.browser.err"
    failed=$((failed + 1))
  fi
}
refuses "$here/../tests/web/calls_a_library.json" \
  'The library "libm.so.6" cannot be loaded: external libraries are not available in the browser'

# Threads that sleep and downloads: the state each project reaches in both runtimes.
while IFS= read -r line; do
  echo "$line"
  case $line in
    PASS*) passed=$((passed + 1)) ;;
    FAIL*) failed=$((failed + 1)) ;;
  esac
done < <(bash "$here/threads_and_downloads_test.sh" "$desktop" "$browser")

echo "$passed passed, $failed failed, $skipped skipped"
[ $failed -eq 0 ]
