#!/usr/bin/env bash
# The console's program-sound block on the real program: the page script picks PulseAudio's device,
# starts the monitor and pushes the test tone (amplitude 0.5) at volume 0.5, while parec records the
# null sink; the recording must hold a 1 kHz tone peaking near 0.25.
# Usage: console_tone_test.sh <fixture folder> <lumenark>
set -Eeuo pipefail
trap 'echo "$0: line $LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
dir=$1
export LUMENARK_PROGRAM=$2
export XDG_RUNTIME_DIR="$dir/runtime" PULSE_RUNTIME_PATH="$dir/runtime/pulse"
export PULSE_CLIENTCONFIG="$dir/client.conf" PULSE_SERVER="unix:$dir/native" JACK_NO_START_SERVER=1

recording="$dir/console.f32"
parec -d lumenark_null.monitor --raw --format=float32le --rate=48000 --channels=2 --latency-msec=20 > "$recording" &
parec_pid=$!
trap 'kill $parec_pid 2>/dev/null || true' EXIT
status=0
"$top/tests/e2e/run_page_script.sh" "$here/console_tone.js" 120 > "$dir/console.out" 2>&1 || status=$?
sleep 1
kill -INT $parec_pid
wait $parec_pid 2>/dev/null || true
trap - EXIT
grep 'AUDIO ' "$dir/console.out" || true
if [[ $status -ne 0 ]]; then
  echo "the program ended with status $status:"
  grep -v -e '^ALSA lib' -e '^Cannot connect' -e 'jack server' -e 'JackShm' "$dir/console.out" | tail -30
  exit 1
fi

stats=$(sox -t f32 -r 48000 -c 2 "$recording" -n remix 1 stat 2>&1)
peak=$(awk -F: '/Maximum +amplitude/ {gsub(/ /, "", $2); print $2}' <<<"$stats")
frequency=$(awk -F: '/Rough +frequency/ {gsub(/ /, "", $2); print $2}' <<<"$stats")
awk -v peak="$peak" -v f="$frequency" 'BEGIN {
  printf "recorded peak %s, about %s Hz\n", peak, f
  if (peak < 0.22 || peak > 0.28) { print "the tone does not peak near 0.25"; exit 1 }
  if (f < 900 || f > 1100) { print "the tone is not 1 kHz"; exit 1 }
}'
