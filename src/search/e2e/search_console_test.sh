#!/usr/bin/env bash
# The library commands in the real program, on a virtual display, over a fixture library installed
# in a resource folder of its own.
# Usage: search_console_test.sh <write_library_fixture> <lumenark>
set -Eeuo pipefail
trap 'echo "$0: line $LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$1" "$work/resources"
status=0
LUMENARK_RESOURCE_DIR="$work/resources" LUMENARK_PROGRAM="$2" \
  "$top/tests/e2e/run_page_script.sh" "$here/search_console.js" 120 > "$work/out" 2>&1 || status=$?
grep -E 'CONSOLE LOG (PASS|FAIL) ' "$work/out" || true
if [[ $status -ne 0 ]]; then
  echo "the program ended with status $status:"
  tail -30 "$work/out"
  exit 1
fi
