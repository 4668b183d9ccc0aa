#!/usr/bin/env bash
# A viewer floods the service with state updates (64 KiB and 256 bytes) for 6 s while the phone sends two remote
# commands and the console's page keeps a 250 ms timer: the console stays responsive, still gets the
# last update and both commands, and its log stays bounded.
# Usage: cast_flood_test.sh <cast_flood_driver> <lumenark>
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
driver=$1
export LUMENARK_PROGRAM=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export LUMENARK_CAST_ROUTE_PROBE=127.0.0.1
"$top/tests/e2e/run_page_script.sh" "$here/cast_flood_console.js" 150 >"$work/program.log" 2>&1 &
program=$!
port=
for _ in $(seq 1 900); do
  port=$(sed -n 's/.*E2E FLOOD PORT \([0-9]*\).*/\1/p' "$work/program.log" | sed -n 1p)
  [[ -n "$port" ]] && break
  kill -0 "$program" 2>/dev/null || break
  sleep 0.1
done
if [[ -z "$port" ]]; then
  echo "the console never started the service" >&2
  grep -v mesa_shader "$work/program.log" | tail -20 >&2
  exit 1
fi
"$driver" "$port" 6 65536 4321
driver_status=$?
wait "$program"
program_status=$?
grep 'E2E' "$work/program.log"
grep -m1 'come faster than its page' "$work/program.log"
if [[ $driver_status -ne 0 || $program_status -ne 0 ]]; then
  echo "driver: $driver_status, program: $program_status" >&2
  grep -v mesa_shader "$work/program.log" | tail -20 >&2
  exit 1
fi
