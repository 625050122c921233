#!/usr/bin/env bash
# Script threads that sleep and downloads from a local server, in the browser
# runtime run in node and in the desktop runtime. Threads and downloads follow the
# real clock while frames follow the virtual one, so the projects quit by
# themselves once their work is done and the test compares the variables they
# set, not whole dumps; what only the browser makes certain is checked there.
# Prints one PASS or FAIL line per check.
#   web/threads_and_downloads_test.sh DESKTOP_VOXA BROWSER_VOXA_JS
set -uo pipefail
desktop=$(readlink -f "$1")
browser=$(readlink -f "$2")
here=$(dirname "$(readlink -f "$0")")
projects=$here/projects
work=$(mktemp -d)
server=""
stop_server() {
  [ -n "$server" ] || return 0
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  server=""
}
trap 'stop_server; rm -rf "$work"' EXIT

# The projects quit once done; the frame count and the time limit only bound a run that hangs.
options=(--headless -s --frames 20000 --step 0.016666)
time_limit=60
failed=0

run() {  # run desktop|browser PROJECT DUMP
  local log=${3%.json}.err
  if [ "$1" = desktop ]; then
    timeout "$time_limit" "$desktop" "${options[@]}" --dump-state "$3" "$2" 2>"$log"
  else
    timeout "$time_limit" node "$here/run_in_node.js" "$browser" "${options[@]}" --dump-state "$3" "$2" 2>"$log"
  fi
}

# The named variables of a state dump as name=value lines, in the order asked.
values() {  # values DUMP NAME...
  python3 - "$@" <<'EOF'
import json, sys
found = {}
def walk(node):
    if isinstance(node, dict):
        if node.get("class") == "TDefineVariable" and node.get("name") in sys.argv[2:]:
            found[node["name"]] = node["StringValue"] if node.get("VariableType") == 2 else node["IntValue"]
        for child in node.values():
            walk(child)
    elif isinstance(node, list):
        for child in node:
            walk(child)
with open(sys.argv[1]) as dump:
    walk(json.load(dump))
for name in sys.argv[2:]:
    print(f"{name}={found.get(name, '(missing)')}")
EOF
}

expect() {  # expect CHECK DUMP EXPECTED-LINES NAME...
  local check=$1 dump=$2 expected=$3 actual
  shift 3
  actual=$([ -s "$dump" ] && values "$dump" "$@")
  if [ "$actual" = "$expected" ]; then
    echo "PASS $check"
    return
  fi
  echo "FAIL $check"
  diff <(echo "$expected") <(echo "${actual:-(no state dump)}") | head -10
  [ -f "${dump%.json}.err" ] && head -5 "${dump%.json}.err"
  failed=$((failed + 1))
}

both() {  # both CHECK PROJECT EXPECTED-LINES NAME...: the same values in both runtimes
  local check=$1 project=$2 kind
  shift 2
  for kind in desktop browser; do
    run "$kind" "$project" "$work/$check.$kind.json"
    expect "$check ($kind)" "$work/$check.$kind.json" "$@"
  done
}

# Two threads from one component count and build strings across sleeps (the
# shared tallies through a library with its lock, so that the desktop's threads
# lose no update); a third sleeps for ever and must not keep the run from ending. A string a thread holds
# only in its own cells must outlive the collections of the frames it sleeps
# through, while the frames make garbage of their own.
threads=$projects/threads_that_sleep.json
both threads-that-sleep "$threads" $'steps=10\nfinished=2\nwords=abababababababababab' steps finished words
# On the page's one thread a sleep always gives the frames their turn: every step
# of a thread sees a frame of its own.
expect "threads-that-sleep: each step in a frame of its own (browser)" "$work/threads-that-sleep.browser.json" \
  'turnsSeen=10' turnsSeen

# Downloads from a local server: one started twice in a frame runs once, one is
# cut at 512 KiB, one to a closed port fails and still completes.
site=$work/site
mkdir -p "$site"
printf 'served by the local server' >"$site/small.txt"
python3 -c 'import sys; sys.stdout.write("abcdefghij" * 60000)' >"$site/big.txt"
python3 -u -m http.server --bind 127.0.0.1 --directory "$site" 0 >"$work/server.log" 2>&1 &
server=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^Serving HTTP on .* port \([0-9]*\) .*/\1/p' "$work/server.log")
  [ -n "$port" ] && break
  sleep 0.1
done
closed_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
if [ -z "$port" ]; then
  echo "FAIL downloads (the local server did not start)"
  head -5 "$work/server.log"
  failed=$((failed + 1))
else
  sed -e "s/SERVER_PORT/$port/g" -e "s/CLOSED_PORT/$closed_port/g" "$projects/downloads_files.json" \
    >"$work/downloads_files.json"
  both downloads "$work/downloads_files.json" \
    $'delivered=3\nsmallText=served by the local server\nbigLength=524288\nbigTail=cdefgh\nfailedLength=0' \
    delivered smallText bigLength bigTail failedLength
  # The fetch cannot end before the page's first turn, so its result is never
  # delivered in the frame of its start: the frame was not held for it.
  at=$(values "$work/downloads.browser.json" smallAtFrame 2>/dev/null | cut -d= -f2)
  if [[ "$at" =~ ^[0-9]+$ ]] && [ "$at" -ge 2 ]; then
    echo "PASS downloads: the frames run on while the fetch does (browser)"
  else
    echo "FAIL downloads: the frames run on while the fetch does (browser; result in frame ${at:-?})"
    failed=$((failed + 1))
  fi
fi
stop_server

[ $failed -eq 0 ]
