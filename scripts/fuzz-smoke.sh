#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one briefly on its seed corpus,
# as many at a time as the machine has cores (each target runs on one).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-20}"
jobs="${FUZZ_JOBS:-$(nproc)}"

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DFERNHALL_FUZZ=ON -DFERNHALL_APP=OFF -DFERNHALL_TESTS=OFF -DFERNHALL_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)"

results="$(mktemp -d)"
trap 'rm -rf "$results"' EXIT

# One target: its corpus copied into a folder of its own, its verdict and log kept in
# $results under its name.
run_one() {
    local target="$1" seconds="$2" results="$3"
    local name area corpus work
    name="$(basename "$target")"
    area="$(basename "$(dirname "$target")")"
    corpus="fuzz/$area/corpus/$name"
    work="$(mktemp -d)"
    [ -d "$corpus" ] && cp -r "$corpus/." "$work/" 2>/dev/null || true
    echo "fuzz: $name for ${seconds}s"
    if "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 "$work" >"$results/$name.log" 2>&1; then
        touch "$results/$name.passed"
    else
        touch "$results/$name.failed"
    fi
    rm -rf "$work"
}
export -f run_one

find build-fuzz/fuzz -maxdepth 2 -type f -name 'fuzz_*' -perm -u+x | sort \
    | xargs -r -P "$jobs" -I{} bash -c 'run_one "$1" "$2" "$3"' _ {} "$seconds" "$results"

failed=0
for f in "$results"/*.failed; do
    [ -e "$f" ] || continue
    name="$(basename "$f" .failed)"
    echo "fuzz: $name FAILED"; tail -40 "$results/$name.log"
    failed=$((failed + 1))
done
ran="$(find "$results" -name '*.passed' | wc -l)"
total="$(find build-fuzz/fuzz -maxdepth 2 -type f -name 'fuzz_*' -perm -u+x | wc -l)"
[ "$((ran + failed))" -eq "$total" ] || { echo "fuzz: only $((ran + failed)) of $total targets reported"; failed=$((failed + 1)); }

echo "fuzz: $ran passed, $failed failed"
[ "$failed" -eq 0 ]
