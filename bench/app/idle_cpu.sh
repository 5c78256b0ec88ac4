#!/usr/bin/env bash
# What the application costs while nothing happens: CPU time of its whole process tree
# (the application, the web view helper and WebKit's network and web processes, from
# /proc/<pid>/stat utime + stime of every descendant) over a stretch of idle time, on a
# private Xvfb display:
#   - animated: the window open, the page showing the cached catalog with three mascots
#     and the night scene;
#   - hidden: the same window unmapped (what minimising does; Xvfb has no window
#     manager, so the window is unmapped directly);
#   - reference: the web view probe in the same helper with a page that changes one dot
#     on the scene's beat, window open: the floor for an animated page.
# Prints each as a percentage of one core and the animated run against the reference.
# Clock ticks count in hundredths of a second, too coarse for a window that is nearly
# idle (0.1 % over 20 s is two ticks), so each run also gives the time on the CPU its
# threads report in nanoseconds (/proc/<pid>/task/<tid>/schedstat; a thread that ends
# during the run loses what it used, so this "exact" figure can only be low).
#
#   idle_cpu.sh <app> <webview_probe> [<seconds per run, default 20> [<rounds, default 1>]]
#
# With several rounds it prints each and the medians.
#
# A benchmark, not a test: it prints and exits 0 when it could measure, 1 when it
# could not (no display, no window, the page never came up).
set -uo pipefail
app="$1"
probe="$2"
secs="${3:-20}"
rounds="${4:-1}"
here="$(cd "$(dirname "$0")" && pwd)"
fixtures="$here/../../tests/support/fixtures"
. "$here/../../tests/support/session.sh"
tick="$(getconf CLK_TCK)"

work="$(mktemp -d)"
export HOME="$work/home"
data="$HOME/.config/TARVO/Fern Hall"
mkdir -p "$data/mascots" "$data/banners"
unset WAYLAND_DISPLAY
# No text probe here: reading the page's text four times a second would be measured too.

pids=()
xvfb=""
cleanup() {
    stop_all
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "cannot measure: $*"; exit 1; }

# --- what an earlier run would have left: the sample catalog and its mascots
write_cached_catalog "$fixtures" "$data" || fail "could not write the cached catalog"
for id in grumbot-2 grumbot-lite hissmoth; do
    cp "$fixtures/mascots/$id.mjs" "$fixtures/mascots/$id.svg" "$data/mascots/"
done

# --- a private display
start_display 470 520 || fail "Xvfb did not start"

# "pid ticks" (utime + stime in clock ticks) of a process and all its descendants, now.
tree_ticks() {
    local root="$1"
    awk -v root="$root" '
        FNR == 1 {
            line = $0
            sub(/^.*\) /, "", line)          # after the command name, which may hold spaces
            split(line, f, " ")
            pid = FILENAME; sub(/^\/proc\//, "", pid); sub(/\/stat$/, "", pid)
            parent[pid] = f[2]
            ticks[pid] = f[12] + f[13]
            n = $0; sub(/^[^(]*\(/, "", n); sub(/\) [^)]*$/, "", n); gsub(/ /, "_", n)
            name[pid] = n
        }
        END {
            keep[root] = 1
            do {
                grown = 0
                for (p in parent) if (!(p in keep) && (parent[p] in keep)) { keep[p] = 1; grown = 1 }
            } while (grown)
            for (p in keep) if (p in ticks) print p, ticks[p], name[p]
        }' /proc/[0-9]*/stat 2>/dev/null
}

# "tid nanoseconds" of every thread of the tree of $1: time on the CPU so far.
tree_thread_ns() {
    local p f ns
    for p in $(tree_ticks "$1" | cut -d' ' -f1); do
        for f in /proc/"$p"/task/*/schedstat; do
            read -r ns _ <"$f" 2>/dev/null || continue
            f="${f%/schedstat}"
            echo "${f##*/} $ns"
        done
    done
}

# Per cent of one core used by the tree of $1 over $secs seconds. The tree is read
# every second and each process counts what it used since it was first seen (or all
# of it, when it started meanwhile), so a process that ends loses at most a second.
# What each process used goes to the file $2 ("name per-cent" lines), the figure from
# the threads' nanoseconds to $2.exact.
measure() {
    local root="$1" parts="$2" t0 t1 pid ticks comm i
    declare -A first=() last=() names=()
    while read -r pid ticks comm; do first[$pid]=$ticks; last[$pid]=$ticks; names[$pid]=$comm; done < <(tree_ticks "$root")
    tree_thread_ns "$root" >"$parts.ns0"
    t0="$(date +%s.%N)"
    for (( i = 0; i < secs; i++ )); do
        sleep 1
        while read -r pid ticks comm; do
            [ -n "${first[$pid]+x}" ] || first[$pid]=0
            last[$pid]=$ticks
            names[$pid]=$comm
        done < <(tree_ticks "$root")
    done
    t1="$(date +%s.%N)"
    tree_thread_ns "$root" >"$parts.ns1"
    awk -v t0="$t0" -v t1="$t1" 'NR == FNR { a[$1] = $2; next } { s += $2 - ($1 in a ? a[$1] : 0) }
        END { printf "%.3f\n", 100 * s / 1e9 / (t1 - t0) }' "$parts.ns0" "$parts.ns1" >"$parts.exact"
    local used=0
    : >"$parts"
    for pid in "${!last[@]}"; do
        used=$(( used + last[$pid] - first[$pid] ))
        echo "${names[$pid]} $(( last[$pid] - first[$pid] ))" >>"$parts"
    done
    awk -v t0="$t0" -v t1="$t1" -v hz="$tick" '{ sum[$1] += $2 } END { for (n in sum) printf "%s %.2f\n", n, 100 * sum[n] / hz / (t1 - t0) }' \
        "$parts" >"$parts.tmp" && mv "$parts.tmp" "$parts"
    awk -v u="$used" -v t0="$t0" -v t1="$t1" -v hz="$tick" 'BEGIN { printf "%.2f", 100 * u / hz / (t1 - t0) }'
}

# --- the application, offline (in namespaces of its own where the system allows them)
isolation_for "$work/vartmp" -n >/dev/null
"${isolate[@]}" "$app" >"$work/app.out" 2>&1 &
pids+=($!)
root=$!   # the unshare wrapper execs the application: this is the application itself
win="$(window_named '^TARVO Fernhall$' 150)"
[ -n "$win" ] || fail "no application window appeared"

# --- the reference: one dot on the same beat, in the same helper (the probe's window
# opens right over the application's, so each is unmapped while the other is measured)
"$probe" --dot $(( (rounds * 3 * (secs + 3) + 90) * 1000 )) >"$work/probe.out" 2>&1 &
pids+=($!)
ref_root=$!
for _ in $(seq 150); do grep -q '^shown' "$work/probe.out" && break; sleep 0.2; done
grep -q '^shown' "$work/probe.out" || fail "the reference page never came up"
ref_win="$(window_named '^probe$' 150)"
[ -n "$ref_win" ] || fail "no reference window appeared"
xdotool windowunmap "$ref_win"
sleep 10   # the application's page loaded, mascots drawn, start-up work done

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
: >"$work/animated.all"; : >"$work/hidden.all"; : >"$work/reference.all"; : >"$work/hidden.exact.all"
echo "process tree CPU over ${secs} s idle, per cent of one core, ${rounds} round(s):"
for (( r = 1; r <= rounds; r++ )); do
    xdotool windowunmap "$ref_win"
    xdotool windowmap "$win"
    sleep 3
    animated="$(measure "$root" "$work/animated.parts")"
    xdotool windowunmap "$win"
    sleep 3
    hidden="$(measure "$root" "$work/hidden.parts")"
    xdotool windowmap "$ref_win"
    sleep 3
    reference="$(measure "$ref_root" "$work/reference.parts")"
    echo "$animated" >>"$work/animated.all"; echo "$hidden" >>"$work/hidden.all"; echo "$reference" >>"$work/reference.all"
    cat "$work/hidden.parts.exact" >>"$work/hidden.exact.all"
    echo "  round $r: animated $animated % ($(cat "$work/animated.parts.exact") % exact)," \
         "window unmapped $hidden % ($(cat "$work/hidden.parts.exact") % exact)," \
         "reference $reference % ($(cat "$work/reference.parts.exact") % exact)"
done
animated="$(median <"$work/animated.all")"
hidden="$(median <"$work/hidden.all")"
reference="$(median <"$work/reference.all")"
hidden_exact="$(median <"$work/hidden.exact.all")"

echo "medians:"
echo "  application, animated scene:         $animated %   (goal at most 2 %)"
echo "  application, window unmapped:        $hidden %   (goal at most 0.1 %; $hidden_exact % exact)"
echo "  reference, one dot on the same beat: $reference %"
echo "by process, last round:"
for run in animated hidden reference; do
    printf '  %-10s' "$run"
    sort -k2 -g -r "$work/$run.parts" | awk '$2 > 0 { printf " %s %s %%;", $1, $2 }'
    echo
done
awk -v a="$animated" -v r="$reference" 'BEGIN {
    if (r > 0) printf "animated / reference: %.2f\n", a / r; else print "animated / reference: no ratio (reference used no CPU)" }'
