#!/usr/bin/env bash
# Builds everything and opens the Telvane window against the local stand-in service.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
exec build/telvane "$@"
