#!/usr/bin/env bash
# Installs what is needed, builds the application and starts it.
#
#   ./run-app.sh            the application, on the vendor's registry
#   ./run-app.sh --sample   the application on a sample registry served on this machine:
#                           the loopback vendor server (tests/support/vendor_server.py,
#                           its test CA put into the system trust store first) with
#                           three sample products whose Linux packages hold stand-in
#                           bundles (not real plug-ins), signed with the sample key that
#                           development builds accept. Install, uninstall and the notice
#                           can be tried at once, an update after publishing a newer
#                           release (the script prints the command); installs go to
#                           ~/.vst3. The server stops when the application ends.
set -euo pipefail
cd "$(dirname "$0")"

sample=0
case "${1:-}" in
    "") ;;
    --sample) sample=1 ;;
    *) echo "usage: $0 [--sample]" >&2; exit 2 ;;
esac

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target TarvoFernhall -j"$(nproc)"
app="build/TarvoFernhall_artefacts/RelWithDebInfo/TARVO Fernhall"

if [ "$sample" -eq 0 ]; then
    exec "$app"
fi

tls=/var/tmp/fernhall-test-tls
tests/support/make-test-ca.sh "$tls"

work="$(mktemp -d)"
server_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# The server ends when its standard input closes; it stays open through a fifo this
# script holds until it ends.
mkdir -p "$work/www"
mkfifo "$work/in" "$work/out"
python3 tests/support/vendor_server.py --root "$work/www" --cert "$tls/server.crt" --key "$tls/server.key" \
    <"$work/in" >"$work/out" &
server_pid=$!
exec 8>"$work/in"
exec 9<"$work/out"
read -r -t 20 word port _ <&9 || { echo "the sample server did not start" >&2; exit 1; }
[ "$word" = PORT ] || { echo "the sample server did not start" >&2; exit 1; }
origin="https://localhost:$port"

key=tests/support/fixtures/signing/sample-key.pem
python3 tests/e2e/sample_registry.py "$work/www" "$origin" "$key" grumbot-2=1.0.0 grumbot-lite=1.4.2 hissmoth=0.9.0
echo "sample registry at $origin (stops when the application ends)"
echo "to publish Grumbot 2 1.1.0 while it runs (then press Refresh):"
echo "  python3 tests/e2e/sample_registry.py '$work/www' $origin $key grumbot-2=1.0.0,1.1.0 grumbot-lite=1.4.2 hissmoth=0.9.0"

"$app" --registry "$origin"
