#!/usr/bin/env bash
# Runs the browser tests inside a network namespace that has only `lo`, and a
# PID namespace of their own: when the run ends, however it ends, the kernel
# ends every process it started (no browser is left behind).
# Arguments (test files, node --test options) go to node's test runner.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
if [ "${TELVANE_IN_NETNS:-}" != 1 ]; then
  exec unshare -n -p -f --mount-proc --kill-child -- sh -c 'ip link set lo up && exec "$@"' sh env TELVANE_IN_NETNS=1 bash "$here/run.sh" "$@"
fi
cd "$here"
if [ "$#" -eq 0 ]; then
  set -- ./*.test.mjs
fi
exec node --test --test-concurrency=1 --test-timeout=600000 "$@"
