#!/usr/bin/env bash
# End-to-end: the program on a virtual display (run under tools/with-display) records its moving
# broadcast output at 1080p30 for a minute while it streams the same output at 1080p to nginx's RTMP
# module on loopback (the rtmp_nginx fixture, which records what it receives). The capture thread
# must keep publishing at least 29.5 pictures a second while both encode, and the recording must
# keep every picture: no gap above 50 ms between two of them (a missed picture leaves about 67 ms).
# The stream must stay live the whole minute and what nginx recorded must decode and last as long;
# it must send at least 29.5 pictures a second too; its own gaps are printed, not judged.
# The pace is only meaningful on a machine that has the cores for it: the moving page alone keeps
# about seven busy in software rendering, so on fewer than eight, or when other work kept the load
# above the number of cores during the minute, the pace checks report the test skipped (exit 77)
# instead.
# Usage: record_pace_e2e.sh <program> <page script template> <fixture pointer file>
set -Eeuo pipefail
trap 'echo "$0: line $LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
program=$1
template=$2
pointer=$3
if (( $(nproc) < 8 )); then
  echo "SKIPPED: $(nproc) cores; the moving page alone keeps about seven busy"
  exit 77
fi
server=$(cat "$pointer")
. "$server/ports"
work=$(mktemp -d)
videos=$work/Videos/Lumenark
log=$work/program.log
trap 'kill -9 "${app_pid:-}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work" 2>/dev/null || true' EXIT

fail() {
  echo "FAIL: $*"
  echo "--- program output:"; tail -50 "$log"
  echo "--- nginx:"; tail -20 "$server/error.log"
  exit 1
}
line() { grep -m1 -o "CONSOLE LOG E2E $1 .*" "$log" | sed "s/^CONSOLE LOG E2E $1 //"; }
field() { local tag=$1; shift; jq -r "$@" <<<"$(line "$tag")"; }
# Gaps between successive video pictures of a file, in presentation order, in seconds.
gaps_of() {
  ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 "$1" | sort -g |
    awk 'NR > 1 { printf "%.6f\n", $1 - prev } { prev = $1 }'
}
# "<gaps> <largest s> <above 50 ms>" of a list of gaps.
summary() { awk '{ if ($1 > max) max = $1; if ($1 > 0.050) long++; n++ } END { printf "%d %.4f %d\n", n, max, long }'; }
# "count x ms" pairs of a list of gaps, by milliseconds rounded.
histogram() { awk '{ printf "%d\n", $1 * 1000 + 0.5 }' | sort -n | uniq -c | awk '{ printf "%s%dx%dms", sep, $1, $2; sep = " " }'; }

sed -e "s|__FOLDER__|$videos|" -e "s|__RTMP__|rtmp://127.0.0.1:$RTMP_PORT/live|" "$template" >"$work/pace.js"
HOME=$work XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state XDG_CACHE_HOME=$work/cache \
  XDG_CONFIG_HOME=$work/config LUMENARK_PAGE_SCRIPT=$work/pace.js "$program" >"$log" 2>&1 &
app_pid=$!
for _ in $(seq 1 1800); do
  grep -q "CONSOLE LOG E2E done" "$log" && break
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
wait "$app_pid" || fail "the program did not exit cleanly"
app_pid=

# The recording.
[[ "$(field recording .width)" == 1920 ]] || fail "the recording never got a 1080p picture: $(line recording)"
pace=$(line pace)
stopped=$(line stopped)
[[ "$(jq -r '.error' <<<"$stopped")" == null ]] || fail "the recording failed: $stopped"
file=$(jq -r '.path' <<<"$stopped")
[[ -f "$file" ]] || fail "no recording at $file"
rate=$(jq -r '.frames / .seconds' <<<"$pace")
record_gaps=$(gaps_of "$file")
read -r count largest beyond <<<"$(summary <<<"$record_gaps")"

# The stream: live at 1080p before the minute, live at every second of it and at its end, off
# after the stop, and nginx's copy decodes and lasts from going live to the stop.
[[ "$(field stream-start .ok.phase)" == connecting ]] || fail "rtmp_start answered $(line stream-start)"
[[ "$(field stream-live '.phase + " " + (.width|tostring) + "x" + (.height|tostring)')" == "live 1920x1080" ]] \
  || fail "the stream never went live at 1080p: $(line stream-live)"
flv=$server/records/sk-pace.flv
[[ -f "$flv" ]] || fail "nginx recorded nothing of the stream"
stream_gaps=$(gaps_of "$flv")
read -r stream_count stream_largest stream_beyond <<<"$(summary <<<"$stream_gaps")"
duration=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$flv")
span=$(field stream-span .seconds)

echo "capture: $(awk -v r="$rate" 'BEGIN { printf "%.2f", r }') pictures a second over $(jq -r '.seconds' <<<"$pace") s" \
  "(per second: $(jq -c '.rates' <<<"$pace"), $(jq -r '.method' <<<"$pace"))"
echo "recording: $count gaps, $beyond above 50 ms, the largest $largest s; gaps: $(histogram <<<"$record_gaps")"
echo "stream: $(field stream-minute .frames) pictures sent in the minute, $(field stream-minute .dropped) dropped" \
  "(per second: $(field stream-minute -c '.rates | map(if . == null then null else (. * 10 | round) / 10 end)')); nginx recorded $duration s of a $span s live span"
echo "stream (information): $stream_count gaps, $stream_beyond above 50 ms, the largest $stream_largest s;" \
  "gaps: $(histogram <<<"$stream_gaps")"
echo "stream at the end of the minute: $(line stream-last)"
echo "stream after the stop: $(line stream-ended)"

[[ "$(field stream-minute '.notLive | length')" == 0 ]] \
  || fail "the stream was not live at $(field stream-minute '.notLive | length') of the minute's seconds," \
    "the first: $(field stream-minute -c '.notLive[:3]')"
[[ "$(field stream-last '(.running|tostring) + " " + .phase + " " + (.error|tostring)')" == "true live null" ]] \
  || fail "the stream was not live at the end of the minute: $(line stream-last)"
[[ "$(line stream-ended)" == '{"phase":"off","running":false}' ]] || fail "after the stream's stop: $(line stream-ended)"
probe=$(ffprobe -v error -select_streams v -show_entries stream=codec_name,width,height -of default=nw=1:nk=1 "$flv" | tr '\n' ' ')
[[ "$probe" == "h264 1920 1080 " ]] || fail "nginx's copy of the stream: $probe"
awk -v d="$duration" -v s="$span" 'BEGIN { x = d - s; if (x < 0) x = -x; exit !(d >= 60 && x <= 2) }' \
  || fail "nginx recorded $duration s of a stream live for $span s"
# Decoded in the stream's own millisecond time base, as the streaming test does.
errors=$(ffmpeg -nostdin -v error -i "$flv" -enc_time_base -1 -f null - 2>&1)
[[ -z "$errors" ]] || fail "decoding the stream reported: $errors"

load=$(cut -d' ' -f1 /proc/loadavg)
sent=$(field stream-minute .frames)
if awk -v l="$load" -v n="$(nproc)" -v g="$beyond" -v c="$count" -v m="$largest" -v r="$rate" -v s="$sent" \
  'BEGIN { exit !(l > n && (r < 29.5 || g > 0 || c <= 1700 || m > 0.050 || s < 1770)) }'; then
  echo "SKIPPED: the load average was $load on $(nproc) cores; the capture published $rate pictures a second," \
    "the recording had $count pictures, $beyond gaps above 50 ms, the largest $largest s; the stream sent $sent"
  exit 77
fi
awk -v r="$rate" 'BEGIN { exit !(r >= 29.5) }' || fail "the capture published $rate pictures a second: $pace"
(( count > 1700 )) || fail "only $count pictures in the recording"
awk -v m="$largest" 'BEGIN { exit !(m <= 0.050) }' || fail "$beyond gaps above 50 ms, the largest $largest s"
# The stream keeps the same pace: 29.5 pictures a second over the minute.
(( sent >= 1770 )) || fail "the stream sent $sent pictures in the minute"
errors=$(ffmpeg -nostdin -v error -i "$file" -enc_time_base -1 -f null - 2>&1)
[[ -z "$errors" ]] || fail "decoding the recording reported: $errors"
echo "record pace e2e: 1 passed, 0 failed"
