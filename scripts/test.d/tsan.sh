#!/usr/bin/env bash
# The native tests under ThreadSanitizer, the concurrency stress tests among them, in a build
# of their own (no page, no benchmarks). Any report of a data race fails the step. With
# --build-only it only builds (scripts/test.sh builds it ahead).
set -euo pipefail
cd "$(dirname "$0")/../.."
# -O1 with line tables only (-g1): reports keep their files and lines; it compiles in about half
# the time of -O2 -g.
bash scripts/build.sh build-tsan -DTELVANE_TSAN=ON -DTELVANE_BENCH=OFF -DTELVANE_BUILD_WEB=OFF \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
if [ "${1:-}" = --build-only ]; then exit 0; fi
cd build-tsan
# glib and libsecret run threads of their own and are not instrumented: see the suppressions.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/../tests/native/tsan.supp" ctest -j"${TELVANE_JOBS:-$(nproc)}" --output-on-failure
