#!/usr/bin/env bash
# Starts the real application under Xvfb with a fresh home folder and checks:
#  - a window titled "TARVO Fernhall" appears;
#  - the page shows the version the native side answered ("V1.0.0" in the footer) and
#    the empty list's text ("No catalog connected", shown in capitals); both are read as
#    text from the web view (the helper's test probe), not from pixels, so the check
#    does not depend on the fonts that draw them;
#  - manager.log begins with the welcome block "TARVO Fernhall 1.0.0 (<build stamp>)";
#  - a second start opens no second window and leaves the first running.
# A screenshot of the window is kept in the output folder for people to look at.
#
#   app_smoke.sh <app> [<output folder>] [<expected version>]
#
# The expected version defaults to 1.0.0; the CTest run also asks for 9.9.9 and expects
# this script to fail, so the version check is known to be able to fail.
set -uo pipefail
app="$1"
out="${2:-$(mktemp -d)}"
expect="${3:-1.0.0}"
mkdir -p "$out"
. "$(cd "$(dirname "$0")" && pwd)/../support/session.sh"

work="$(mktemp -d)"
export HOME="$work/home"
mkdir -p "$HOME"
unset WAYLAND_DISPLAY
probe="$work/page-text.txt"
export FERNHALL_WEBHOST_TEXT_PROBE="$probe"

log="$HOME/.config/TARVO/Fern Hall/logs/manager.log"
fail() {
    echo "FAIL: $*"
    [ -f "$probe" ] && { echo "--- page text"; cat "$probe"; echo; }
    [ -f "$log" ] && { echo "--- manager.log"; cat "$log"; }
    exit 1
}

pids=()
xvfb=""
cleanup() {
    stop_all
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
start_display 90 140 || fail "Xvfb did not start"
# Both starts share a private /var/tmp (where the framework keeps its one-instance lock):
# an instance started by anything else on this machine cannot take the start over, and the
# second start still meets the first.
isolation_for "$work/vartmp"

"${isolate[@]}" "$app" >"$work/app1.out" 2>&1 &
pids+=($!)
first=$!

win="$(window_named '^TARVO Fernhall$')"
[ -n "$win" ] || fail "no window appeared"

# The footer's version line is "V" and three numbers on a line of its own (the page
# writes "v" + the answered version, shown in capitals). Wait until there is one.
shown=""
for _ in $(seq 120); do
    sleep 0.25
    [ -f "$probe" ] || continue
    shown="$(tr -d '\r' < "$probe" | grep -E '^V[0-9]+\.[0-9]+\.[0-9]+$' | head -1)"
    [ -n "$shown" ] && grep -q '^NO CATALOG CONNECTED$' "$probe" && break
done

# The screenshot, for people (not part of the decision).
if import -window root "$work/screen.png" 2>/dev/null; then
    eval "$(xdotool getwindowgeometry --shell "$win" 2>/dev/null)"
    convert "$work/screen.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out/window.png" 2>/dev/null || true
fi

[ -f "$probe" ] || { cat "$work/app1.out"; fail "the page's text never arrived from the web view"; }
[ -n "$shown" ] || fail "the page shows no version in its footer"
[ "$shown" = "V$expect" ] || fail "the page never showed V$expect; it shows $shown"
grep -q '^NO CATALOG CONNECTED$' "$probe" || fail "the empty list does not say NO CATALOG CONNECTED"
echo "page shows $shown from the native side and the empty list's text"

[ -f "$log" ] || fail "no manager.log"
# The framework's welcome block: a line of asterisks, then the welcome line.
first_lines="$(tr -d '\r' < "$log" | grep -v '^$' | head -2)"
echo "$first_lines"
echo "$first_lines" | sed -n 1p | grep -qE '^\*+$' || fail "log does not begin with the welcome block"
echo "$first_lines" | sed -n 2p | grep -qE '^TARVO Fernhall 1\.0\.0 \([A-Z][a-z]{2} [0-9]{1,2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\)$' \
    || fail "the welcome line is not 'TARVO Fernhall 1.0.0 (<build stamp>)'"

# Second start: must end by itself without a second window.
"${isolate[@]}" "$app" >"$work/app2.out" 2>&1 &
second=$!
pids+=($second)
for _ in $(seq 50); do kill -0 "$second" 2>/dev/null || break; sleep 0.2; done
kill -0 "$second" 2>/dev/null && fail "the second instance is still running"
count="$(xdotool search --name '^TARVO Fernhall$' 2>/dev/null | wc -l)"
[ "$count" -eq 1 ] || fail "expected one window, found $count"
kill -0 "$first" 2>/dev/null || fail "the first instance died"

echo "app smoke: passed"
