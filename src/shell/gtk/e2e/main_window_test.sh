#!/usr/bin/env bash
# The main window as the window manager sees it: after start exactly one window, "main", with its
# title, inner size and minimum size; its picture shows the console; closing it ends the program
# with status 0. Run under tools/with-display.
# Usage: main_window_test.sh <program> <x11_probe>
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
probe=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$work/cache"
export LUMENARK_PAGE_SCRIPT="$here/main_window_ready.js"
failed=0
fail() { echo "FAIL $*"; failed=1; }

"$program" >"$work/out" 2>&1 &
pid=$!
for _ in $(seq 1 600); do
  grep -q 'CONSOLE ' "$work/out" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
grep -q 'CONSOLE SHOWN' "$work/out" || fail "the console did not show: $(cat "$work/out")"

# The page has drawn; the window manager and the compositor may still be catching up, so look again
# until the picture settles (or give up after a while).
for _ in $(seq 1 150); do
  mapfile -t windows < <("$probe" windows)
  IFS=$'\t' read -r id size min_size title <<<"${windows[0]:-}"
  shot=""
  [[ -n "${id:-}" ]] && shot=$("$probe" shot "$id" "$work/main.ppm")
  colour=${shot%% *}
  share=${shot##* }
  if [[ ${#windows[@]} -eq 1 && ( "$colour" == "#1c284e" || "$colour" == "#24335f" ) ]] &&
     awk -v s="$share" 'BEGIN { exit !(s >= 0.3) }'; then
    break
  fi
  sleep 0.2
done
printf 'window: %s\n' "${windows[@]}"
echo "picture: $shot"
[[ ${#windows[@]} -eq 1 ]] || fail "expected exactly one window, found ${#windows[@]}"
[[ "$title" == "Lumenark - Wayfarer's Edition" ]] || fail "title is '$title'"
[[ "$size" == "1360x860" ]] || fail "inner size is $size"
[[ "$min_size" == "960x640" ]] || fail "minimum size is $min_size"
# The console's background colour fills most of the window's picture.
[[ "$colour" == "#1c284e" || "$colour" == "#24335f" ]] || fail "most common colour is $colour"
awk -v s="$share" 'BEGIN { exit !(s >= 0.3) }' || fail "the console colour covers only $share"
[[ -n "${LUMENARK_SCREENSHOT:-}" ]] && cp "$work/main.ppm" "$LUMENARK_SCREENSHOT"

"$probe" close "$id"
wait "$pid"
status=$?
[[ $status -eq 0 ]] || fail "the program ended with status $status after its window closed"
# The shell notes each Exit it delivers; the stand-in host also prints the one it received.
exits=$(grep -c '\[shell\]\[DEBUG\] delivering Exit with code 0$' "$work/out" || true)
[[ $exits -eq 1 ]] || fail "Exit was delivered $exits times"
if [[ "$(basename "$program")" == shell_e2e_host ]]; then
  received=$(grep -c '^exit event 0$' "$work/out" || true)
  [[ $received -eq 1 ]] || fail "the host received Exit $received times"
fi
# No sound card and no JACK server here: the sound libraries' probing stays off the terminal.
noise=$(grep -m3 -E -e '^ALSA lib' -e 'jack server' -e '^Cannot connect to server' -e 'JackShm' "$work/out")
[[ -z "$noise" ]] || fail "the sound libraries printed on the terminal: $noise"
[[ $failed -eq 0 ]] && echo "main_window_test: passed"
exit $failed
