#!/usr/bin/env bash
# The console and the viewer page together: the program's console (driven by a page script) starts
# Wireless Cast and sets the PIN; cast.html in headless Chromium, with the companion app's user agent,
# shows the live state and sends a remote command that reaches the console.
# Usage: cast_pages_test.sh <cast_page_driver> <lumenark>
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
driver=$1
export LUMENARK_PROGRAM=$2
chromium=$(command -v chromium || true)
if [[ -z "$chromium" ]]; then
  echo "chromium is not installed (tools/setup installs it)" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export LUMENARK_CAST_ROUTE_PROBE=127.0.0.1
"$top/tests/e2e/run_page_script.sh" "$here/cast_console_script.js" 150 >"$work/program.log" 2>&1 &
program=$!
port=
for _ in $(seq 1 900); do
  port=$(sed -n 's/.*E2E CAST PORT \([0-9]*\).*/\1/p' "$work/program.log" | sed -n 1p)
  [[ -n "$port" ]] && curl -s -o /dev/null "http://127.0.0.1:$port/api/health" && break
  kill -0 "$program" 2>/dev/null || break
  sleep 0.1
done
if [[ -z "$port" ]]; then
  echo "the console never started the service" >&2
  grep -v mesa_shader "$work/program.log" | tail -20 >&2
  exit 1
fi

"$chromium" --headless=new --no-sandbox --disable-gpu --no-first-run --user-data-dir="$work/profile" \
  --remote-debugging-port=9333 --remote-allow-origins='*' \
  --user-agent="Mozilla/5.0 LumenarkConnect/1.0 (cast e2e)" "http://127.0.0.1:$port/" >"$work/browser.log" 2>&1 &
browser=$!
"$driver" 9333 58 "$port"
driver_status=$?
wait "$program"
program_status=$?
kill "$browser" 2>/dev/null
wait "$browser" 2>/dev/null

grep 'E2E' "$work/program.log"
if [[ $driver_status -ne 0 || $program_status -ne 0 ]]; then
  echo "driver: $driver_status, program: $program_status" >&2
  grep -v mesa_shader "$work/program.log" | tail -20 >&2
  exit 1
fi
