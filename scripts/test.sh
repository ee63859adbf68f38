#!/usr/bin/env bash
# Everything CI runs: set-up, the build, native tests (plain and under ASan+UBSan),
# the page's type check, import rules and unit tests, and the browser tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

step() { printf '\n=== %s ===\n' "$*"; }

step "native build"
# Warnings fail CI; a plain build only reports them.
bash scripts/build.sh build -DTELVANE_WERROR=ON
step "native tests"
(cd build && ctest -j"${TELVANE_JOBS:-$(nproc)}" --output-on-failure --timeout 300)

step "native tests under ASan and UBSan"
bash scripts/build.sh build-asan -DTELVANE_SANITIZE=ON -DTELVANE_BENCH=OFF -DTELVANE_BUILD_WEB=OFF -DTELVANE_WERROR=ON
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest -j"${TELVANE_JOBS:-$(nproc)}" --output-on-failure --timeout 600)

step "page type check and import rules"
# eslint.config.js holds the import direction; eslint.test.ts shows it refuses planted wrong imports.
(cd web && npx tsc --noEmit -p . && npx eslint .)

step "page unit tests"
(cd web && npx vitest run)

for extra in scripts/test.d/*.sh; do
  [ -e "$extra" ] || continue
  step "$(basename "$extra" .sh)"
  bash "$extra"
done
echo "all tests passed"
