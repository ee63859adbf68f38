#!/usr/bin/env bash
# The stand-in agent: type check and self-tests (sessions over loopback in a namespace with only
# lo; its key agreement and frames against the native build).
set -euo pipefail
cd "$(dirname "$0")/../../devkit/agent"
npx tsc --noEmit -p tsconfig.json
TELVANE_BINARY="$PWD/../../build/telvane" TELVANE_REQUIRE_NATIVE=1 bash test/run.sh
# Smoke check against headless Chromium's WebRTC and decoders (prints latency figures too).
bash bench/browser.sh --check --seconds 2
