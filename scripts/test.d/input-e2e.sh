#!/usr/bin/env bash
# Remote input in the window host against the stand-in service and agent: a tap on the picture and
# text typed into the soft keyboard arrive at the agent as INPT events. Inside a namespace with only
# `lo` and its own PIDs, so nothing leaves the machine and nothing outlives the run.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec bash tests/e2e/run.sh web/input.test.mjs
