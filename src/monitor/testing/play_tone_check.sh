#!/usr/bin/env bash
# The real-device test: plays a 1 kHz sine (amplitude 0.8) through the monitor at volume 0.5 on
# PulseAudio's ALSA device, records the null sink's monitor with parec and measures it with sox: the
# tone must be there, about 6 dB below the level that was pushed.
# A fresh null sink takes up to two seconds before it first pulls from a new stream (PulseAudio's
# own start-up, seen with plain PortAudio too); the monitor's catch-up then drops that backlog, so
# of the 4 s pushed only the later part is heard. At least 1.5 s of tone must arrive.
# Usage: play_tone_check.sh <play_tone binary> <fixture folder>
set -Eeuo pipefail
trap 'echo "$0: line $LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
play_tone=$1
dir=$2
export XDG_RUNTIME_DIR="$dir/runtime" PULSE_RUNTIME_PATH="$dir/runtime/pulse" HOME="$dir/home"
export PULSE_CLIENTCONFIG="$dir/client.conf" PULSE_SERVER="unix:$dir/native" JACK_NO_START_SERVER=1

recording="$dir/recorded.f32"
parec -d lumenark_null.monitor --raw --format=float32le --rate=48000 --channels=2 --latency-msec=20 > "$recording" &
parec_pid=$!
trap 'kill $parec_pid 2>/dev/null || true' EXIT
sleep 0.5
"$play_tone" alsa:pulse 0.5 4 0.8 2> >(grep -v -e '^ALSA lib' -e '^Cannot connect' -e 'jack server' -e 'JackShm' >&2)
sleep 1
kill -INT $parec_pid
wait $parec_pid 2>/dev/null || true
trap - EXIT

# Measure the tone where it plays: cut the silence before and after it.
stats=$(sox -t f32 -r 48000 -c 2 "$recording" -n remix 1 silence 1 0.05 2% reverse silence 1 0.05 2% reverse \
        trim 0.1 reverse trim 0.1 stat 2>&1)
echo "$stats"
rms=$(awk -F: '/RMS +amplitude/ {gsub(/ /, "", $2); print $2}' <<<"$stats")
frequency=$(awk -F: '/Rough +frequency/ {gsub(/ /, "", $2); print $2}' <<<"$stats")
length=$(awk -F: '/Length/ {gsub(/ /, "", $2); print $2}' <<<"$stats")
pushed_rms=$(awk 'BEGIN {print 0.8 / sqrt(2)}')
awk -v rms="$rms" -v pushed="$pushed_rms" -v f="$frequency" -v len="$length" 'BEGIN {
  if (rms == "" || rms <= 0) { print "no tone recorded"; exit 1 }
  db = 20 * log(rms / pushed) / log(10)
  printf "tone: %.1f s, about %d Hz, %.2f dB against the pushed level\n", len, f, db
  if (len < 1.5) { print "the tone is too short"; exit 1 }
  if (f < 950 || f > 1050) { print "the tone is not 1 kHz"; exit 1 }
  if (db < -7.0 || db > -5.0) { print "the level is not 6 dB below the pushed one"; exit 1 }
}'
