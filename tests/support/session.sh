# Shared steps of the scripts that drive the real application or the web view probe on
# a display of their own (end-to-end tests, the smoke test, the idle benchmark). Sourced;
# each script keeps its own fail() and clean-up and uses these:
#
#   start_display FIRST LAST   a free display number in FIRST..LAST, Xvfb on it (its pid
#                              in $xvfb, its output in $work/xvfb-<number>.log), DISPLAY
#                              exported; returns 1 when it did not come up
#   window_named PATTERN [TRIES]
#                              prints the id of the first window whose name matches
#                              PATTERN, waiting up to TRIES x 0.2 s (default 100); empty
#                              when none appeared
#   isolation_for VARTMP [-n]  sets the array `isolate` to a command prefix that runs a
#                              program in namespaces of its own with VARTMP as its
#                              /var/tmp (where the framework keeps its one-instance lock,
#                              so an instance someone else started does not take over the
#                              start) and, with -n, without network; empty where the
#                              system does not allow that
#   stop_all                   ends every pid in the array `pids` (TERM, then KILL)
#   write_cached_catalog FIXTURES DATA
#                              DATA/registry-cache.json as an earlier run would have left
#                              it: the sample registry's catalog without notices, signed
#                              with the sample key development builds accept

start_display() {
    local first="$1" last="$2" n
    disp=""
    for n in $(seq "$first" "$last"); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { disp=":$n"; break; }
    done
    [ -n "$disp" ] || return 1
    Xvfb "$disp" -screen 0 1024x768x24 -nolisten tcp >"${work:-/tmp}/xvfb-${disp#:}.log" 2>&1 &
    xvfb=$!
    export DISPLAY="$disp"
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && return 0; sleep 0.1; done
    xdpyinfo >/dev/null 2>&1
}

window_named() {
    local pattern="$1" tries="${2:-100}" win=""
    for _ in $(seq "$tries"); do
        win="$(xdotool search --name "$pattern" 2>/dev/null | head -1)"
        [ -n "$win" ] && break
        sleep 0.2
    done
    echo "$win"
}

isolation_for() {
    local vartmp="$1" flags="-rm"
    [ "${2:-}" = "-n" ] && flags="-rnm"
    mkdir -p "$vartmp"
    isolate=(unshare "$flags" sh -c 'mount --bind "$0" /var/tmp && exec "$@"' "$vartmp")
    if ! "${isolate[@]}" true 2>/dev/null; then
        echo "note: no private namespaces here; starting the application without"
        isolate=()
    fi
}

stop_all() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    sleep 0.5
    for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
}

write_cached_catalog() {
    local fixtures="$1" data="$2"
    python3 - "$fixtures/registry/registry/v1/catalog.json" "$data/registry-cache.json" \
        "$fixtures/signing/sample-key.pem" "$fixtures/../../e2e" <<'EOF'
import json, sys
sys.path.insert(0, sys.argv[4])
from sample_registry import write_signed_cache
text = open(sys.argv[1], encoding='utf-8').read().replace('{{origin}}', 'https://downloads.tarvo.de')
catalog = json.loads(text)
catalog['notices'] = []   # no banner over the scene, whatever the date
write_signed_cache(sys.argv[2], catalog, sys.argv[3], '2026-12-09T08:15:00Z')
EOF
}
