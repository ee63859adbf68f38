#!/usr/bin/env bash
# The session controls in the window host against the stand-in service and agent: bottom tabs,
# operations panel and immersive. Inside a namespace with only `lo` and its own PIDs, so nothing
# leaves the machine and nothing outlives the run.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec bash tests/e2e/run.sh web/controls.test.mjs
