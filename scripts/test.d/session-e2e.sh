#!/usr/bin/env bash
# A control session in the window host against the stand-in service and agent: the whole road,
# consent refused and timed out, leaving, a key mismatch. Inside a namespace with only `lo` and
# its own PIDs, so nothing leaves the machine and nothing outlives the run.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec bash tests/e2e/run.sh web/session.test.mjs
