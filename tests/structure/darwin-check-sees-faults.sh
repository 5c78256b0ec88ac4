#!/bin/sh
# The macOS configure check must fail on the mistakes it is there for. A copy of the
# source tree gets one fault at a time and the check is run on it:
#   - the Linux web view helper's folder added without a system guard (pkg-config is
#     asked for GTK and WebKitGTK, and configuring fails);
#   - the smoke test's guard dropped (a Linux-only test exists on macOS);
#   - a library built from a platform/linux source;
#   - libarchive and a dynamic libcrypto linked into the application;
# and configuring for macOS refuses a JUCE before 8.0.2.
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

# Libraries no user's Mac has: libarchive, and OpenSSL's libcrypto as a dynamic library.
copy_tree
printf '\nfind_package(LibArchive REQUIRED)\ntarget_link_libraries(TarvoFernhall PRIVATE LibArchive::LibArchive)\n' >> "$work/src/CMakeLists.txt"
sed -i '/set(OPENSSL_USE_STATIC_LIBS TRUE)/d' "$work/src/CMakeLists.txt"
expect_fault "libarchive linked" "target TarvoFernhall links the dynamic library /usr/lib/x86_64-linux-gnu/libarchive.so"
case "$out" in *"libcrypto.so on macOS"*) ;; *) echo "FAIL: a dynamic libcrypto was not reported"; failed=1 ;; esac

# A JUCE older than 8.0.2 is refused on macOS, found as a package or named as a folder.
configure_refuses() {   # <what> <expected text> <cmake arguments> ...
    what="$1"; expect="$2"; shift 2
    rm -rf "$work/old"
    out=$(cmake -S "$src" -B "$work/old" -G Ninja --toolchain "$here/darwin/Toolchain.cmake" "$@" 2>&1)
    if [ $? -eq 0 ]; then echo "FAIL: configuring for macOS accepted $what"; failed=1; fi
    case "$out" in *"$expect"*) ;; *) echo "FAIL: for $what configuring did not say: $expect"; failed=1 ;; esac
}
configure_refuses "an installed JUCE 8.0.1" "JUCE 8.0.1 at" -DJUCE_DIR="$here/darwin/juce" -DFERNHALL_STUB_JUCE_VERSION=8.0.1
mkdir -p "$work/juce7/modules/juce_core"
printf 'project(JUCE VERSION 7.0.5 LANGUAGES C CXX)\n' > "$work/juce7/CMakeLists.txt"
configure_refuses "a JUCE 7.0.5 source folder" "JUCE 7.0.5 at $work/juce7" -DFERNHALL_JUCE_DIR="$work/juce7"

[ "$failed" -eq 0 ] && echo "macOS configure check: sees all seven faults"
[ "$failed" -eq 0 ]
