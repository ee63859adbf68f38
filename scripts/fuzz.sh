#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz/*_fuzz.cpp) with clang under ASan and UBSan and
# runs each for as long as asked:
#
#   bash scripts/fuzz.sh [--seconds N | --runs N] [--jobs N] [--corpus DIR] [target...]
#
# --seconds N   time per target (default 60); --runs N stops each after N inputs instead
# --jobs N      parallel fuzzing processes per target (default 1), under nice
# --timeout N   seconds after which one input counts as hung (default 60: a niced run on a
#               busy machine can wait several seconds for the processor)
# --corpus DIR  where corpora and crash inputs are kept (default build-fuzz/corpus; kept
#               between runs, so each run starts where the last one stopped)
# --build-only  builds the targets and ends
# target        names such as dispatch_fuzz (default: all)
#
# Runs inside a network namespace with only lo when it can (as root), so that nothing a
# target sends can leave the machine; the targets' own folders go under the corpus folder.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60 runs= jobs=1 timeout=60 corpus=build-fuzz/corpus build_only=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --corpus) corpus=$2; shift 2 ;;
    --build-only) build_only=1; shift ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [ ${#targets[@]} -eq 0 ]; then
  for src in tests/fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

build() {
  CC=clang-19 CXX=clang++-19 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELVANE_FUZZ=ON \
    -DTELVANE_TESTS=OFF -DTELVANE_BENCH=OFF -DTELVANE_BUILD_WEB=OFF -DTELVANE_WERROR=OFF > /dev/null
  cmake --build build-fuzz -j"${TELVANE_JOBS:-4}" --target "${targets[@]}"
}
if ((build_only)); then
  build
  exit 0
fi

if [ -z "${TELVANE_FUZZ_NETNS:-}" ] && [ "$(id -u)" = 0 ] && command -v unshare > /dev/null; then
  export TELVANE_FUZZ_NETNS=1
  exec unshare -n -- sh -c 'ip link set lo up && exec "$@"' sh bash "$0" --seconds "$seconds" ${runs:+--runs "$runs"} \
    --jobs "$jobs" --timeout "$timeout" --corpus "$corpus" "${targets[@]}"
fi
build

mkdir -p "$corpus"
corpus=$(cd "$corpus" && pwd)
# The targets' scratch folders (the dispatcher target's sandbox): in memory where there is
# /dev/shm, so that the files the commands write and sync cost no disk work.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  TMPDIR=$(mktemp -d /dev/shm/telvane-fuzz-XXXXXX)
else
  TMPDIR=$(mktemp -d "$corpus/tmp-XXXXXX")
fi
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT

seed() {
  local dir=$1
  [ -n "$(ls -A "$dir" 2> /dev/null)" ] && return
  printf '\x00{"args":{"sessionId":"x","wireB64":"AAAA"}}' > "$dir/json"
  printf '\x00{"args":["x","AA=="],"extra":[1,2.5,null,true]}' > "$dir/array"
  printf '\x01QUJDRA==' > "$dir/text"
  head -c 41 /dev/zero > "$dir/frame"
  printf 'CHAT0123456789abcdef-plaintext' > "$dir/plain"
  head -c 2048 /dev/urandom > "$dir/random"
}

bin=$(pwd)/build-fuzz
failed=0
for t in "${targets[@]}"; do
  dir="$corpus/$t"
  mkdir -p "$dir" "$corpus/artifacts"
  seed "$dir"
  limit=(-max_total_time="$seconds")
  [ -n "$runs" ] && limit=(-runs=$(( (runs + jobs - 1) / jobs )))  # per job
  parallel=()
  [ "$jobs" -gt 1 ] && parallel=(-jobs="$jobs" -workers="$jobs")
  log="$corpus/$t.log"
  work="$corpus/$t.run"  # where the jobs write their fuzz-N.log, one folder per target
  mkdir -p "$work"
  amount=${runs:+$runs runs}
  echo "fuzzing $t (${amount:-${seconds}s}, $jobs job(s)); log in $log"
  rm -f "$work"/fuzz-*.log
  # A smaller quarantine than the default 256 MiB: freed memory is still poisoned for a while,
  # with far fewer page faults per input.
  if (cd "$work" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:quarantine_size_mb=64 \
      UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      nice -n 19 "$bin/$t" "${limit[@]}" "${parallel[@]}" -timeout="$timeout" -rss_limit_mb=2048 -max_len=8192 \
      -print_final_stats=1 -artifact_prefix="$corpus/artifacts/$t-" "$dir" > "$log" 2>&1); then
    cat "$work"/fuzz-*.log >> "$log" 2> /dev/null || true
    awk -F: '/^stat::number_of_executed_units/ {n += $NF} /^stat::average_exec_per_sec/ {r += $NF}
             END {printf "%s: %d runs, %d per second\n", t, n, r}' t="$t" "$log"
  else
    cat "$work"/fuzz-*.log >> "$log" 2> /dev/null || true
    tail -50 "$log"
    failed=$((failed + 1))
  fi
  rm -rf "$work"
done
echo "fuzz: $(( ${#targets[@]} - failed )) passed, $failed failed"
[ "$failed" -eq 0 ]
