#!/usr/bin/env bash
# The libFuzzer targets (tests/fuzz/*_fuzz.cpp), each run briefly from a few seeds in a
# fresh corpus. FUZZ_SECONDS sets the total time (default 60); scripts/fuzz.sh runs them
# for longer. With --build-only it only builds them (scripts/test.sh builds them ahead).
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "${1:-}" = --build-only ]; then exec bash scripts/fuzz.sh --build-only; fi
total=${FUZZ_SECONDS:-60}
count=$(ls tests/fuzz/*_fuzz.cpp | wc -l)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash scripts/fuzz.sh --seconds $(( total / count )) --corpus "$work"
