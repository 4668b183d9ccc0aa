#!/usr/bin/env bash
# End-to-end: a web page against the in-app browser, in the program on a virtual display (run under
# tools/with-display), with a loopback test site started here. A page starting 300 downloads at once
# gives 300 start and 300 end events at the console; 20 downloads of one name give 20 files, each with
# its own bytes; a large download is read back while the program's peak memory is watched (it grows by
# less than the file's size and 64 MiB); a page that asks confirm, prompt and alert without end gets
# cancel, null and closed, the console hears of it at most once a second, and browser_go still leaves.
# Usage: browser_flood_e2e.sh <program> <folder of this script> [big file bytes, default 256 MiB]
set -Eeuo pipefail
trap 'echo "$0: line $LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
program=$1
here=$2
big=${3:-268435456}
work=$(mktemp -d)
trap 'kill ${site_pid:-} ${app_pid:-} 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work" 2>/dev/null || true' EXIT

fail() { echo "FAIL: $*"; for f in "$work/run.log" "$work/site.log"; do echo "--- $f:"; tail -n 60 "$f" 2>/dev/null; done; exit 1; }
line() { grep -m1 -o "CONSOLE LOG E2E $1 .*" "$work/run.log" | sed "s/^CONSOLE LOG E2E $1 //"; }
kib() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$app_pid/status"; }

python3 "$here/test_site.py" "$work/port" "$work/site.log" &
site_pid=$!
for _ in $(seq 1 100); do [[ -s "$work/port" ]] && break; sleep 0.1; done
[[ -s "$work/port" ]] || fail "the test site did not start"
base="http://127.0.0.1:$(cat "$work/port")"

mkdir -p "$work/config" "$work/Downloads"
echo "XDG_DOWNLOAD_DIR=\"$work/Downloads\"" >"$work/config/user-dirs.dirs"
sed -e "s|__BASE__|$base|" -e "s|__BIG__|$big|" -e "s|__GATE__|$work/gate|" "$here/flood_run.js" >"$work/run.js"
HOME=$work XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state XDG_CACHE_HOME=$work/cache \
  XDG_CONFIG_HOME=$work/config LUMENARK_PAGE_SCRIPT=$work/run.js "$program" >"$work/run.log" 2>&1 &
app_pid=$!
before_kib=
for _ in $(seq 1 3000); do
  grep -q "CONSOLE LOG E2E done" "$work/run.log" && break
  if [[ -z "$before_kib" ]] && grep -q "CONSOLE LOG E2E read-ready" "$work/run.log"; then
    before_kib=$(kib VmHWM)
    touch "$work/gate"
  fi
  if [[ -n "$before_kib" && -z "${after_kib:-}" ]] && grep -q "CONSOLE LOG E2E read " "$work/run.log"; then
    after_kib=$(kib VmHWM)
  fi
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "CONSOLE LOG E2E done" "$work/run.log" || fail "the page script did not finish"
wait "$app_pid" || true
app_pid=

# 4: every download is told, start and end.
[[ "$(line flood)" == '{"starts":300,"ends":300,"ok":300}' ]] || fail "the flood of downloads: $(line flood)"
[[ "$(find "$work/Downloads" -name 'flood-*.txt' | wc -l)" == 300 ]] || fail "not 300 flood files"

# 5: twenty files of one name, each holding the bytes of its own link.
same=$(line same)
[[ "$(jq 'length' <<<"$same")" == 20 ]] || fail "not 20 ends for one name: $same"
[[ "$(jq '[.[] | select(.ok)] | length' <<<"$same")" == 20 ]] || fail "not every download of one name ended ok: $same"
[[ "$(jq '[.[].path] | unique | length' <<<"$same")" == 20 ]] || fail "downloads of one name share a path: $same"
jq -e 'all(.[]; .text == ("/same.pdf " + (.url | capture("i=(?<n>[0-9]+)").n) + "\n"))' <<<"$same" >/dev/null \
  || fail "a download of one name does not hold its own bytes: $same"
while IFS=$'\t' read -r url path; do
  [[ "$(cat "$path")" == "/same.pdf ${url##*=}" ]] || fail "$path does not hold the bytes of $url"
done < <(jq -r '.[] | .url + "\t" + .path' <<<"$same")

# 6: the read answers the whole file, and the program holds it once.
if [[ "$big" -gt 0 ]]; then
  [[ "$(line read)" == "{\"bytes\":$big}" ]] || fail "reading the large download: $(line read)"
  [[ -n "$before_kib" && -n "${after_kib:-}" ]] || fail "the program's memory was not measured"
  growth_kib=$((after_kib - before_kib))
  echo "read of $big bytes: program peak $((before_kib / 1024)) -> $((after_kib / 1024)) MiB"
  ((growth_kib * 1024 < big + 64 * 1048576)) || fail "the read grew the program's peak by $((growth_kib / 1024)) MiB"
fi

# 7: the questions are answered at once and the page can be left.
grep -q "^/report?confirm=false&prompt=null " "$work/site.log" || fail "confirm and prompt were not cancelled"
[[ "$(line after-state | jq -r .url)" == "$base/after" ]] || fail "browser_go did not leave the asking page: $(line after-state)"
grep -q "^/after " "$work/site.log" || fail "no request for the page browser_go asked for left"
dialogs=$(line dialogs)
told=$(jq '.told | length' <<<"$dialogs")
seconds=$(jq '.seconds | ceil' <<<"$dialogs")
((told >= 1 && told <= seconds + 1)) || fail "told of questions $told times in $seconds s: $dialogs"
# The view's address: once browser_go is under way it names the page that is coming.
jq -e --arg base "$base" 'all(.told[]; (.url | IN($base + "/asks", $base + "/after")) and
                            (.kind | IN("alert", "confirm", "prompt", "before-unload")))' \
  <<<"$dialogs" >/dev/null || fail "what the console was told: $dialogs"
echo "browser flood e2e: passed"
