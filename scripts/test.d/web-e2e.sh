#!/usr/bin/env bash
# The page in the window host against the stand-in service: sign-in, the token in a real
# keyring across a restart, the device list, pairing. Inside a namespace with only `lo` (and
# its own PIDs, so nothing outlives the run), with a private keyring for the credential store.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec unshare -n -p -f --mount-proc --kill-child -- sh -c 'ip link set lo up && exec "$@"' sh \
  env TELVANE_IN_NETNS=1 bash scripts/with-keyring.sh bash tests/e2e/run.sh web/signin.test.mjs
