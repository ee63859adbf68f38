#!/usr/bin/env bash
# The app pages in the window host against the stand-in service: profile, settings, received files,
# about with the update manifest, and the scan page with Chromium's fake camera showing a QR code.
# Inside a namespace with only `lo` and its own PIDs (tests/e2e/run.sh sets them up).
set -euo pipefail
cd "$(dirname "$0")/../.."
exec bash tests/e2e/run.sh web/apppages.test.mjs
