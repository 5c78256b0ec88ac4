#!/bin/sh
# Configures the project as for macOS on this Linux machine (tests/structure/darwin:
# a toolchain file naming Darwin, a stand-in JUCE 8 package) and checks what macOS would
# get, without compiling anything:
#   - the configure and generate steps pass, and nothing asks pkg-config for a module
#     (GTK and WebKitGTK are the Linux web view helper's; a stand-in pkg-config records
#     every question and answers none);
#   - the application, every logic library and the tests that need no Linux helper exist;
#   - no Linux-only target or test exists, and no target compiles a Linux-only source;
#   - every dynamic library a target links is the system's (the tests may also link
#     the developer's test tools).
#   check-darwin-configure.sh <source folder> [<work folder>]
set -u
src="${1:?usage: check-darwin-configure.sh <source folder> [<work folder>]}"
here=$(cd "$(dirname "$0")" && pwd)
work="${2:-}"
if [ -z "$work" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
rm -rf "$work/build" "$work/bin" "$work/pkgconfig.log"
mkdir -p "$work/bin" "$work/build/.cmake/api/v1/query"
: > "$work/build/.cmake/api/v1/query/codemodel-v2"

cat > "$work/bin/pkg-config" <<PKG
#!/bin/sh
[ "\$1" = "--version" ] && { echo 0.29.2; exit 0; }
echo "\$*" >> "$work/pkgconfig.log"
exit 1
PKG
chmod +x "$work/bin/pkg-config"

if ! cmake -S "$src" -B "$work/build" -G Ninja --toolchain "$here/darwin/Toolchain.cmake" \
        -DJUCE_DIR="$here/darwin/juce" -DPKG_CONFIG_EXECUTABLE="$work/bin/pkg-config" \
        -DFERNHALL_FUZZ=OFF > "$work/configure.log" 2>&1; then
    echo "FAIL: the project does not configure for macOS:"
    grep -A6 "CMake Error" "$work/configure.log" | head -40
    [ -s "$work/pkgconfig.log" ] && echo "pkg-config was asked: $(sort -u "$work/pkgconfig.log" | tr '\n' ' ')"
    exit 1
fi

ctest --test-dir "$work/build" -N 2>/dev/null | sed -n 's/^ *Test *#[0-9]*: *//p' > "$work/tests.txt"

python3 - "$work" "$src" <<'PY'
import json, os, sys
work, src = sys.argv[1], os.path.realpath(sys.argv[2])
reply = os.path.join(work, "build", ".cmake", "api", "v1", "reply")
index = json.load(open(os.path.join(reply, sorted(f for f in os.listdir(reply) if f.startswith("index-"))[-1])))
codemodel = next(r for r in index["reply"].values() if isinstance(r, dict) and r.get("kind") == "codemodel")
model = json.load(open(os.path.join(reply, codemodel["jsonFile"])))
targets = {}
for t in model["configurations"][0]["targets"]:
    targets[t["name"]] = json.load(open(os.path.join(reply, t["jsonFile"])))
tests = set(open(os.path.join(work, "tests.txt")).read().split())

failures = []
# What macOS builds and runs: the application, the logic libraries, the tests that
# need no Linux helper, the benchmarks of the logic, and the signing step.
for name in ["TarvoFernhall", "sign_app", "fernhall_core", "fernhall_platform", "fernhall_scan", "fernhall_registry",
             "fernhall_install", "fernhall_selfupdate", "fernhall_manager", "fernhall_app", "fernhall_webui",
             "test_core", "test_core_text", "test_platform", "test_webhost", "test_scan", "test_registry",
             "test_install", "test_install_download", "test_selfupdate", "test_manager", "test_app",
             "bench_scan", "bench_registry", "bench_manager", "bench_install"]:
    if name not in targets:
        failures.append("target %s is missing on macOS" % name)
for name in ["layers", "platform_code_in_platform", "structure_checks_see_faults", "mac_features", "mac_selectors"]:
    if name not in tests:
        failures.append("test %s is missing on macOS" % name)

# Linux only: the WebKitGTK helper and what drives it, the .deb, pkexec, the signing
# tool and the package signatures (Linux packages), the plug-in archives (libarchive),
# the Linux system tests.
for name in ["fernhall-webhost", "fake_webhost", "webview_probe", "test_webhost_helper", "bench_webhost",
             "test_platform_linux", "fernhall-sign", "test_signing", "signature_probe", "package",
             "test_package", "package_swap_probe", "bench_package", "test_install_archive"]:
    if name in targets:
        failures.append("Linux-only target %s exists on macOS" % name)
for name in ["app_smoke", "app_smoke_sees_wrong_version", "e2e_webview_hostile_mascot", "package_deb",
             "webview_round_trip", "webview_typing"]:
    if name in tests:
        failures.append("Linux-only test %s exists on macOS" % name)

# Sources of one system only; the last two folders are Linux's system installer and
# update steps.
linux_only = ["platform/linux/", "platform/webhost/", "platform/systeminstall/", "platform/applyupdate/",
              "tests/platform/linux/", "install/PackageArchive.cpp"]
mac_sources = set()
for name, t in sorted(targets.items()):
    for s in t.get("sources", []):
        path = s["path"]
        if os.path.isabs(path):
            path = os.path.relpath(os.path.realpath(path), src)
        if any(path.startswith(p) for p in linux_only):
            failures.append("target %s compiles %s on macOS" % (name, path))
        if name == "fernhall_platform" and path.startswith("platform/mac/"):
            mac_sources.add(path)
if "platform/mac/WebBrowserComponentMac.cpp" not in mac_sources:
    failures.append("fernhall_platform does not compile the macOS sources (platform/mac)")

# Linked on macOS: only what every Mac has. Frameworks, static archives and the
# system's own dynamic libraries (in /usr/lib, or the SDK's stubs of them); the tests
# (never the application) may also link the test tools of the developer's machine.
# Here /usr/lib/<architecture> stands in for the system's folder.
system_libraries = {"curl", "z", "c++", "c++abi", "objc", "System", "iconv", "sqlite3", "xml2", "resolv",
                    "m", "pthread", "dl", "c"}
test_tools = {"gtest", "gtest_main", "gmock", "gmock_main", "cpp-httplib"}
def library_name(fragment):
    base = os.path.basename(fragment)
    if fragment.startswith("-l"):
        return fragment[2:], True
    for suffix in (".so", ".dylib", ".tbd"):
        if suffix in base:
            name = base.split(suffix)[0]
            return (name[3:] if name.startswith("lib") else name), True
    return base, False
def system_folder(fragment):
    if fragment.startswith("-l"):
        return True
    folder = os.path.normpath(os.path.dirname(fragment.replace("//", "/")))
    return folder == "/usr/lib" or (folder.startswith("/usr/lib/") and folder.count("/") == 3) \
        or "/SDKs/MacOSX" in folder
for name, t in sorted(targets.items()):
    for f in t.get("link", {}).get("commandFragments", []):
        fragment = f["fragment"].strip()
        if f.get("role") != "libraries" or not fragment or fragment.startswith("-framework") \
                or fragment.endswith(".a") or fragment.startswith("-Wl") or fragment == "-pthread":
            continue
        lib, dynamic = library_name(fragment)
        if not dynamic:
            continue
        if lib in system_libraries and system_folder(fragment):
            continue
        if lib in test_tools and name != "TarvoFernhall":
            continue
        failures.append("target %s links the dynamic library %s on macOS (not the system's)" % (name, fragment.replace("//", "/")))

for f in failures:
    print("FAIL: " + f)
if failures:
    sys.exit(1)
print("darwin configure: %d targets, %d tests, %d macOS platform sources, no Linux-only part, only system libraries linked"
      % (len(targets), len(tests), len(mac_sources)))
PY
status=$?
# CMake's own find modules for curl, OpenSSL and libarchive ask pkg-config first and
# do without it; any other question is a Linux library asked for on macOS.
asked=$(sed 's/--[a-z-]*//g' "$work/pkgconfig.log" 2>/dev/null | tr ' ' '\n' | grep -v '^$' \
        | grep -vx 'libcurl\|openssl\|libarchive' | sort -u | tr '\n' ' ')
if [ -n "$asked" ]; then
    echo "FAIL: pkg-config was asked for: $asked"
    status=1
fi
exit $status
