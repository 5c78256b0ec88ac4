#!/bin/sh
# The C++ library check must fail on what it is there for. Each planted source is
# compiled by it with the flags of a real target:
#   - std::from_chars into a double (Apple's library has none for the deployment target);
#   - std::to_chars from a double (Apple's library: macOS 13.3 on);
#   - a macOS source without one of the SDK includes it needs (<crt_externs.h>);
#   - a function the SDK marks as deprecated (warnings of that kind are errors here).
#   check-libcxx-sees-faults.sh <source folder> <build folder>
set -u
src="${1:?usage: check-libcxx-sees-faults.sh <source folder> <build folder>}"
build="${2:?usage}"
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/platform/mac"

cat > "$work/FromChars.cpp" <<'CPP'
#include <charconv>
double readNumber (const char* first, const char* last)
{
    double d = 0;
    std::from_chars (first, last, d);
    return d;
}
CPP
cat > "$work/ToChars.cpp" <<'CPP'
#include <charconv>
int writeNumber (char* first, char* last, double d)
{
    return (int) (std::to_chars (first, last, d).ptr - first);
}
CPP
grep -v '#include <crt_externs.h>' "$src/platform/mac/ProcessSpawnMac.cpp" > "$work/platform/mac/ProcessSpawnMac.cpp"
cat > "$work/platform/mac/DigestMac.cpp" <<'CPP'
#include <CommonCrypto/CommonDigest.h>
void digest (const void* data, unsigned size, unsigned char* out)
{
    CC_MD5 (data, size, out);
}
CPP

out=$(python3 "$here/check-libcxx-compile.py" "$src" "$build" fernhall_core="$work/FromChars.cpp" \
          fernhall_core="$work/ToChars.cpp" fernhall_platform="$work/platform/mac/ProcessSpawnMac.cpp" \
          fernhall_platform="$work/platform/mac/DigestMac.cpp" 2>&1)
failed=0
case "$out" in *", 4 failed,"*) ;; *) echo "FAIL: the C++ library check did not fail all four planted sources"; failed=1 ;; esac
for expect in "FromChars.cpp (fernhall_core)" "from_chars" \
              "floating-point std::to_chars (macOS 13.3) is above this macOS deployment target" \
              "ProcessSpawnMac.cpp (fernhall_platform)" "_NSGetEnviron" \
              "DigestMac.cpp (fernhall_platform)" "'CC_MD5' is deprecated"; do
    case "$out" in *"$expect"*) ;; *) echo "FAIL: the C++ library check did not report: $expect"; failed=1 ;; esac
done
[ "$failed" -ne 0 ] && echo "$out"
[ "$failed" -eq 0 ] && echo "C++ library check: sees all four faults"
[ "$failed" -eq 0 ]
