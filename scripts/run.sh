#!/usr/bin/env bash
# Builds everything and opens the Telvane window against the local stand-in service.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
# The stand-in service on 127.0.0.1:8080, the page's configured API base (web/.env), for as long as the app runs.
devkit/node_modules/.bin/tsx devkit/service/main.ts --port 8080 &
service=$!
trap 'kill "$service" 2>/dev/null || true; wait "$service" 2>/dev/null || true' EXIT
build/telvane "$@"
