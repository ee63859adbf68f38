#!/usr/bin/env bash
# Sound, stream quality and displays in a control session in the window host, against the
# stand-in service and agent. Inside a namespace with only `lo` and its own PIDs.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec bash tests/e2e/run.sh web/stream.test.mjs
