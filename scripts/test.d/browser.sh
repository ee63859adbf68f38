#!/usr/bin/env bash
# Browser tests: the window host driven through its own page, inside a
# network namespace that has only `lo`.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash tests/e2e/run.sh
