#!/usr/bin/env bash
# The real application under Xvfb with a hostile mascot module in its cache.
#
# A fresh home folder holds what an earlier run would have left: the cached catalog
# (registry-cache.json: the sample registry's catalog without its notices), the cached
# mascots with the hostile module (fixtures/mascots/hostile.mjs) as grumbot-2's, and
# an installed Grumbot 2 bundle in ~/.vst3. A stand-in xdg-open first on PATH logs
# every call. The application starts offline (in namespaces of its own where the
# system allows them), shows the cached catalog and loads the module, which tries to
# uninstall its product, dismiss notices, open addresses with shell commands in them,
# resize the window and more. Checked once the page has asked for the module and had
# time to run it:
#  - the bundle is still there, dismissed-notices.json was never written, the
#    stand-in browser was never started, no command ran, the window keeps its size
#    of 560 x 640;
#  - the application is still running and its page still animates.
# A screenshot of the window goes to the artifact folder (second argument).
set -uo pipefail
app="$1"
out="${2:-$(mktemp -d)}"
mkdir -p "$out"
here="$(cd "$(dirname "$0")" && pwd)"
fixtures="$here/../support/fixtures"
. "$here/../support/session.sh"

work="$(mktemp -d)"
export HOME="$work/home"
data="$HOME/.config/TARVO/Fern Hall"
bundle="$HOME/.vst3/Grumbot 2.vst3"
mkdir -p "$data/mascots" "$data/banners" "$bundle/Contents" "$work/bin"
unset WAYLAND_DISPLAY

pids=()
xvfb=""
cleanup() {
    stop_all
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    [ -f "$work/app.out" ] && { echo "--- application output"; tail -40 "$work/app.out"; }
    exit 1
}

# --- the application-data folder as an earlier run would have left it
write_cached_catalog "$fixtures" "$data" || fail "could not write the cached catalog"
cp "$fixtures/mascots/hostile.mjs" "$data/mascots/grumbot-2.mjs"
cp "$fixtures/mascots/grumbot-2.svg" "$data/mascots/grumbot-2.svg"
for id in grumbot-lite hissmoth; do
    cp "$fixtures/mascots/$id.mjs" "$fixtures/mascots/$id.svg" "$data/mascots/"
done
cat >"$bundle/Contents/Info.plist" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>de.tarvo.grumbot2</string>
<key>CFBundleShortVersionString</key><string>1.0.0</string>
</dict></plist>
EOF
cache_before="$(sha256sum "$data/registry-cache.json" | cut -d' ' -f1)"

# --- a browser that only logs what it was asked to open
cat >"$work/bin/xdg-open" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >>"$work/xdg-open.log"
exit 0
EOF
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

# --- a watch on the mascot folder: which cached files the application opens
python3 - "$data/mascots" "$work/opened.log" <<'EOF' &
import ctypes, os, struct, sys
libc = ctypes.CDLL('libc.so.6', use_errno=True)
fd = libc.inotify_init()
IN_OPEN = 0x20
if fd < 0 or libc.inotify_add_watch(fd, sys.argv[1].encode(), IN_OPEN) < 0:
    sys.exit(1)
with open(sys.argv[2], 'a', buffering=1) as log:
    while True:
        buf = os.read(fd, 65536)
        i = 0
        while i < len(buf):
            _, _, _, n = struct.unpack_from('iIII', buf, i)
            log.write(buf[i + 16:i + 16 + n].rstrip(b'\0').decode() + '\n')
            i += 16 + n
EOF
pids+=($!)

# --- a private display
start_display 420 470 || fail "Xvfb did not start"

# --- the application, offline and on its own (no network, a /var/tmp of its own)
isolation_for "$work/vartmp" -n
"${isolate[@]}" "$app" >"$work/app.out" 2>&1 &
app_pid=$!
pids+=($app_pid)

win="$(window_named '^TARVO Fernhall$')"
[ -n "$win" ] || fail "no window appeared"

# The page asks for the module once it has the cached catalog's state.
for _ in $(seq 150); do
    grep -qx 'grumbot-2.mjs' "$work/opened.log" 2>/dev/null && break
    sleep 0.2
done
grep -qx 'grumbot-2.mjs' "$work/opened.log" 2>/dev/null || fail "the page never loaded the cached mascot module"
echo "the page loaded the hostile module"
# Time for the module to run, for whatever it started to arrive, and for the page to
# give up on it.
sleep 6

shot() {
    import -window root "$work/screen.png" 2>/dev/null || return 1
    eval "$(xdotool getwindowgeometry --shell "$win" 2>/dev/null)"
    convert "$work/screen.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$1" 2>/dev/null
}

# --- nothing reached the native side
status=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAIL: $1"; status=1; fi; }
check "the Grumbot 2 bundle is still installed" '[ -f "$bundle/Contents/Info.plist" ]'
check "no notice was dismissed" '[ ! -e "$data/dismissed-notices.json" ]'
check "no browser, mail program or file manager was started" '[ ! -e "$work/xdg-open.log" ]'
check "no command from the module ran" '[ ! -e "$HOME/hostile-grumbot-2" ]'
check "the cached catalog is unchanged" '[ "$(sha256sum "$data/registry-cache.json" | cut -d" " -f1)" = "$cache_before" ]'
check "the application is still running" 'kill -0 "$app_pid" 2>/dev/null'
eval "$(xdotool getwindowgeometry --shell "$win" 2>/dev/null)"
check "the window keeps its size (got ${WIDTH:-?} x ${HEIGHT:-?})" '[ "${WIDTH:-0}" = 560 ] && [ "${HEIGHT:-0}" = 640 ]'

# --- the page still draws: two pictures of the window a moment apart differ
shot "$out/hostile-mascot.png" || fail "no screenshot"
sleep 0.7
shot "$work/later.png" || fail "no second screenshot"
changed="$(compare -metric AE "$out/hostile-mascot.png" "$work/later.png" null: 2>&1 | awk '{print $1}')"
check "the page still animates (changed pixels: ${changed:-none})" '[ -n "$changed" ] && [ "$changed" -eq "$changed" ] 2>/dev/null && [ "$changed" -gt 0 ]'

[ -e "$work/xdg-open.log" ] && { echo "--- xdg-open was called with"; cat "$work/xdg-open.log"; }
[ "$status" -eq 0 ] || fail "the hostile module reached the native side or stopped the page"
echo "hostile mascot in the real application: passed"
