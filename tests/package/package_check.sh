#!/usr/bin/env bash
# Builds the manager's Debian package as a release is built and checks it as a user's
# system would meet it:
#  - the development build tree refuses to be packaged (it trusts the sample key);
#  - a Release build of what the package holds is made in <build folder>/package-release
#    (kept between runs, so later runs only build what changed), and packed there;
#  - no packaged file holds the sample key, in base64 or raw (the same check finds it
#    in the development build's application, so it can see it);
#  - lintian reports nothing (its one override, the vendor's /opt location, is in the
#    package);
#  - its name, its exact file list with modes and owners, and its control fields
#    (Depends names the runtime libraries, the fonts, pkexec and apt);
#  - that every library the executables link, and the X11 libraries the framework
#    opens at run time, come from a package named in Depends;
#  - the desktop entry is valid and starts the packaged executable, its icon is there;
#  - unpacked into an empty root, the application starts from there under Xvfb with a
#    fresh home folder, finds its web view helper next to itself, and its page shows the
#    package's version (the smoke check, run on the unpacked copy).
#
#   package_check.sh <source folder> <build folder> <version> <executable name> <smoke script> [<output folder>]
set -uo pipefail
src="$1"
build="$2"
version="$3"
exe="$4"
smoke="$5"
out="${6:-$(mktemp -d)}"
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$out"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

arch="$(dpkg --print-architecture)"
name="tarvo-fernhall_${version}_${arch}.deb"

# --- The development build is never packaged: cpack stops with its reason.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/dev-out" >"$work/dev-cpack.log" 2>&1 \
    && { cat "$work/dev-cpack.log"; fail "cpack packaged the development build"; }
grep -q "made from a Release build only" "$work/dev-cpack.log" \
    || { cat "$work/dev-cpack.log"; fail "cpack refused the development build without saying why"; }
[ -z "$(find "$work/dev-out" -name '*.deb' 2>/dev/null)" ] || fail "a .deb was left from the development build"
echo "development build: refused"

# --- A Release build of what the package holds, then the package from it.
# The framework library is taken from the development build (the same sources and
# definitions; it holds no key), so it is not compiled a second time.
release="$build/package-release"
cmake -S "$src" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFERNHALL_TESTS=OFF -DFERNHALL_BENCH=OFF \
      -DFERNHALL_FRAMEWORK_ARCHIVE="$build/libfernhall_juce.a" \
      >"$work/release-configure.log" 2>&1 || { cat "$work/release-configure.log"; fail "the Release build did not configure"; }
cmake --build "$release" --target TarvoFernhall fernhall-webhost fernhall-apply-update fernhall-system-install \
      fernhall_package_changelog >"$work/release-build.log" 2>&1 \
    || { tail -40 "$work/release-build.log"; fail "the Release build failed"; }
cpack -G DEB --config "$release/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log"; fail "cpack did not make the package from the Release build"; }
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

# --- The root-side programs are the shipped builds: they know no test options (a test
# build would take them and go on to look at the file; these refuse the use as wrong).
"$applier" --tool /bin/false /nonexistent.deb 1.1.0 AAAA >"$work/applier.txt" 2>&1
code=$?
[ "$code" -eq 2 ] || { cat "$work/applier.txt"; fail "fernhall-apply-update answered $code to test options, expected 2 (wrong use)"; }
installer="$root/opt/tarvo-fernhall/fernhall-system-install"
"$installer" --key AAAA /nonexistent.tar.gz grumbot-2 1.1.0 AAAA /usr/lib/vst3 >"$work/installer.txt" 2>&1
code=$?
[ "$code" -eq 2 ] || { cat "$work/installer.txt"; fail "fernhall-system-install answered $code to test options, expected 2 (wrong use)"; }

# --- No packaged file trusts the sample key: neither its base64 text (how key lists are
# compiled in) nor its 32 raw bytes appear anywhere in the package. The same search
# finds the key in the development build's application, so it would see it here.
sample_key="$(head -1 "$src/tests/support/fixtures/signing/sample-key.pub" | tr -d '[:space:]')"
holds_key() {   # holds_key <file or folder>...: lists the files that hold the key
    python3 - "$sample_key" "$@" <<'PY'
import base64, os, sys
text = sys.argv[1].encode()
raw = base64.b64decode(sys.argv[1])
for top in sys.argv[2:]:
    paths = [top] if os.path.isfile(top) else [os.path.join(d, f) for d, _, fs in os.walk(top) for f in fs]
    for p in paths:
        if os.path.isfile(p) and not os.path.islink(p):
            with open(p, 'rb') as f:
                data = f.read()
            if text in data or raw in data:
                print(p)
PY
}
dev_app="$(dirname "$(find "$build/TarvoFernhall_artefacts" -maxdepth 2 -type f -name "$exe" | head -1)")/$exe"
[ -n "$(holds_key "$dev_app")" ] || fail "the key search does not find the sample key in the development build ($dev_app)"
found="$(holds_key "$root")"
[ -z "$found" ] || fail "packaged files hold the sample key: $found"
echo "sample key: in no packaged file (found in the development build)"

# --- lintian: nothing to report (its errors and warnings; the one tag the vendor's /opt
# location earns is overridden in the package itself). Its notes are kept for people.
lintian "$deb" >"$work/lintian.txt" 2>"$work/lintian.err"
code=$?
[ "$code" -eq 0 ] && [ ! -s "$work/lintian.txt" ] || { cat "$work/lintian.txt" "$work/lintian.err"; fail "lintian reports the package (status $code)"; }
lintian --display-info "$deb" >"$out/lintian-notes.txt" 2>/dev/null
echo "lintian: nothing to report ($(wc -l <"$out/lintian-notes.txt") notes in $out/lintian-notes.txt)"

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
