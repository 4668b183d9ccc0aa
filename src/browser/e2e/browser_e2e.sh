#!/usr/bin/env bash
# End-to-end: the in-app browser in the program on a virtual display (run under tools/with-display),
# against a loopback test site started here. The first run opens a page that sets a cookie, tries our
# command channel and selects words; follows a window.open in place; is refused a "file:" address,
# whether typed, asked for by a page or dragged onto it (the drag goes through the window system, by
# drop_source); downloads a file; closes and reopens the window. The second run, on the same folders,
# shows that the cookie survived the restart.
# Usage: browser_e2e.sh <program> <folder of this script> <drop_source>
set -Eeuo pipefail
trap 'echo "$0: line $LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
program=$1
here=$2
drop_source=$3
work=$(mktemp -d)
trap 'kill ${site_pid:-} ${app_pid:-} ${drop_pid:-} 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work" 2>/dev/null || true' EXIT

fail() { echo "FAIL: $*"; for f in "$work"/run*.log "$work/site.log" "$work/drop.log"; do echo "--- $f:"; cat "$f" 2>/dev/null; done; exit 1; }
line() { grep -m1 -o "CONSOLE LOG E2E $2 .*" "$work/$1.log" | sed "s/^CONSOLE LOG E2E $2 //"; }

python3 "$here/test_site.py" "$work/port" "$work/site.log" &
site_pid=$!
for _ in $(seq 1 300); do [[ -s "$work/port" ]] && break; sleep 0.1; done
[[ -s "$work/port" ]] || fail "the test site did not start"
base="http://127.0.0.1:$(cat "$work/port")"

# The Downloads folder comes from the XDG user directories.
mkdir -p "$work/config" "$work/Downloads"
echo "XDG_DOWNLOAD_DIR=\"$work/Downloads\"" >"$work/config/user-dirs.dirs"
echo "stale" >"$work/Downloads/other.txt"
echo "local file" >"$work/local.txt"

run() {
  local name=$1 script=$2
  sed "s|__BASE__|$base|" "$here/$script" >"$work/$name.js"
  HOME=$work XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state XDG_CACHE_HOME=$work/cache \
    XDG_CONFIG_HOME=$work/config LUMENARK_PAGE_SCRIPT=$work/$name.js "$program" >"$work/$name.log" 2>&1 &
  app_pid=$!
  for _ in $(seq 1 900); do
    grep -q "CONSOLE LOG E2E done" "$work/$name.log" && break
    if [[ -z "${drop_pid:-}" ]] && grep -q "CONSOLE LOG E2E drop-ready" "$work/$name.log"; then
      # A local file first, then a web address that shows the drops arrive.
      "$drop_source" "Lumenark - Web" 3 "file://$work/local.txt" "$base/dropped" >"$work/drop.log" 2>&1 &
      drop_pid=$!
    fi
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "CONSOLE LOG E2E done" "$work/$name.log" || fail "$name: the page script did not finish"
  wait "$app_pid" || true
  app_pid=
}

run run1 first_run.js
[[ "$(line run1 open)" == '{"ok":null}' ]] || fail "open_browser_window answered $(line run1 open)"
[[ "$(line run1 selection)" == '{"ok":true}' ]] || fail "browser_send_selection answered $(line run1 selection)"
song=$(line run1 song)
[[ "$(jq -c . <<<"$song")" == "$(jq -cn --arg url "$base/start" '{text:"  Amazing grace failed\n",title:"Song Page",url:$url}')" ]] \
  || fail "browser-song reached main as $song"
grep -q "^/report?fetch=failed " "$work/site.log" || fail "the outside page's fetch to our scheme did not fail"
! grep -q "^/pwned" "$work/site.log" || fail "a command ran for the outside page"

[[ "$(line run1 popup-state | jq -r .url)" == "$base/opened" ]] || fail "window.open did not navigate in place: $(line run1 popup-state)"
grep -q "^/opened " "$work/site.log" || fail "the page opened by window.open was not loaded"
[[ "$(line run1 go-file | jq -r .error)" == "Not a web address: file:///etc/hostname" ]] || fail "browser_go file: $(line run1 go-file)"
# WebKit itself refuses a web page's file: link; a dropped file it would load, and only our navigation
# filter stops that.
[[ "$(line run1 filelink-state | jq -r .url)" == "$base/filelink" ]] || fail "a file: navigation went through: $(line run1 filelink-state)"
dropped=$(line run1 dropped-urls)
[[ "$(jq -r '.[-1]' <<<"$dropped")" == "$base/dropped" ]] || fail "the dropped web address did not load: $dropped"
! jq -e 'any(.[]; (. // "") | startswith("file:"))' <<<"$dropped" >/dev/null || fail "a dropped local file was loaded: $dropped"

downloads=$(line run1 downloads)
[[ "$(jq -r '.[0].name' <<<"$downloads")" == "report.pdf" ]] || fail "download start event: $downloads"
[[ "$(jq -r '.[1].done, .[1].ok, .[1].path' <<<"$downloads" | paste -sd' ')" == "true true $work/Downloads/report.pdf" ]] \
  || fail "download end event: $downloads"
[[ "$(jq 'length' <<<"$downloads")" == 2 ]] || fail "not one start and one end event: $downloads"
[[ -f "$work/Downloads/report.pdf" ]] || fail "no report.pdf in the Downloads folder"
[[ "$(line run1 download-bytes)" == '"%PDF-1.4 test download\n"' ]] || fail "browser_read_download: $(line run1 download-bytes)"
# A suggested name longer than the file system takes is shortened to fit, keeping its extension.
long_name=$(printf 'é%.0s' $(seq 1 120)).pdf
[[ "$(line run1 long-download | jq -r '.ok, .path' | paste -sd' ')" == "true $work/Downloads/$long_name" ]] \
  || fail "the download with a long name: $(line run1 long-download)"
[[ "$(cat "$work/Downloads/$long_name")" == "%PDF-1.4 test download" ]] || fail "no file with the shortened name"

[[ "$(line run1 close)" == '{"ok":null}' ]] || fail "closing the browser window: $(line run1 close)"
[[ "$(line run1 closed-state)" == '{"embedded":true,"url":null,"showing":false}' ]] || fail "after closing: $(line run1 closed-state)"
[[ "$(line run1 reopen-loaded)" == '{"ok":true}' ]] || fail "the reopened window's page did not load: $(line run1 reopen-loaded)"
grep -q "^/cookie?phase=reopen cookie=sid=kept" "$work/site.log" || fail "the cookie did not survive closing the window"

run run2 second_run.js
[[ "$(line run2 loaded)" == '{"ok":true}' ]] || fail "after the restart the page did not load: $(line run2 loaded)"
grep -q "^/cookie?phase=restart cookie=sid=kept" "$work/site.log" || fail "the cookie did not survive a restart"
[[ -d "$work/state/com.lumenark.app/browser" ]] || fail "no browser folder in the local data folder"
echo "browser e2e: passed"
