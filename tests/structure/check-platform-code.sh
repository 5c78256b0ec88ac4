#!/bin/sh
# Fails when an operating-system choice is made outside platform/: the system macros
# anywhere else (tests, benchmarks and fuzz targets included; a test for one system
# is chosen by CMake), or the catalog's word for macOS in product code, which asks
# hub::platformWord() instead. Tests, benchmarks and fuzz targets may carry "macos" as
# data (catalog documents and seeds written for that system).
#   check-platform-code.sh <source root>
set -u
root="${1:?usage: check-platform-code.sh <source root>}"
cd "$root" || exit 2

failed=0
macros=$(grep -rnE '\b(JUCE_MAC|JUCE_IOS|JUCE_LINUX|JUCE_BSD|JUCE_WINDOWS|__APPLE__|__linux__|_WIN32)\b' \
             --include='*.h' --include='*.cpp' --include='*.mm' --include='*.c' \
             core app manager scan registry install selfupdate tests bench fuzz 2>/dev/null)
if [ -n "$macros" ]; then
    echo "PLATFORM: system macros outside platform/:"
    echo "$macros"
    failed=1
fi

words=$(grep -rn 'macos' core app manager scan registry install selfupdate WebUI cmake CMakeLists.txt 2>/dev/null)
if [ -n "$words" ]; then
    echo "PLATFORM: the word \"macos\" in product code outside platform/:"
    echo "$words"
    failed=1
fi

[ "$failed" -eq 0 ] && echo "platform code: system choices only in platform/"
[ "$failed" -eq 0 ]
