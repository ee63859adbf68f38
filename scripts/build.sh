#!/usr/bin/env bash
# Builds the page and the native program into build/ (or the folder given), as a development
# build: its page may reach the stand-in service on 127.0.0.1:8080, as the tests and
# scripts/run.sh need. A shipped build passes -DTELVANE_DEVELOPMENT=OFF (the CMake default).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELVANE_DEVELOPMENT=ON "$@" > /dev/null
cmake --build "$dir" -j"${TELVANE_JOBS:-$(nproc)}"
