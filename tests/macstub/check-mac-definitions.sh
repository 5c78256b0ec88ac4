#!/bin/sh
# Every operation a platform header promises, defined by a Linux source, must have a
# macOS definition too: a header that gains a function and only the Linux source that
# defines it would otherwise leave the macOS build to fail at linking, where nobody
# here looks. Compares the external functions of the hub:: and tarvo:: namespaces that
# the Linux objects in the platform library define with those the macOS objects
# (compiled by mac_sources_compile) define. Classes of the Linux sources' own (declared
# in a header in platform/linux) are the Linux sources' business and left out.
#   check-mac-definitions.sh <source folder> <platform library> <macOS object> ...
set -u
src="${1:?usage: check-mac-definitions.sh <source folder> <platform library> <macOS object> ...}"
lib="${2:?usage}"
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Linux-internal classes: the names of the headers in platform/linux.
internal=$(for h in "$src"/platform/linux/*.h; do [ -e "$h" ] && basename "$h" .h; done | sed 's/^/::/; s/$/::/' | tr '\n' '|' | sed 's/|$//')

# With -A every line names its archive member; only members built from platform/linux count.
members=$(for c in "$src"/platform/linux/*.cpp; do basename "$c"; done | sed 's/\./\\./g; s/^/:/; s/$/\\.o:/' | tr '\n' '|' | sed 's/|$//')
nm -C --defined-only -g -A "$lib" 2>/dev/null \
    | grep -E "$members" \
    | awk '$2 == "T" { $1 = ""; $2 = ""; sub(/^  /, ""); print }' \
    | grep -E '^(hub|tarvo)::' > "$work/linux.txt"
if [ -n "$internal" ]; then
    grep -vE "$internal" "$work/linux.txt" > "$work/linux-public.txt"
else
    cp "$work/linux.txt" "$work/linux-public.txt"
fi
for o in "$@"; do nm -C --defined-only -g "$o"; done \
    | awk '$2 == "T" { $1 = ""; $2 = ""; sub(/^  /, ""); print }' | sort -u > "$work/mac.txt"

count=$(sort -u "$work/linux-public.txt" | grep -c .)
if [ "$count" -eq 0 ]; then
    echo "FAIL: no Linux platform functions found in $lib"
    exit 1
fi
missing=$(sort -u "$work/linux-public.txt" | comm -23 - "$work/mac.txt")
if [ -n "$missing" ]; then
    echo "FAIL: defined for Linux but not for macOS (platform/mac):"
    echo "$missing" | sed 's/^/  /'
    exit 1
fi
echo "macOS definitions: all $count platform functions of the Linux sources are defined for macOS too"
