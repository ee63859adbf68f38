#!/usr/bin/env bash
# Agent-send -> painted latency in headless Chromium (see browser-latency.ts), in a network
# namespace with only lo. Extra arguments go to the script (--check, --seconds N).
set -euo pipefail
cd "$(dirname "$0")/.."
exec unshare -n -- sh -c 'ip link set lo up && exec "$@"' sh npx tsx bench/browser-latency.ts "$@"
