#!/usr/bin/env bash
# Runs the program on a fresh virtual display (tools/with-display) with a page script: the shell runs
# the script in window main once its page has loaded, after the page scripts; the script may use
# `await` and ends the program with `await window.lumenark.process.exit(code)`.
# Usage: tests/e2e/run_page_script.sh <script.js> [timeout-seconds, default 60]
# Prints the program's standard output (page console lines included, one per message) and exits with
# the program's status (124 when the timeout ended it). The program is $LUMENARK_PROGRAM: the one CMake
# built (CTest passes its target path), so any build folder works. HOME and the XDG folders point
# into a fresh temporary folder, removed after.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
if [[ $# -lt 1 || ! -f "$1" ]]; then
  echo "usage: $0 <script.js> [timeout-seconds]" >&2
  exit 2
fi
script=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
seconds=${2:-60}
program=${LUMENARK_PROGRAM:-}
if [[ -z "$program" || ! -x "$program" ]]; then
  echo "$0: set LUMENARK_PROGRAM to the lumenark that CMake built (got '${program}')" >&2
  exit 2
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
timeout --kill-after=5 "$seconds" "$top/tools/with-display" \
  env HOME="$home" XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" XDG_CACHE_HOME="$home/cache" \
  XDG_CONFIG_HOME="$home/config" LUMENARK_PAGE_SCRIPT="$script" "$program"
