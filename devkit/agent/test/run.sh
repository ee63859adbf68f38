#!/usr/bin/env bash
# The agent's self-tests. They talk only to loopback; inside a fresh network namespace that has
# only lo (as root), nothing could leave the machine even by mistake.
set -euo pipefail
cd "$(dirname "$0")/.."
tests=(test/*.test.ts)
if [ "$(id -u)" = 0 ] && [ -z "${TELVANE_IN_NETNS:-}" ] && command -v unshare > /dev/null; then
  exec unshare -n -- sh -c 'ip link set lo up && TELVANE_IN_NETNS=1 exec "$@"' sh node --import tsx --test "${tests[@]}"
fi
exec node --import tsx --test "${tests[@]}"
