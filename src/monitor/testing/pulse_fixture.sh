#!/usr/bin/env bash
# Starts or stops a private PulseAudio for the real-device test: one null sink at 48 kHz stereo, a
# native socket in the given folder, nothing else loaded and no autospawn. Usage:
#   pulse_fixture.sh start <folder>    (writes <folder>/pulse.pid once the server answers)
#   pulse_fixture.sh stop <folder>
set -Eeuo pipefail
trap 'echo "$0: line $LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
action=$1
dir=$2

if [[ "$action" == "stop" ]]; then
  if [[ -f "$dir/pulse.pid" ]]; then
    kill "$(cat "$dir/pulse.pid")" 2>/dev/null || true
    rm -f "$dir/pulse.pid"
  fi
  exit 0
fi

rm -rf "$dir"
mkdir -p "$dir/runtime" "$dir/home"
chmod 700 "$dir/runtime"
cat > "$dir/server.pa" <<CONF
load-module module-null-sink sink_name=lumenark_null rate=48000 channels=2 format=float32le
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native
set-default-sink lumenark_null
CONF
cat > "$dir/client.conf" <<CONF
autospawn = no
CONF
# ALSA's default device goes to PulseAudio too, for this test's HOME only.
cat > "$dir/home/.asoundrc" <<CONF
pcm.!default { type pulse }
ctl.!default { type pulse }
CONF

export XDG_RUNTIME_DIR="$dir/runtime" PULSE_RUNTIME_PATH="$dir/runtime/pulse" HOME="$dir/home"
export PULSE_CLIENTCONFIG="$dir/client.conf" PULSE_SERVER="unix:$dir/native"
# Running as root is allowed for a private server like this one; PulseAudio only warns.
setsid pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no -n -F "$dir/server.pa" \
  --log-target=file:"$dir/pulse.log" </dev/null >/dev/null 2>&1 &
echo $! > "$dir/pulse.pid"
for _ in $(seq 1 300); do
  if pactl info >/dev/null 2>&1; then exit 0; fi
  sleep 0.1
done
echo "pulse_fixture: PulseAudio did not answer; its log:" >&2
cat "$dir/pulse.log" >&2 || true
exit 1
