#!/usr/bin/env bash
# The console's deck block end to end: the program on a virtual display imports a sample .odp through
# deck_import (real soffice), renders its slides with pdf.js and reports what it drew; a screenshot of
# the display is left at $LUMENARK_SHOT (default: deck-console.png in the working folder).
# Usage: deck_console_test.sh <lumenark> <write_sample_deck> <tools/with-display>
set -Eeuo pipefail
trap 'echo "$0: line $LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
program=$1 write_sample=$2 with_display=$3
shot=${LUMENARK_SHOT:-$PWD/deck-console.png}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# LibreOffice and the web view both keep profiles under HOME and the XDG folders: all throw-away.
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state XDG_CONFIG_HOME=$work/config
export XDG_CACHE_HOME=$work/cache
mkdir -p "$HOME"
"$write_sample" "$work/service.odp"

# The page script plays the operator: it picks the file in the block's file field.
cat > "$work/hook.js" <<JS
const bytes = Uint8Array.from(atob('$(base64 -w0 "$work/service.odp")'), (c) => c.charCodeAt(0));
const block = document.getElementById('deck-block');
const pause = () => new Promise((resolve) => setTimeout(resolve, 50));
for (let i = 0; i < 600 && !block.dataset.state; i++) await pause();
const input = block.querySelector('[data-role=deck-file]');
const files = new DataTransfer();
files.items.add(new File([bytes], 'Sunday Service.odp'));
input.files = files.files;
input.dispatchEvent(new Event('change'));
for (let i = 0; i < 3600 && !['shown', 'failed'].includes(block.dataset.state); i++) await pause();
const slide = block.querySelector('[data-role=deck-slide]');
let inked = 0;
if (slide) {
  const pixels = slide.getContext('2d').getImageData(0, 0, slide.width, slide.height).data;
  for (let i = 0; i < pixels.length; i += 4) if (pixels[i] < 200 || pixels[i + 1] < 200 || pixels[i + 2] < 200) inked++;
}
console.log('deck-console: state=' + block.dataset.state + ' pages=' + block.dataset.pages + ' inked=' + inked +
            ' status=' + block.querySelector('[data-role=deck-status]').textContent);
JS

export LUMENARK_PAGE_SCRIPT=$work/hook.js
export DECK_PROGRAM=$program DECK_OUT=$work/out.txt DECK_SHOT=$shot
"$with_display" bash -c '
  "$DECK_PROGRAM" > "$DECK_OUT" 2>&1 &
  program_pid=$!
  for _ in $(seq 1 1800); do
    grep -q "deck-console:" "$DECK_OUT" && break
    kill -0 $program_pid 2>/dev/null || break
    sleep 0.1
  done
  sleep 0.5  # let the last frame reach the screen
  ffmpeg -loglevel error -y -f x11grab -video_size 1920x1080 -i "$DISPLAY" -frames:v 1 "$DECK_SHOT" || true
  kill $program_pid 2>/dev/null || true
  wait $program_pid 2>/dev/null || true'

line=$(grep -o 'deck-console:.*' "$work/out.txt" || true)
echo "${line:-no report from the page}"
echo "screenshot: $shot"
if [[ ! "$line" =~ state=shown\ pages=3\ inked=([0-9]+) ]] || (( BASH_REMATCH[1] == 0 )); then
  cat "$work/out.txt"
  exit 1
fi
