#!/usr/bin/env bash
# The stand-in service: type check and its own tests (loopback only).
set -euo pipefail
cd "$(dirname "$0")/../../devkit"
npx tsc --noEmit -p tsconfig.json
npm test
