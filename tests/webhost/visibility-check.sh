#!/usr/bin/env bash
# The page's visibility state follows the window it is embedded in: the real helper
# in the probe's window, on a display of its own (with-xvfb.sh, no window manager).
#   - the window unmapped (what minimising does) -> "hidden", mapped again -> "visible";
#   - the window marked _NET_WM_STATE_HIDDEN, as a window manager marks a minimised
#     window -> "hidden", the mark removed -> "visible";
#   - another window of the same size right over it -> "hidden", gone -> "visible".
# Usage: visibility-check.sh <webview_probe>
set -u
probe_bin="$1"
. "$(cd "$(dirname "$0")" && pwd)/../support/session.sh"
out=$(mktemp)
cover_out=$(mktemp)
probe=""
cover=""
cleanup() {
    [ -n "$cover" ] && kill "$cover" 2>/dev/null
    [ -n "$probe" ] && kill "$probe" 2>/dev/null
    rm -f "$out" "$cover_out"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- what the page reported"; cat "$out"; exit 1; }

# Waits until the page has reported `state` `n` times in all.
reported() {
    local state="$1" n="$2"
    for _ in $(seq 100); do
        [ "$(grep -c "^visibility $state\$" "$out")" -ge "$n" ] && return 0
        sleep 0.1
    done
    return 1
}

"$probe_bin" --visibility 120000 >"$out" 2>/dev/null &
probe=$!
reported visible 1 || fail "the page never reported itself visible"
win="$(window_named '^probe$' 50)"
[ -n "$win" ] || fail "no probe window"
sleep 1
grep -q '^visibility hidden$' "$out" && fail "hidden while the window is up"

xdotool windowunmap "$win"
reported hidden 1 || fail "unmapping the window did not hide the page"
xdotool windowmap "$win"
reported visible 2 || fail "mapping the window again did not show the page"

xprop -id "$win" -f _NET_WM_STATE 32a -set _NET_WM_STATE _NET_WM_STATE_HIDDEN
reported hidden 2 || fail "_NET_WM_STATE_HIDDEN did not hide the page"
xprop -id "$win" -remove _NET_WM_STATE
reported visible 3 || fail "removing _NET_WM_STATE_HIDDEN did not show the page"

# A second probe window opens centred with the same size, right over the first.
"$probe_bin" --dot 60000 >"$cover_out" 2>/dev/null &
cover=$!
reported hidden 3 || fail "a window over it did not hide the page"
kill "$cover"
wait "$cover" 2>/dev/null
cover=""
reported visible 4 || fail "the page did not show again when the covering window went"

echo "visibility followed the window:"
cat "$out"
