#!/usr/bin/env bash
# Chat, clipboard and files in a session in the window host, against the stand-in service and
# agent. Inside a namespace with only `lo` and its own PIDs, so nothing leaves the machine and
# nothing outlives the run.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec bash tests/e2e/run.sh web/features.test.mjs
