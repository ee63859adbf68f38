#!/usr/bin/env bash
# The native tests under ThreadSanitizer, the concurrency stress tests among them, in a build
# of their own (no page, no benchmarks). Any report of a data race fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/build.sh build-tsan -DTELVANE_TSAN=ON -DTELVANE_BENCH=OFF -DTELVANE_BUILD_WEB=OFF
cd build-tsan
# glib and libsecret run threads of their own and are not instrumented: see the suppressions.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/../tests/native/tsan.supp" ctest -j"${TELVANE_JOBS:-$(nproc)}" --output-on-failure
