#!/usr/bin/env bash
# Session figures (bench/session/latency.mjs) in a network namespace with only lo and its own PIDs.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec unshare -n -p -f --mount-proc --kill-child -- sh -c 'ip link set lo up && exec "$@"' sh \
  env NODE_PATH="$PWD/tests/e2e/node_modules" node bench/session/latency.mjs "$@"
