#!/usr/bin/env bash
# End-to-end: the program on a virtual display (run under tools/with-display) streams its broadcast
# output with a pushed tone to nginx's RTMP module (the rtmp_nginx fixture, nginx_fixture.sh), which
# records what it receives; ffprobe reads the recordings back. Also: a closed port, a key another
# publisher holds, RTMPS through nginx's TLS front with the fixture's test authority, and a server
# stopped and started again mid-stream.
# Usage: rtmp_e2e.sh <program> <page script template> <nginx_fixture.sh> <fixture pointer file>
set -Eeuo pipefail
trap 'echo "$0: line $LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
program=$1
template=$2
fixture=$3
pointer=$4
server=$(cat "$pointer")
. "$server/ports"
work=$(mktemp -d)
log=$work/program.log
trap 'kill -9 "${app_pid:-}" "${holder_pid:-}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

fail() { echo "FAIL: $*"; echo "--- program output:"; cat "$log"; echo "--- nginx:"; tail -20 "$server/error.log"; exit 1; }
line() { grep -m1 -o "CONSOLE LOG E2E $1 .*" "$log" | sed "s/^CONSOLE LOG E2E $1 //"; }
wait_line() {  # wait_line <tag> <seconds>
  for _ in $(seq 1 $(($2 * 10))); do
    grep -q "CONSOLE LOG E2E $1 " "$log" && return 0
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended before '$1'"
    sleep 0.1
  done
  fail "the page never reached '$1'"
}
field() { jq -r "$2" <<<"$(line "$1")"; }
within() { awk -v d="$1" -v t="$2" -v tol="$3" 'BEGIN { x = d - t; if (x < 0) x = -x; exit !(x <= tol) }'; }

# A port nothing listens on.
closed_port=
for _ in $(seq 1 50); do
  candidate=$((20000 + RANDOM % 40000))
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then closed_port=$candidate; break; fi
done
[[ -n "$closed_port" ]] || fail "found no closed port"
# Another publisher holds the key "sk-held" for the whole run.
ffmpeg -nostdin -v error -re -f lavfi -i testsrc=size=320x240:rate=15 -c:v libx264 -preset ultrafast -g 15 \
  -f flv "rtmp://127.0.0.1:$RTMP_PORT/live/sk-held" >"$work/holder.log" 2>&1 &
holder_pid=$!

sed -e "s|__RTMP__|rtmp://127.0.0.1:$RTMP_PORT/live|" -e "s|__CLOSED__|rtmp://127.0.0.1:$closed_port/live|" \
  -e "s|__TLS_NAME__|rtmps://localhost:$TLS_PORT/live|" -e "s|__TLS_ADDRESS__|rtmps://127.0.0.1:$TLS_PORT/live|" \
  "$template" >"$work/page.js"
HOME=$work XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state XDG_CACHE_HOME=$work/cache \
  XDG_CONFIG_HOME=$work/config LUMENARK_PAGE_SCRIPT=$work/page.js SSL_CERT_FILE=$server/ca.pem \
  "$program" >"$log" 2>&1 &
app_pid=$!

# The server goes away while the last stream is live, and comes back once the program reconnects.
wait_line live-b 200
sleep 3
bash "$fixture" stop "$pointer"
wait_line reconnecting 60
sleep 1
bash "$fixture" restart "$pointer"
wait_line done 120
wait "$app_pid" || fail "the program did not exit cleanly"
app_pid=

# 1. Thirty seconds at 3000 kb/s.
[[ "$(field start-a .phase)" == connecting ]] || fail "rtmp_start answered $(line start-a)"
[[ "$(field live-a .phase)" == live ]] || fail "the stream never went live: $(line live-a)"
[[ "$(field measured-a '.phase + " " + (.width|tostring) + "x" + (.height|tostring)')" == "live 1280x720" ]] \
  || fail "while live: $(line measured-a)"
awk -v f="$(field measured-a .fps)" -v k="$(field measured-a .kbps)" 'BEGIN { exit !(f >= 5 && f <= 31 && k > 300) }' \
  || fail "measures while live: $(line measured-a)"
[[ "$(line ended-a)" == '{"phase":"off","running":false}' ]] || fail "after the stop: $(line ended-a)"
file=$server/records/sk-alpha.flv
[[ -f "$file" ]] || fail "nginx recorded nothing for the first stream"
probe() { ffprobe -v error -select_streams "$2" -show_entries "stream=$3" -of default=nw=1:nk=1 "$1" | tr '\n' ' '; }
[[ "$(probe "$file" v codec_name,width,height)" == "h264 1280 720 " ]] || fail "video: $(probe "$file" v codec_name,width,height)"
[[ "$(probe "$file" a codec_name,sample_rate,channels)" == "aac 48000 2 " ]] || fail "sound: $(probe "$file" a codec_name,sample_rate,channels)"
duration=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$file")
within "$duration" 30.3 1.5 || fail "the stream lasts $duration s"
volume=$(ffmpeg -nostdin -i "$file" -map 0:a -af volumedetect -f null - 2>&1 | sed -n 's/.*mean_volume: \(-*[0-9.]*\) dB/\1/p')
awk -v v="$volume" 'BEGIN { exit !(v > -30) }' || fail "the sound is silent (mean volume $volume dB)"
# Decoded in the stream's own millisecond time base: pictures of a late pass and the next come
# closer than 1/30 s apart, which ffmpeg's guessed rate would put on one output slot.
errors=$(ffmpeg -nostdin -v error -i "$file" -enc_time_base -1 -f null - 2>&1)
[[ -z "$errors" ]] || fail "decoding the stream reported: $errors"

# 2. The closed port.
[[ "$(field closed .phase)" == failed ]] || fail "closed port: $(line closed)"
[[ "$(field closed .error)" == "Could not reach 127.0.0.1:$closed_port: Connection refused" ]] || fail "closed port: $(line closed)"
[[ "$(line closed-later)" == "$(line closed)" ]] || fail "the closed port was tried again: $(line closed-later)"

# 3. The taken key: nginx refuses with its code, and the program does not try again.
[[ "$(field taken .phase)" == failed ]] || fail "taken key: $(line taken)"
[[ "$(field taken .error)" == "The server refused to publish: NetStream.Publish.BadName" ]] || fail "taken key: $(line taken)"
[[ "$(line taken-later)" == "$(line taken)" ]] || fail "the taken key was tried again: $(line taken-later)"

# 4. RTMPS.
[[ "$(field tls-live .phase)" == live ]] || fail "RTMPS by name: $(line tls-live)"
[[ -s "$server/records/sk-echo.flv" ]] || fail "nginx recorded nothing through the TLS front"
[[ "$(probe "$server/records/sk-echo.flv" v codec_name)" == "h264 " ]] || fail "RTMPS video: $(probe "$server/records/sk-echo.flv" v codec_name)"
[[ "$(field tls-address .phase)" == failed ]] || fail "RTMPS by address: $(line tls-address)"
[[ "$(field tls-address .error)" == *"certificate"* ]] || fail "RTMPS by address: $(line tls-address)"
[[ ! -e "$server/records/sk-foxtrot.flv" ]] || fail "a stream went through a certificate for another name"

# 5. 3001 kb/s, the server stopped and started again.
[[ "$(field live-b '.phase + " " + (.width|tostring) + "x" + (.height|tostring)')" == "live 1920x1080" ]] \
  || fail "3001 kb/s: $(line live-b)"
[[ "$(field reconnecting .phase)" == reconnecting ]] || fail "after nginx -s stop: $(line reconnecting)"
[[ "$(field reconnecting .attempt)" -ge 1 ]] || fail "after nginx -s stop: $(line reconnecting)"
[[ "$(field live-again .phase)" == live ]] || fail "after the restart: $(line live-again)"
(( $(field live-again .frames) > $(field live-b .frames) )) || fail "frames did not keep counting"
[[ "$(probe "$server/records/sk-bravo.flv" v codec_name,width,height)" == "h264 1920 1080 " ]] \
  || fail "3001 kb/s video: $(probe "$server/records/sk-bravo.flv" v codec_name,width,height)"
[[ "$(line ended-b)" == '{"phase":"off","running":false}' ]] || fail "after the last stop: $(line ended-b)"

# The stream keys never reach the program's output or its log.
if grep -q "sk-" "$log"; then fail "a stream key was printed"; fi
echo "streamed: $duration s at 1280x720 (mean volume $volume dB); reconnected after attempt $(field reconnecting .attempt)"
echo "rtmp e2e: 1 passed, 0 failed"
