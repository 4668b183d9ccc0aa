#!/usr/bin/env bash
# End-to-end: the program on a virtual display (run under tools/with-display) records its broadcast
# output for 20 s while a tone is pushed; ffprobe and ffmpeg check the file. Then a recording is cut
# off by killing the program, and the next run's record_unfinished repairs it into a file that decodes.
# Usage: record_e2e.sh <program> <page script template>
set -Eeuo pipefail
trap 'echo "$0: line $LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
program=$1
template=$2
work=$(mktemp -d)
videos=$work/Videos/Lumenark
log=$work/program.log
trap 'kill -9 "${app_pid:-}" 2>/dev/null || true; wait 2>/dev/null || true; [[ -n "${KEEP_E2E:-}" ]] && cp -r "$work/Videos" /tmp/record_e2e_keep; rm -rf "$work" 2>/dev/null || true' EXIT

fail() { echo "FAIL: $*"; echo "--- program output:"; cat "$log"; exit 1; }
line() { grep -m1 -o "CONSOLE LOG E2E $1 .*" "$log" | sed "s/^CONSOLE LOG E2E $1 //"; }

# Starts the program with the page script for one step; waits until its console prints `until`.
run_step() {
  local step=$1 until=$2
  sed -e "s|__FOLDER__|$videos|" -e "s|__STEP__|$step|" "$template" >"$work/$step.js"
  HOME=$work XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state XDG_CACHE_HOME=$work/cache \
    XDG_CONFIG_HOME=$work/config LUMENARK_PAGE_SCRIPT=$work/$step.js \
    "$program" >"$log" 2>&1 &
  app_pid=$!
  for _ in $(seq 1 900); do
    grep -q "CONSOLE LOG E2E $until" "$log" && return 0
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended early in step $step"
    sleep 0.1
  done
  fail "step $step did not reach '$until'"
}

within() {  # within <seconds> <target> <tolerance>
  awk -v d="$1" -v t="$2" -v tol="$3" 'BEGIN { x = d - t; if (x < 0) x = -x; exit !(x <= tol) }'
}

# 1. Twenty seconds of the broadcast output with sound.
run_step record done
wait "$app_pid" || fail "the program did not exit cleanly"
app_pid=
[[ "$(line start | jq -r '.ok.running')" == true ]] || fail "record_start answered $(line start)"
[[ "$(line recording | jq -r '.width')" == 1280 ]] || fail "the recording never got a picture: $(line recording)"
stopped=$(line stopped)
[[ "$(jq -r '.running' <<<"$stopped")" == false && "$(jq -r '.error' <<<"$stopped")" == null ]] \
  || fail "the recording did not end cleanly: $stopped"
file=$(jq -r '.path' <<<"$stopped")
[[ -f "$file" && "$file" == "$videos/E2E take.mp4" ]] || fail "no recording at $file"
[[ "$(jq -r '.bytes' <<<"$stopped")" == "$(stat -c %s "$file")" ]] || fail "bytes differ from the file's size"

probe() { ffprobe -v error -select_streams "$1" -show_entries "stream=$2" -of default=nw=1:nk=1 "$file"; }
[[ "$(probe v codec_name,profile,width,height | tr '\n' ' ')" == "h264 Constrained Baseline 1280 720 " ]] \
  || fail "video stream: $(probe v codec_name,profile,width,height | tr '\n' ' ')"
[[ "$(probe a codec_name,sample_rate,channels | tr '\n' ' ')" == "aac 48000 2 " ]] \
  || fail "sound stream: $(probe a codec_name,sample_rate,channels | tr '\n' ' ')"
# Pictures and sound are stamped 250 ms ahead of the recording's clock, so both tracks are measured
# from the first picture's time to their end.
lead=$(probe v start_time)
video_seconds=$(awk -v d="$(probe v duration)" -v s="$lead" 'BEGIN { print d - s }')
audio_seconds=$(awk -v d="$(probe a duration)" -v s="$lead" 'BEGIN { print d - s }')
within "$lead" 0.25 0.05 || fail "the first picture is at $lead s"
within "$video_seconds" 20 0.3 || fail "video lasts $video_seconds s"
within "$audio_seconds" 20 0.3 || fail "sound lasts $audio_seconds s"
# Decoding, with the file's own 90 kHz time base for the null output: the video is variable-rate
# (a picture only when the program picture changed), and at ffmpeg's guessed 1/30 s two pictures
# 33 ms apart would land on one output slot, which its null muxer reports as an error.
decode() { ffmpeg -nostdin -v error -i "$1" -enc_time_base -1 -f null - 2>&1; }
errors=$(decode "$file")
[[ -z "$errors" ]] || fail "decoding reported: $errors"
# The tone reached the file: the sound is far from silent.
volume=$(ffmpeg -nostdin -i "$file" -map 0:a -af volumedetect -f null - 2>&1 | sed -n 's/.*mean_volume: \(-*[0-9.]*\) dB/\1/p')
awk -v v="$volume" 'BEGIN { exit !(v > -30) }' || fail "the sound is silent (mean volume $volume dB)"

# 2. A recording cut off by killing the program, repaired at the next start.
run_step cut cut-here
sleep 1
kill -9 "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=
[[ -f "$work/data/com.lumenark.app/unfinished-recording.txt" ]] || fail "no marker after the kill"
cut="$videos/E2E take 2.mp4"
[[ "$(cat "$work/data/com.lumenark.app/unfinished-recording.txt")" == "$cut" ]] || fail "the marker names another file"
before=$(stat -c %s "$cut")
run_step repair done
wait "$app_pid" || fail "the program did not exit cleanly"
app_pid=
[[ "$(line unfinished | jq -r '.ok')" == "$cut" ]] || fail "record_unfinished answered $(line unfinished)"
after=$(stat -c %s "$cut")
(( after > 1100 && after <= before )) || fail "the repaired file has $after bytes (was $before)"
errors=$(decode "$cut")
[[ -z "$errors" ]] || fail "decoding the repaired file reported: $errors"
cut_seconds=$(ffprobe -v error -select_streams v -show_entries stream=duration -of default=nw=1:nk=1 "$cut")
awk -v d="$cut_seconds" 'BEGIN { exit !(d >= 2) }' || fail "the repaired file holds only $cut_seconds s of video"
echo "page: $(line recorded-ms) ms; recorded: video $video_seconds s, sound $audio_seconds s; repaired: $before -> $after bytes"
echo "record e2e: 1 passed, 0 failed"
