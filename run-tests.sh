#!/usr/bin/env bash
# Installs what is needed, builds everything and runs all tests: the C++ tests, the
# page tests in headless Chromium, the application smoke test under Xvfb, and a
# short run of every fuzz target. The fuzz run happens whether or not CTest passed;
# both outcomes are reported at the end, and the script fails if either failed.
set -uo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh || exit 1

jobs="$(nproc)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
cmake --build build -j"$jobs" || exit 1

(cd build && ctest --output-on-failure -j"$jobs" --timeout 600)
ctest_rc=$?

scripts/fuzz-smoke.sh
fuzz_rc=$?

echo "summary: ctest $([ $ctest_rc -eq 0 ] && echo passed || echo "FAILED ($ctest_rc)"), fuzz smoke $([ $fuzz_rc -eq 0 ] && echo passed || echo "FAILED ($fuzz_rc)")"
[ $ctest_rc -eq 0 ] && [ $fuzz_rc -eq 0 ]
