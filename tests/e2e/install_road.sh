#!/usr/bin/env bash
# The whole install road in the real application under Xvfb: the loopback vendor
# server with a registry whose Linux packages are signed in this test (with the sample
# key the development build accepts), the application started with --registry pointing
# at it, and HOME a fresh folder. Driven from outside as a person would, with the mouse
# and the keyboard (xdotool), and checked on the page (the web view's text probe) and
# on the disk:
#  1. Install of Grumbot 2 (not installed, latest 1.0.0) puts "Grumbot 2.vst3" with
#     version 1.0.0 into ~/.vst3 and the row shows 1.0.0, up to date.
#  2. The registry gets 1.1.0; after Refresh the row offers the update; Update replaces
#     the bundle (1.1.0 on disk, the row shows it).
#  3. Uninstall (with its confirmation) removes the bundle.
# Screenshots of each step go to the artifact folder (third argument).
#   install_road.sh <application> <source root> [artifact folder]
set -uo pipefail
app="$1"
src="$2"
out="${3:-$(mktemp -d)}"
mkdir -p "$out"
. "$src/tests/support/session.sh"

work="$(mktemp -d)"
export HOME="$work/home"
mkdir -p "$HOME" "$work/www" "$work/vartmp"
bundle="$HOME/.vst3/Grumbot 2.vst3"
probe="$work/page.txt"
unset WAYLAND_DISPLAY

pids=()
xvfb=""
server=""
cleanup() {
    stop_all
    [ -n "$server" ] && kill "$server" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    [ -f "$probe" ] && { echo "--- the page shows"; cat "$probe"; echo; }
    [ -f "$HOME/.config/TARVO/Fern Hall/logs/manager.log" ] && { echo "--- manager.log"; tail -30 "$HOME/.config/TARVO/Fern Hall/logs/manager.log"; }
    [ -f "$work/app.out" ] && { echo "--- application output"; tail -20 "$work/app.out"; }
    exit 1
}

# --- the vendor server, and the signing key made for this test run's packages. The
# development build accepts the sample key only, so the packages are signed with it
# here (sample_registry.py), with the openssl tool, not by the code under test.
tls="${FERNHALL_TLS_DIR:-/var/tmp/fernhall-test-tls}"
[ -f "$tls/server.crt" ] || fail "no test certificates in $tls (run the vendor_tls_setup test first)"
key="$src/tests/support/fixtures/signing/sample-key.pem"
mkfifo "$work/in" "$work/out"
python3 "$src/tests/support/vendor_server.py" --root "$work/www" --cert "$tls/server.crt" --key "$tls/server.key" \
    <"$work/in" >"$work/out" &
server=$!
exec 8>"$work/in"
exec 9<"$work/out"
read -r -t 20 word port _ <&9 || fail "the vendor server did not start"
[ "$word" = PORT ] || fail "the vendor server did not start"
origin="https://localhost:$port"
registry() { python3 "$src/tests/e2e/sample_registry.py" "$work/www" "$origin" "$key" --no-notice "$@" || fail "could not write the registry"; }
registry grumbot-2=1.0.0

# --- a private display
start_display 480 530 || fail "Xvfb did not start"

# --- the application, with a /var/tmp of its own (and the network: it needs the server)
export FERNHALL_WEBHOST_TEXT_PROBE="$probe"
isolation_for "$work/vartmp"
# An address that is not https is refused before anything opens.
timeout 60 "${isolate[@]}" "$app" --registry "http://localhost:$port" >"$work/refused.out" 2>&1
code=$?
[ "$code" -ne 0 ] && [ "$code" -ne 124 ] || fail "--registry http://... was not refused (exit $code)"
grep -q -- "--registry needs an address" "$work/refused.out" || fail "no message for the refused --registry: $(cat "$work/refused.out")"
[ ! -e "$HOME/.config/TARVO/Fern Hall/logs/manager.log" ] || fail "the refused start wrote a log"
echo "ok: --registry http://... refused with exit $code"

"${isolate[@]}" "$app" --registry "$origin" >"$work/app.out" 2>&1 &
app_pid=$!
pids+=($app_pid)

win="$(window_named '^TARVO Fernhall$')"
[ -n "$win" ] || fail "no window appeared"

# Waits until the page's text matches an extended regular expression (whole text, any
# letter case: the page sets most of its text in capitals).
page_shows() {
    local pattern="$1" what="$2"
    for _ in $(seq 150); do
        [ -f "$probe" ] && tr '\n' ' ' <"$probe" | grep -Eiq "$pattern" && return 0
        kill -0 "$app_pid" 2>/dev/null || fail "the application ended while waiting for: $what"
        sleep 0.2
    done
    fail "the page never showed: $what"
}
disk_has() {
    for _ in $(seq 100); do eval "$1" && return 0; sleep 0.2; done
    fail "not on disk: $2"
}
geometry() { eval "$(xdotool getwindowgeometry --shell "$win" 2>/dev/null)"; }
shot() {
    geometry
    import -window root "$work/screen.png" 2>/dev/null || return 1
    convert "$work/screen.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$1" 2>/dev/null
}
# A click at a point of the window, in window coordinates.
click_at() {
    geometry
    xdotool mousemove $((X + $1)) $((Y + $2)) click 1
    sleep 0.3
}
# The keyboard as a person uses it: a click on an empty spot of the page (no control
# there), then Tab to the n-th control in page order, then Return.
press_nth_control() {
    click_at 8 8
    for _ in $(seq "$1"); do xdotool key Tab; sleep 0.1; done
    xdotool key Return
    sleep 0.3
}
# The centre of the install button ("go" colours, light or dark theme) in window
# coordinates, from a picture of the window: "x y", or nothing.
go_button() {
    shot "$work/find.png" || return 1
    convert "$work/find.png" txt:- 2>/dev/null | python3 -c '
import re, sys
xs, ys = [], []
for line in sys.stdin:
    m = re.match(r"(\d+),(\d+):.*#([0-9A-Fa-f]{6})", line)
    if m and m.group(3).upper() in ("E9F7EE", "08240F"):
        xs.append(int(m.group(1))); ys.append(int(m.group(2)))
if len(xs) > 50:
    print((min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2)
'
}
# The install button once the page has settled: the same place in two pictures half a
# second apart (rows move while the list and the card animate; a click on the place a
# button had a moment ago would miss it). "x y", or nothing.
settled_go_button() {
    local last="" now=""
    for _ in $(seq 40); do
        now="$(go_button)" || now=""
        [ -n "$now" ] && [ "$now" = "$last" ] && { echo "$now"; return 0; }
        last="$now"
        sleep 0.5
    done
    return 1
}

# --- 1. Install of a product that is not installed
page_shows 'Grumbot 2.*\binstall\b' "Grumbot 2 with its Install button"
[ ! -e "$bundle" ] || fail "Grumbot 2 is installed before the test installs it"
read -r bx by < <(settled_go_button) || true
[ -n "${by:-}" ] || fail "no Install button found on the page"
row_y="$by"
shot "$out/1-before-install.png"
xdotool mousemove 0 0   # the pointer off the button before the click
# Focus first, on an empty spot: the page asks for the state again when the window
# gains focus and redraws the list, and a press and release that straddle that redraw
# land on two different buttons (no click). Then the button, once the page has settled.
click_at 8 8
sleep 1
read -r bx by < <(settled_go_button) || true
[ -n "${by:-}" ] || fail "no Install button found on the page after focusing the window"
click_at "$bx" "$by"
disk_has '[ -f "$bundle/Contents/Info.plist" ] && grep -q "<string>1.0.0</string>" "$bundle/Contents/Info.plist"' "Grumbot 2 1.0.0 in ~/.vst3"
page_shows 'Grumbot 2.*1\.0\.0 up to date' "Grumbot 2 installed at 1.0.0, up to date"
[ -z "$(ls -A "$HOME/.vst3" | grep -v '^Grumbot 2.vst3$')" ] || fail "leftovers in ~/.vst3: $(ls -A "$HOME/.vst3")"
echo "ok: Install put Grumbot 2 1.0.0 into ~/.vst3 and the row shows it"
shot "$out/2-installed.png"

# --- 2. Update 1.0.0 -> 1.1.0
registry grumbot-2=1.0.0,1.1.0
# Controls in page order now: Help, Refresh (the row has no button while up to date).
press_nth_control 2
page_shows 'Grumbot 2.*\bupdate\b' "the update offer after Refresh"
read -r bx by < <(settled_go_button) || true
[ -n "${by:-}" ] || fail "no Update button found on the page"
click_at "$bx" "$by"
disk_has 'grep -q "<string>1.1.0</string>" "$bundle/Contents/Info.plist" 2>/dev/null' "Grumbot 2 1.1.0 in ~/.vst3"
page_shows 'Grumbot 2.*1\.1\.0 up to date' "Grumbot 2 at 1.1.0, up to date"
grep -q "sample grumbot-2 1.1.0" "$bundle/Contents/Resources/marker.txt" || fail "the bundle's files are not the new build's"
[ -z "$(ls -A "$HOME/.vst3" | grep -v '^Grumbot 2.vst3$')" ] || fail "leftovers in ~/.vst3 after the update: $(ls -A "$HOME/.vst3")"
echo "ok: Update replaced Grumbot 2 1.0.0 by 1.1.0"
shot "$out/3-updated.png"

# --- 3. Uninstall: the row opens its card; its one control is Uninstall, then the
# confirmation's second control is Remove.
click_at 120 "$row_y"
page_shows '\buninstall\b' "the card's Uninstall button"
press_nth_control 1
page_shows '\bremove\b' "the removal question"
shot "$out/4-confirm.png"
press_nth_control 2
disk_has '[ ! -e "$bundle" ]' "Grumbot 2 removed from ~/.vst3"
page_shows 'Grumbot 2.*1\.1\.0 install\b' "Grumbot 2 offered for install again"
echo "ok: Uninstall removed Grumbot 2"
shot "$out/5-uninstalled.png"

grep -q "\[start\] registry and downloads from $origin" "$HOME/.config/TARVO/Fern Hall/logs/manager.log" \
    || fail "the --registry origin is not in the log"
kill -0 "$app_pid" 2>/dev/null || fail "the application is no longer running"
echo "install road in the real application: passed"
