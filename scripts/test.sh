#!/usr/bin/env bash
# Everything CI runs: set-up, the build, native tests (plain and under ASan+UBSan),
# the page's type check, import rules and unit tests, and the browser tests.
# Each step prints its duration when it ends, and the run ends with every step's and the total.
set -euo pipefail
cd "$(dirname "$0")/.."

run_start=$SECONDS
step_name=""
step_start=0
done_steps=()
duration() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }
end_step() {
  [ -n "$step_name" ] || return 0
  local took=$((SECONDS - step_start))
  done_steps+=("$(printf '%8s  %s%s' "$(duration "$took")" "$step_name" "${1:-}")")
  printf '=== %s: %s ===\n' "$step_name" "$(duration "$took")"
  step_name=""
}
step() {
  end_step
  step_name="$*"
  step_start=$SECONDS
  printf '\n=== %s ===\n' "$*"
}
summary() {
  local status=$?
  local failed=$step_name
  if ((status)); then end_step " (failed)"; else end_step; fi
  printf '\nstep durations:\n'
  printf '%s\n' "${done_steps[@]}"
  printf '%8s  total\n' "$(duration $((SECONDS - run_start)))"
  if ((status)) && [ -n "$failed" ]; then printf 'failed in: %s (status %d)\n' "$failed" "$status"; fi
}
trap 'summary; stop_ahead' EXIT

# Builds that later steps need, started ahead at the lowest priority (nice 19), each in a process
# group of its own: they use what the page's and the browser tests leave of the processors, and the
# step that needs one waits for it first. The scripts of those steps take --build-only.
ahead_dir=$(mktemp -d /tmp/telvane-ahead.XXXXXX)
declare -A ahead_pid=()
build_ahead() {
  local name=$1
  setsid nice -n 19 bash "scripts/test.d/$name.sh" --build-only > "$ahead_dir/$name.log" 2>&1 &
  ahead_pid[$name]=$!
  echo "(building ahead for the $name step, at low priority; log in $ahead_dir/$name.log)"
}
join_ahead() {
  local name=$1 pid=${ahead_pid[$1]:-} status=0
  [ -n "$pid" ] || return 0
  unset "ahead_pid[$name]"
  echo "(waiting for the build ahead for $name)"
  wait "$pid" || status=$?
  if ((status)); then
    echo "the build ahead for $name failed (status $status):"
    cat "$ahead_dir/$name.log"
    return "$status"
  fi
  echo "(built ahead for $name; the last lines of its log:)"
  tail -n 3 "$ahead_dir/$name.log"
}
stop_ahead() {
  local name
  for name in "${!ahead_pid[@]}"; do kill -TERM -- "-${ahead_pid[$name]}" 2> /dev/null || true; done
  for name in "${!ahead_pid[@]}"; do wait "${ahead_pid[$name]}" 2> /dev/null || true; done
  rm -rf "$ahead_dir"
}

step "set-up"
bash scripts/setup.sh

# Debug information of line tables only (-g1): stack traces and sanitizer reports keep their files
# and lines, and the tests compile in about two thirds of the time. The sanitizer builds compile at
# -O1 (as the sanitizers advise), in about half the time of -O2 (test.d/tsan.sh does the same).
lines_only=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
sanitizer_flags=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DTELVANE_BENCH=OFF -DTELVANE_BUILD_WEB=OFF)

step "native build"
# Warnings fail CI; a plain build only reports them.
bash scripts/build.sh build -DTELVANE_WERROR=ON "${lines_only[@]}"
step "native tests"
(cd build && ctest -j"${TELVANE_JOBS:-$(nproc)}" --output-on-failure --timeout 300)

step "native tests under ASan and UBSan"
bash scripts/build.sh build-asan -DTELVANE_SANITIZE=ON -DTELVANE_WERROR=ON "${sanitizer_flags[@]}"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest -j"${TELVANE_JOBS:-$(nproc)}" --output-on-failure --timeout 600)

for name in fuzz tsan; do build_ahead "$name"; done

step "page type check and import rules"
# eslint.config.js holds the import direction; eslint.test.ts shows it refuses planted wrong imports.
(cd web && npx tsc --noEmit -p . && npx eslint .)

step "page unit tests"
# One worker per processor (vitest keeps one processor free by default).
(cd web && npx vitest run --maxWorkers="$(nproc)")

for extra in scripts/test.d/*.sh; do
  [ -e "$extra" ] || continue
  name=$(basename "$extra" .sh)
  step "$name"
  join_ahead "$name"
  bash "$extra"
done
end_step
echo "all tests passed"
