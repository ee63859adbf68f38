#!/usr/bin/env bash
# Runs every benchmark and prints the figures; benchmarks never fail the build.
# Native benchmarks (Google Benchmark), then the page -> native -> page round
# trips through the window host (inside a loopback-only network namespace).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build -j4

echo "=== native benchmarks ==="
build/telvane_bench "$@"

echo "=== bridge round trips ==="
unshare -n -p -f --mount-proc --kill-child -- sh -c 'ip link set lo up && exec "$@"' sh node bench/bridge/roundtrip.mjs

echo "=== page video sinks ==="
unshare -n -p -f --mount-proc --kill-child -- sh -c 'ip link set lo up && exec "$@"' sh node bench/media/sinks.mjs
