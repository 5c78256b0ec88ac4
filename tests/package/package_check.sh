#!/usr/bin/env bash
# Builds the manager's Debian package from the built executables and checks it as a
# user's system would meet it:
#  - its name, its exact file list with modes and owners, and its control fields
#    (Depends names the runtime libraries, the fonts, pkexec and apt);
#  - that every library the executables link, and the X11 libraries the framework
#    opens at run time, come from a package named in Depends;
#  - the desktop entry is valid and starts the packaged executable, its icon is there;
#  - unpacked into an empty root, the application starts from there under Xvfb with a
#    fresh home folder, finds its web view helper next to itself, and its page shows the
#    package's version (the smoke check, run on the unpacked copy).
#
#   package_check.sh <build folder> <version> <executable name> <smoke script> [<output folder>]
set -uo pipefail
build="$1"
version="$2"
exe="$3"
smoke="$4"
out="${5:-$(mktemp -d)}"
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$out"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

arch="$(dpkg --print-architecture)"
name="tarvo-fernhall_${version}_${arch}.deb"

# --- Build the package into a folder of its own.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log"; fail "cpack did not make the package (are TarvoFernhall and fernhall-webhost built?)"; }
made="$(cd "$work/out" && ls -- *.deb 2>/dev/null)"
[ "$made" = "$name" ] || fail "expected exactly $name, cpack made: ${made:-nothing}"
deb="$work/out/$name"
cp "$deb" "$out/"
echo "built $name ($(stat -c %s "$deb") bytes)"

# --- File list: every path with its type, mode and owner, nothing more and nothing less.
dpkg-deb -c "$deb" | while read -r perms owner _size _date _time path; do
    echo "$perms $owner $path"
done | sort >"$work/files.txt"
sed "s|@EXE@|$exe|" "$here/expected-files.txt" | sort >"$work/expected.txt"
diff -u "$work/expected.txt" "$work/files.txt" >"$work/files.diff" \
    || { cat "$work/files.diff"; fail "the package's file list differs from expected-files.txt"; }
echo "file list: $(wc -l <"$work/files.txt") entries as expected"

# --- Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "tarvo-fernhall" ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', expected $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)', expected $arch"
depends="$(field Depends)"
# The package names in Depends, one per line (alternatives and versions dropped).
echo "$depends" | tr ',|' '\n\n' | sed 's/(.*)//; s/^ *//; s/ *$//' | grep -v '^$' | sort -u >"$work/depends.txt"
for p in libwebkit2gtk-4.1-0 libgtk-3-0 libcurl4 libssl3 libfreetype6 fonts-inter fonts-jetbrains-mono pkexec apt xdg-utils; do
    grep -qx "$p" "$work/depends.txt" || fail "Depends lacks $p: $depends"
done

# --- Unpack into an empty root.
root="$work/root"
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x failed"
app="$root/opt/tarvo-fernhall/$exe"
helper="$root/opt/tarvo-fernhall/fernhall-webhost"
applier="$root/opt/tarvo-fernhall/fernhall-apply-update"
[ -x "$app" ] && [ -x "$helper" ] && [ -x "$applier" ] || fail "the unpacked executables are missing or not executable"

# --- The update program is the shipped build: it knows no test options (a test build
# would take --tool and go on to look at the file; this one refuses the use as wrong).
"$applier" --tool /bin/false /nonexistent.deb AAAA >"$work/applier.txt" 2>&1
code=$?
[ "$code" -eq 2 ] || { cat "$work/applier.txt"; fail "fernhall-apply-update answered $code to test options, expected 2 (wrong use)"; }

# --- The password prompt's action claims exactly the packaged update program.
policy="$root/usr/share/polkit-1/actions/de.tarvo.fernhall.apply-update.policy"
claimed="$(python3 -c 'import sys, xml.etree.ElementTree as E
a = E.parse(sys.argv[1]).getroot().find("action")
print(a.get("id"), *[n.text for n in a.findall("annotate") if n.get("key") == "org.freedesktop.policykit.exec.path"])' "$policy")" \
    || fail "the polkit action is not well-formed XML"
[ "$claimed" = "de.tarvo.fernhall.apply-update /opt/tarvo-fernhall/fernhall-apply-update" ] \
    || fail "the polkit action claims '$claimed'"

# --- Libraries: each one the executables need resolves here and belongs to a package
# that Depends names, and so do the X11 libraries the framework loads itself.
owner_of() {   # the package that holds a library file, or nothing
    local f="$1" pkg
    for candidate in "$f" "$(readlink -f "$f")" "/usr$f" "${f#/usr}"; do
        pkg="$(dpkg -S "$candidate" 2>/dev/null | head -1 | cut -d: -f1)"
        [ -n "$pkg" ] && { echo "$pkg"; return; }
    done
}
needed=()
for bin in "$app" "$helper" "$applier"; do
    ldd "$bin" | grep -q "not found" && { ldd "$bin" | grep "not found"; fail "$(basename "$bin"): a library is missing"; }
    while read -r lib; do needed+=("$lib"); done < <(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
done
needed+=(libX11.so.6 libXext.so.6 libXcursor.so.1 libXinerama.so.1 libXrandr.so.2 libXrender.so.1)
for lib in $(printf '%s\n' "${needed[@]}" | sort -u); do
    path="$(/sbin/ldconfig -p | awk -v l="$lib" '$1 == l && /x86-64|x86_64|64bit/ { print $NF; exit }')"
    [ -z "$path" ] && path="$(/sbin/ldconfig -p | awk -v l="$lib" '$1 == l { print $NF; exit }')"
    [ -n "$path" ] || fail "$lib is not on this system"
    pkg="$(owner_of "$path")"
    [ -n "$pkg" ] || fail "no package owns $path ($lib)"
    grep -qx "$pkg" "$work/depends.txt" || fail "$lib comes from $pkg, which Depends does not name: $depends"
done
echo "libraries: ${#needed[@]} needed, each from a package in Depends"

# --- Desktop entry and icon.
desktop="$root/usr/share/applications/tarvo-fernhall.desktop"
desktop-file-validate "$desktop" || fail "the desktop entry is not valid"
execLine="$(sed -n 's/^Exec=//p' "$desktop")"
[ "$execLine" = "\"/opt/tarvo-fernhall/$exe\"" ] || fail "Exec is '$execLine', expected the packaged executable"
icon="$(sed -n 's/^Icon=//p' "$desktop")"
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no icon named $icon in the package"

# --- The unpacked application starts and answers.
echo "starting $app"
"$smoke" "$app" "$out/smoke" "$version" || fail "the application from the package did not start as it should"

echo "package check: passed"
