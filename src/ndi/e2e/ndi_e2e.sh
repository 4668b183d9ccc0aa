#!/usr/bin/env bash
# End-to-end: the program on a virtual display (run under tools/with-display). First without any NDI
# runtime: every NDI command answers that it is missing. Then with the stand-in runtime found through
# NDI_RUNTIME_DIR_V6: the broadcast output is sent, and the stand-in's call log shows RGBA pictures of
# the window's size at 30000/1000 frames a second.
# Usage: ndi_e2e.sh <program> <page script template> <stand-in folder>
set -Eeuo pipefail
trap 'echo "$0: line $LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
program=$1
template=$2
standin=$3
work=$(mktemp -d)
log=$work/program.log
trap 'kill "${app_pid:-}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work" 2>/dev/null || true' EXIT

fail() { echo "FAIL: $*"; echo "--- program output:"; cat "$log"; exit 1; }
line() { grep -m1 -o "CONSOLE LOG E2E $1 .*" "$log" | sed "s/^CONSOLE LOG E2E $1 //"; }

run_step() {  # run_step <step> [env assignments...]
  local step=$1
  shift
  sed -e "s|__STEP__|$step|" "$template" >"$work/$step.js"
  env -u NDI_RUNTIME_DIR_V6 HOME=$work XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state XDG_CACHE_HOME=$work/cache \
    XDG_CONFIG_HOME=$work/config LUMENARK_PAGE_SCRIPT=$work/$step.js "$@" "$program" >"$log" 2>&1 &
  app_pid=$!
  for _ in $(seq 1 1200); do
    grep -q "CONSOLE LOG E2E done" "$log" && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "CONSOLE LOG E2E done" "$log" || fail "step $step did not finish"
  wait "$app_pid" || fail "the program did not exit cleanly"
  app_pid=
}

missing="The NDI runtime isn't installed on this computer"
run_step missing
[[ "$(line status | jq -c '.ok')" == '{"available":false,"running":false}' ]] || fail "ndi_status: $(line status)"
[[ "$(line start | jq -c '.ok')" == "{\"error\":\"$missing\",\"missing\":true,\"running\":false}" ]] \
  || fail "ndi_start: $(line start)"
[[ "$(line sources | jq -r '.error')" == *missing ]] || fail "ndi_sources: $(line sources)"
[[ "$(line frame | jq -r '.error')" == *"$missing" ]] || fail "ndi_frame: $(line frame)"
[[ "$(line audio | jq -r '.error')" == *missing ]] || fail "ndi_audio: $(line audio)"
[[ "$(line ptz | jq -c '.ok')" == false ]] || fail "ndi_ptz: $(line ptz)"

calls=$work/standin-calls.txt
run_step send NDI_RUNTIME_DIR_V6="$standin/" NDI_STANDIN_LOG="$calls"
[[ "$(line start | jq -c '.ok.running')" == true ]] || fail "ndi_start: $(line start)"
sending=$(line sending)
frames=$(jq '.frames' <<<"$sending")
(( frames >= 30 && frames % 15 == 0 )) || fail "frames while sending: $sending"
[[ "$(line stopped | jq -c '.')" == '{"available":true,"running":false}' ]] || fail "after the stop: $(line stopped)"
grep -q '^NDIlib_send_create name=Lumenark E2E groups=(null) clock_video=1 clock_audio=0$' "$calls" \
  || fail "no sender made: $(head -5 "$calls")"
video=$(grep -m1 '^NDIlib_send_send_video_v2 ' "$calls")
width=$(sed -n 's/.* width=\([0-9]*\) .*/\1/p' <<<"$video")
height=$(sed -n 's/.* height=\([0-9]*\) .*/\1/p' <<<"$video")
(( width > 0 && height > 0 )) || fail "no picture sent: $video"
[[ "$video" == *" fourcc=RGBA rate=30000/1000 aspect=0 format=1 timecode=9223372036854775807 stride=$((width * 4)) "* ]] \
  || fail "picture sent as: $video"
grep -q '^NDIlib_send_destroy name=Lumenark E2E$' "$calls" || fail "the sender was not destroyed"
echo "ndi e2e: sent $(grep -c '^NDIlib_send_send_video_v2 ' "$calls") pictures of ${width}x${height}"
echo "ndi e2e: 2 passed, 0 failed"
