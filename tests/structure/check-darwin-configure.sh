#!/bin/sh
# Configures the project as for macOS on this Linux machine (tests/structure/darwin:
# a toolchain file naming Darwin, a stand-in JUCE 8 package) and checks what macOS would
# get, without compiling anything:
#   - the configure and generate steps pass, and nothing asks pkg-config for a module
#     (GTK and WebKitGTK are the Linux web view helper's; a stand-in pkg-config records
#     every question and answers none);
#   - the application, every logic library and the tests that need no Linux helper exist;
#   - no Linux-only target or test exists, and no target compiles a Linux-only source.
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
             "test_install", "test_install_download", "test_package", "test_selfupdate", "test_manager", "test_app",
             "bench_scan", "bench_registry", "bench_manager", "bench_install", "bench_package"]:
    if name not in targets:
        failures.append("target %s is missing on macOS" % name)
for name in ["layers", "platform_code_in_platform", "structure_checks_see_faults"]:
    if name not in tests:
        failures.append("test %s is missing on macOS" % name)

# Linux only: the WebKitGTK helper and what drives it, the .deb, pkexec, the signing
# tool and the package signatures (Linux packages), the Linux system tests.
for name in ["fernhall-webhost", "fake_webhost", "webview_probe", "test_webhost_helper", "bench_webhost",
             "test_platform_linux", "fernhall-sign", "test_signing", "signature_probe", "package"]:
    if name in targets:
        failures.append("Linux-only target %s exists on macOS" % name)
for name in ["app_smoke", "app_smoke_sees_wrong_version", "e2e_webview_hostile_mascot", "package_deb",
             "webview_round_trip", "webview_typing"]:
    if name in tests:
        failures.append("Linux-only test %s exists on macOS" % name)

# Sources of one system only; the last two folders are Linux's system installer and
# update steps.
linux_only = ["platform/linux/", "platform/webhost/", "platform/systeminstall/", "platform/applyupdate/",
              "tests/platform/linux/"]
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

for f in failures:
    print("FAIL: " + f)
if failures:
    sys.exit(1)
print("darwin configure: %d targets, %d tests, %d macOS platform sources, no Linux-only part"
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
