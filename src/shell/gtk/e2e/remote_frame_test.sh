#!/usr/bin/env bash
# A page from outside our scheme, framed by the console, posts to the command address: every call is
# refused by the permission check and nothing changes. The outside page comes from a loopback HTTP
# server started here (its port read back); the program is the one CMake built.
# Usage: remote_frame_test.sh <lumenark> <page_server>
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../../.." && pwd)
program=$1
server=$2
work=$(mktemp -d)
trap 'kill "${server_pid:-}" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; echo "--- program output:"; grep -v -e '^ALSA lib' -e 'Jack' -e 'jack server' -e 'Cannot connect' "$work/out"; exit 1; }
line() { grep -m1 -o "CONSOLE LOG E2E $1 .*" "$work/out" | sed "s/^CONSOLE LOG E2E $1 //"; }

"$server" "$here/remote_frame.html" >"$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 1 600); do
  grep -q '^PORT ' "$work/server.out" && break
  sleep 0.05
done
port=$(awk '/^PORT /{print $2; exit}' "$work/server.out")
[[ -n "$port" ]] || fail "the page server did not start"
sed "s|@FRAME@|http://127.0.0.1:$port/frame.html|" "$here/remote_frame.js" >"$work/console.js"

HOME=$work XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config \
  LUMENARK_PAGE_SCRIPT="$work/console.js" timeout --kill-after=5 90 "$program" >"$work/out" 2>&1
status=$?
[[ $status -eq 0 ]] || fail "the program ended with status $status (an outside call may have ended it)"

frame=$(line frame)
[[ -n "$frame" && "$frame" != "null" ]] || fail "the outside page never reported"
echo "outside posts ended: $frame"
# Every post reached the program (an opaque answer) rather than failing in the engine.
[[ "$(jq '[.ended[], .unnamed[] | select(. != "opaque")] | length' <<<"$frame")" == 0 ]] \
  || fail "some posts did not reach the program: $frame"
for name in $(jq -r '.ended | keys[]' <<<"$frame"); do
  grep -qF "refused $name from http://127.0.0.1:$port/frame.html: Command $name not allowed by ACL" "$work/out" \
    || fail "no refusal logged for $name"
  # Asked to send no referrer, the engine may still name the frame; refused either way.
  [[ "$(grep -cE "refused ${name//|/\\|} from (http://[^ ]+|an unnamed frame): Command ${name//|/\\|} not allowed by ACL" "$work/out")" == 2 ]] \
    || fail "$name was not refused twice"
done
[[ "$(line cast)" == "null" ]] || fail "cast_status answered $(line cast): the outside page started the cast server"
[[ "$(line outputs)" == "[]" ]] || fail "open_outputs answered $(line outputs): the outside page opened an output"
[[ ! -e "$work/data/com.lumenark.app/decks" ]] || fail "the outside page stored a deck: $(ls -R "$work/data/com.lumenark.app/decks")"
echo "remote frame: passed"
