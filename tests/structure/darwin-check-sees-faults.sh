#!/bin/sh
# The macOS configure check must fail on the mistakes it is there for. A copy of the
# source tree gets one fault at a time and the check is run on it:
#   - the Linux web view helper's folder added without a system guard (pkg-config is
#     asked for GTK and WebKitGTK, and configuring fails);
#   - the smoke test's guard dropped (a Linux-only test exists on macOS);
#   - a library built from a platform/linux source.
#   darwin-check-sees-faults.sh <source folder>
set -u
src="${1:?usage: darwin-check-sees-faults.sh <source folder>}"
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

copy_tree() {
    rm -rf "$work/src"
    mkdir -p "$work/src"
    (cd "$src" && tar --exclude='./build*' --exclude='*/node_modules' --exclude='./.git' -cf - .) | (cd "$work/src" && tar -xf -)
}

failed=0
expect_fault() {   # <what> <expected text>
    out=$("$here/check-darwin-configure.sh" "$work/src" "$work/check")
    if [ $? -eq 0 ]; then
        echo "FAIL: the macOS configure check passed a tree with $1"
        failed=1
    fi
    case "$out" in
        *"$2"*) ;;
        *) echo "FAIL: for $1 the check did not report: $2"; echo "$out" | head -20; failed=1 ;;
    esac
}

copy_tree
printf '\nadd_subdirectory(platform/webhost)\n' >> "$work/src/CMakeLists.txt"
expect_fault "an unguarded web view helper" "gtk+-3.0"

copy_tree
sed -i 's/^if(FERNHALL_APP AND CMAKE_SYSTEM_NAME STREQUAL "Linux")$/if(FERNHALL_APP)/' "$work/src/tests/smoke/CMakeLists.txt"
expect_fault "an unguarded smoke test" "Linux-only test app_smoke exists on macOS"

copy_tree
printf '\nadd_library(leak STATIC platform/linux/PlatformWordLinux.cpp)\n' >> "$work/src/CMakeLists.txt"
expect_fault "a Linux source in a library" "target leak compiles platform/linux/PlatformWordLinux.cpp on macOS"

[ "$failed" -eq 0 ] && echo "macOS configure check: sees all three faults"
[ "$failed" -eq 0 ]
