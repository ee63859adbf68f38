#!/usr/bin/env bash
# The libFuzzer targets (tests/fuzz/*_fuzz.cpp), built with clang under ASan and UBSan
# and each run briefly from a few seeds. FUZZ_SECONDS sets the total time (default 50).
set -euo pipefail
cd "$(dirname "$0")/../.."
total=${FUZZ_SECONDS:-50}

CC=clang-19 CXX=clang++-19 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELVANE_FUZZ=ON \
  -DTELVANE_TESTS=OFF -DTELVANE_BENCH=OFF -DTELVANE_BUILD_WEB=OFF -DTELVANE_WERROR=OFF > /dev/null
targets=()
for src in tests/fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
cmake --build build-fuzz -j4 --target "${targets[@]}"

seconds=$(( total / ${#targets[@]} ))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for t in "${targets[@]}"; do
  corpus="$work/$t"
  mkdir -p "$corpus"
  printf '\x00{"args":{"sessionId":"x","wireB64":"AAAA"}}' > "$corpus/json"
  printf '\x00{"args":["x","AA=="],"extra":[1,2.5,null,true]}' > "$corpus/array"
  printf '\x01QUJDRA==' > "$corpus/text"
  head -c 41 /dev/zero > "$corpus/frame"
  printf 'CHAT0123456789abcdef-plaintext' > "$corpus/plain"
  echo "fuzzing $t for ${seconds}s"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "build-fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -print_final_stats=1 "$corpus" 2> "$work/$t.log" || { tail -50 "$work/$t.log"; exit 1; }
  grep -E '^stat::number_of_executed_units|^Done' "$work/$t.log" || true
done
echo "fuzz: ${#targets[@]} passed, 0 failed"
