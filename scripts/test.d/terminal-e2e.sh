#!/usr/bin/env bash
# The SSH terminal of a control session and the agent-key page in the window host against the
# stand-in service and agent, with a private keyring for the credential store. Inside a
# namespace with only `lo` and its own PIDs, so nothing leaves the machine or outlives the run.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec unshare -n -p -f --mount-proc --kill-child -- sh -c 'ip link set lo up && exec "$@"' sh \
  env TELVANE_IN_NETNS=1 bash scripts/with-keyring.sh bash tests/e2e/run.sh web/terminal.test.mjs web/agent-keys.test.mjs
