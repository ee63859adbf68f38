#!/usr/bin/env bash
# The controlled-mode page in the window host with a controller peer (wrtc) and the stand-in
# service, inside a namespace with only `lo`.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash tests/e2e/run.sh web/controlled.test.mjs
