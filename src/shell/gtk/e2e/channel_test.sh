#!/usr/bin/env bash
# The command channel end to end: shell_e2e_host under a virtual display runs channel_test.js; a
# stand-in xdg-open records what the opener hands to the system.
# Usage: channel_test.sh <shell_e2e_host>
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
cat >"$work/bin/xdg-open" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$*" >>"$work/opened"
SCRIPT
chmod +x "$work/bin/xdg-open"

PATH="$work/bin:$PATH" LUMENARK_PROGRAM="$1" "$top/tests/e2e/run_page_script.sh" "$here/channel_test.js" 120 >"$work/out" 2>&1
status=$?
cat "$work/out"
grep -q 'DONE failures=0' "$work/out" || { echo "channel_test: the page script did not finish cleanly"; exit 1; }
[[ $status -eq 0 ]] || { echo "channel_test: exit status $status"; exit 1; }

# The opener started the handler for the listed addresses only, each as one argument. Each handler
# is a process of its own, so under load they may append in any order.
for _ in $(seq 1 300); do
  [[ -f "$work/opened" ]] && [[ $(wc -l <"$work/opened") -ge 3 ]] && break
  sleep 0.1
done
sleep 0.2  # time for a fourth, wrong, handler to show itself
expected=$'https://lumenark.app/ctrl\nhttps://lumenark.app/last\nhttps://lumenark.app/news'
if [[ "$(sort "$work/opened" 2>/dev/null)" != "$expected" ]]; then
  echo "channel_test: the opener opened:"; cat "$work/opened" 2>/dev/null
  exit 1
fi
echo "channel_test: passed"
