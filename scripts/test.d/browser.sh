#!/usr/bin/env bash
# Every browser test (tests/e2e/**/*.test.mjs): the window host driven through its own page against
# the stand-in service and agent, inside a network namespace that has only `lo` and its own PIDs,
# with a private keyring for the credential store.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash tests/e2e/run.sh
