#!/bin/sh
# The signing step's check of what the application links (cmake/MacLinkedLibraries.cmake)
# runs only on a Mac, on `otool -L`; here a stand-in otool answers with the system's
# frameworks and libcurl, once with a library from a package manager's folder added.
#   mac-links-sees-faults.sh <source folder>
set -u
src="${1:?usage: mac-links-sees-faults.sh <source folder>}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/otool" <<OTOOL
#!/bin/sh
printf '%s:\n' "\$2"
printf '\t/System/Library/Frameworks/WebKit.framework/Versions/A/WebKit (compatibility version 1.0.0, current version 1.0.0)\n'
printf '\t/usr/lib/libcurl.4.dylib (compatibility version 7.0.0, current version 9.0.0)\n'
cat "$work/extra"
OTOOL
chmod +x "$work/otool"
check() { PATH="$work:$PATH" cmake -DFERNHALL_EXECUTABLE=/Applications/TarvoFernhall.app/Contents/MacOS/TarvoFernhall \
              -P "$src/cmake/MacLinkedLibraries.cmake" 2>&1; }

failed=0
: > "$work/extra"
out=$(check) || { echo "FAIL: the system's libraries were refused:"; echo "$out"; failed=1; }
printf '\t/opt/homebrew/opt/libarchive/lib/libarchive.13.dylib (compatibility version 20.0.0, current version 20.7.0)\n' > "$work/extra"
if out=$(check); then
    echo "FAIL: a library from Homebrew's folder was accepted"; failed=1
fi
case "$out" in *"/opt/homebrew/opt/libarchive/lib/libarchive.13.dylib"*) ;; *) echo "FAIL: the library was not named: $out"; failed=1 ;; esac
[ "$failed" -eq 0 ] && echo "linked-library check: passes the system's, refuses another"
[ "$failed" -eq 0 ]
