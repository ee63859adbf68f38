#!/usr/bin/env bash
# The native frame cipher and key agreement against an independent one on node:crypto.
set -euo pipefail
cd "$(dirname "$0")/../.."
node tests/interop/e2e_interop.mjs build/telvane
