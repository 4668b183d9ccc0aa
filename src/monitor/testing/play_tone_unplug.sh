#!/usr/bin/env bash
# Unplugging a real device: the monitor plays on PulseAudio's ALSA device, the private PulseAudio
# goes away mid-tone, and the monitor must log the lost device, stop, and report "unplugged".
# Usage: play_tone_unplug.sh <play_tone binary> <fixture script> <fixture folder>
set -Eeuo pipefail
trap 'echo "$0: line $LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
play_tone=$1
fixture=$2
dir=$3
"$fixture" start "$dir"
trap '"$fixture" stop "$dir"' EXIT
export XDG_RUNTIME_DIR="$dir/runtime" PULSE_RUNTIME_PATH="$dir/runtime/pulse" HOME="$dir/home"
export PULSE_CLIENTCONFIG="$dir/client.conf" PULSE_SERVER="unix:$dir/native" JACK_NO_START_SERVER=1

"$play_tone" alsa:pulse 0.5 4 0.8 > "$dir/play_tone.out" 2>&1 &
player=$!
sleep 2
"$fixture" stop "$dir"
status=0
wait $player || status=$?
grep -v -e '^ALSA lib' -e '^Cannot connect' -e 'jack server' -e 'JackShm' -e '^Expression' "$dir/play_tone.out"

[[ $status -eq 1 ]] || { echo "the monitor still ran after the device went away"; exit 1; }
grep -q '\[app_lib::monitor\]\[WARN\] monitor: The requested device is no longer available. For example, it has been unplugged.' \
  "$dir/play_tone.out" || { echo "no warning about the lost device"; exit 1; }
grep -q '^play_tone: status {"running":false,.*"error":"unplugged"}$' "$dir/play_tone.out" ||
  { echo "the status does not say unplugged"; exit 1; }
