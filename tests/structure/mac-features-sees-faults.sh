#!/bin/sh
# The macOS feature lint (scripts/check-mac-features.py) must fail on each of its rules.
# A small tree with one fault per rule is written to a temporary folder and checked:
# the C++ library pieces above the target, a libcurl option newer than the oldest
# system's libcurl, a second deployment target, a README that names another one, and,
# in a second tree set to macOS 10.14, module workers and std::filesystem.
#   mac-features-sees-faults.sh <source folder>
set -u
src="${1:?usage: mac-features-sees-faults.sh <source folder>}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tree() {   # <deployment target> <target the README names>
    rm -rf "$work/t"
    mkdir -p "$work/t/core" "$work/t/platform/mac" "$work/t/tests/core" "$work/t/WebUI/main" "$work/t/cmake" "$work/t/platform/linux"
    printf 'set(CMAKE_OSX_DEPLOYMENT_TARGET "%s" CACHE STRING "")\n' "$1" > "$work/t/CMakeLists.txt"
    printf '## Building on macOS\n\nDeployment target: macOS %s.\n' "$2" > "$work/t/README.md"
    printf 'new Worker(url, { type: "module" });\n' > "$work/t/WebUI/main/10-page.js"
    printf 'CURLcode f (CURL* e) { return curl_easy_setopt (e, CURLOPT_PROTOCOLS_STR, "https"); } // fine: Linux\n' \
        > "$work/t/platform/linux/Fine.cpp"
}

failed=0
expect() {   # <what> <expected text>
    case "$out" in *"$2"*) ;; *) echo "FAIL: the lint did not report $1: $2"; failed=1 ;; esac
}

tree 12.0 11.0
printf '#include <charconv>\nint w (char* b, double d) { return (int) (std::to_chars (b, b + 32, d).ptr - b); }\n' > "$work/t/core/Write.cpp"
printf '#include <charconv>\n// std::to_chars in a comment is not a use\nvoid r (const char* a, double& d) { std::from_chars (a, a + 3, d); }\n' > "$work/t/tests/core/Read.cpp"
printf '#include <memory_resource>\n' > "$work/t/core/Pool.h"
printf 'void f (CURL* e) { curl_easy_setopt (e, CURLOPT_QUICK_EXIT, 1L); }\n' > "$work/t/platform/mac/Quick.cpp"
printf 'set(CMAKE_OSX_DEPLOYMENT_TARGET 13.0)\n' > "$work/t/cmake/Other.cmake"
out=$(python3 "$src/scripts/check-mac-features.py" "$work/t")
[ $? -eq 0 ] && { echo "FAIL: the lint passed a tree with faults"; failed=1; }
expect "floating-point to_chars" "core/Write.cpp:2 uses std::to_chars"
expect "from_chars" "tests/core/Read.cpp:3 uses std::from_chars"
expect "std::pmr" "core/Pool.h:1 uses std::pmr (macOS 14)"
expect "a newer libcurl option" "platform/mac/Quick.cpp:1 uses CURLOPT_QUICK_EXIT (libcurl 7.87.0); macOS 12.0 brings libcurl 7.77.0"
expect "a second deployment target" "cmake/Other.cmake:1 sets or names the deployment target a second time"
expect "the README's other target" "the README names the deployment target as 11.0, CMakeLists.txt sets 12.0"
expect "the number of findings (a comment and a Linux source are not findings)" "6 findings"
[ "$failed" -ne 0 ] && echo "$out"

tree 10.14 10.14
printf '#include <filesystem>\n' > "$work/t/core/Paths.cpp"
out=$(python3 "$src/scripts/check-mac-features.py" "$work/t")
[ $? -eq 0 ] && { echo "FAIL: the lint passed a tree set to macOS 10.14"; failed=1; }
expect "std::filesystem below 10.15" "core/Paths.cpp:1 uses std::filesystem (macOS 10.15)"
expect "module workers below 12" "the page starts module workers"

[ "$failed" -ne 0 ] && echo "$out"
[ "$failed" -eq 0 ] && echo "macOS feature lint: sees every planted fault"
[ "$failed" -eq 0 ]
