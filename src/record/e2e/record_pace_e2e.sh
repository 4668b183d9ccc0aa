#!/usr/bin/env bash
# End-to-end: the program on a virtual display (run under tools/with-display) records its moving
# broadcast output at 1080p30 for a minute. The capture thread must keep publishing at least 29.5
# pictures a second while the recorder encodes, and the recording must keep every picture: no gap
# above 50 ms between two of them (a missed picture leaves about 67 ms).
# The pace is only meaningful on a machine that has the cores for it: when other work kept the load
# above the number of cores during the minute, the test reports itself skipped (exit 77) instead.
# Usage: record_pace_e2e.sh <program> <page script template>
set -euo pipefail
program=$1
template=$2
work=$(mktemp -d)
videos=$work/Videos/Lumenark
log=$work/program.log
trap 'kill -9 "${app_pid:-}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work" 2>/dev/null || true' EXIT

fail() { echo "FAIL: $*"; echo "--- program output:"; tail -50 "$log"; exit 1; }
line() { grep -m1 -o "CONSOLE LOG E2E $1 .*" "$log" | sed "s/^CONSOLE LOG E2E $1 //"; }

sed -e "s|__FOLDER__|$videos|" "$template" >"$work/pace.js"
HOME=$work XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state XDG_CACHE_HOME=$work/cache \
  XDG_CONFIG_HOME=$work/config LUMENARK_PAGE_SCRIPT=$work/pace.js "$program" >"$log" 2>&1 &
app_pid=$!
for _ in $(seq 1 1200); do
  grep -q "CONSOLE LOG E2E done" "$log" && break
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
wait "$app_pid" || fail "the program did not exit cleanly"
app_pid=
[[ "$(line recording | jq -r '.width')" == 1920 ]] || fail "the recording never got a 1080p picture: $(line recording)"
pace=$(line pace)
stopped=$(line stopped)
[[ "$(jq -r '.error' <<<"$stopped")" == null ]] || fail "the recording failed: $stopped"
file=$(jq -r '.path' <<<"$stopped")
[[ -f "$file" ]] || fail "no recording at $file"

rate=$(jq -r '.frames / .seconds' <<<"$pace")

# Gaps between successive pictures of the recording, in presentation order.
gaps=$(ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 "$file" | sort -g |
  awk 'NR > 1 { g = $1 - prev; if (g > max) max = g; if (g > 0.050) long++; n++ } { prev = $1 }
       END { printf "%d %.4f %d\n", n, max, long }')
read -r count largest beyond <<<"$gaps"
ticks=$(awk -v n="$count" 'BEGIN { print int(n) }')
echo "gaps (count, ms): $(ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 "$file" | sort -g |
  awk 'NR > 1 { printf "%d\n", ($1 - prev) * 1000 + 0.5 } { prev = $1 }' | sort -n | uniq -c | tr -s ' \n' ' ')"
load=$(cut -d' ' -f1 /proc/loadavg)
if awk -v l="$load" -v n="$(nproc)" -v g="$beyond" -v c="$count" -v m="$largest" -v r="$rate" \
  'BEGIN { exit !(l > n && (r < 29.5 || g > 0 || c <= 1700 || m > 0.050)) }'; then
  echo "SKIPPED: the load average was $load on $(nproc) cores; the capture published $rate pictures a second," \
    "the recording had $count pictures, $beyond gaps above 50 ms, the largest $largest s"
  exit 77
fi
awk -v r="$rate" 'BEGIN { exit !(r >= 29.5) }' || fail "the capture published $rate pictures a second: $pace"
(( ticks > 1700 )) || fail "only $count pictures in the recording"
awk -v m="$largest" 'BEGIN { exit !(m <= 0.050) }' || fail "$beyond gaps above 50 ms, the largest $largest s ($gaps)"
errors=$(ffmpeg -nostdin -v error -i "$file" -enc_time_base -1 -f null - 2>&1)
[[ -z "$errors" ]] || fail "decoding reported: $errors"
echo "capture: $rate pictures a second ($(jq -c '.rates' <<<"$pace")); recording: $count gaps, largest $largest s, $beyond above 50 ms"
echo "record pace e2e: 1 passed, 0 failed"
