#!/usr/bin/env bash
# Runs the browser tests inside a network namespace that has only `lo`, and a
# PID namespace of their own: when the run ends, however it ends, the kernel
# ends every process it started (no browser is left behind). A private D-Bus
# session with an unlocked keyring (scripts/with-keyring.sh) is there for the
# tests that use the desktop credential store.
# Arguments (test files, node --test options) go to node's test runner; with no
# test files it runs every *.test.mjs below this folder.
# Several files run at once, as many as $TELVANE_E2E_JOBS (default: half the
# processors this run may use, fewer when they are busy, at least 2 and at most 4;
# 1 on a single processor),
# each in namespaces and a keyring session of its own (the stand-in service always
# listens on 127.0.0.1:8080). A file's output is shown when it ends, the slowest
# files first in the summary.
# Each file has a time limit of $TELVANE_E2E_FILE_LIMIT seconds (default 300): a file still
# running then is cut, and says which test and which waits it was in (underway.mjs, loaded into
# every file); node's own limit a minute later ends a file that could not even say so.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
keyring="$here/../../scripts/with-keyring.sh"
isolated=(unshare -n -p -f --mount-proc --kill-child -- sh -c 'ip link set lo up && exec "$@"' sh env TELVANE_IN_NETNS=1)
export TELVANE_E2E_FILE_LIMIT=${TELVANE_E2E_FILE_LIMIT:-300}
node_test=(node --import "$here/underway.mjs" --test --test-concurrency=1 --test-timeout=$(((TELVANE_E2E_FILE_LIMIT + 60) * 1000)))

if [ "${TELVANE_IN_NETNS:-}" != 1 ]; then
  exec "${isolated[@]}" bash "$here/run.sh" "$@"
fi
files=()
options=()
for a in "$@"; do
  case "$a" in
    # A file named from where run.sh was called, or from this folder.
    *.test.mjs) if [ -f "$a" ]; then files+=("$(realpath --relative-to="$here" "$a")"); else files+=("$a"); fi ;;
    *) options+=("$a") ;;
  esac
done
cd "$here"
if ((${#files[@]} == 0)); then
  mapfile -t files < <(find . -name node_modules -prune -o -name '*.test.mjs' -type f -print | sed 's|^\./||' | sort)
fi

# Half the processors this run may use, fewer when others keep them busy (the load of the last
# minute), at least 2 and at most 4; 1 on a single processor.
cpus=$(nproc)
load=$(cut -d. -f1 /proc/loadavg)
free=$((cpus - load))
jobs=$((cpus / 2 < free ? cpus / 2 : free))
jobs=$((cpus < 2 ? 1 : jobs < 2 ? 2 : jobs > 4 ? 4 : jobs))
jobs=${TELVANE_E2E_JOBS:-$jobs}
if ((jobs <= 1 || ${#files[@]} <= 1)); then
  exec bash "$keyring" "${node_test[@]}" "${options[@]}" "${files[@]}"
fi

# Longer files first, so that the last ones to start are short: by the time a test file took
# in the last run on this machine when known, else by its size.
times_file="$here/../../test-artifacts/e2e-times.txt"
declare -A took=()
if [ -f "$times_file" ]; then
  while read -r s f; do took[$f]=$s; done < "$times_file"
fi
mapfile -t files < <(for f in "${files[@]}"; do
  printf '%s %s %s\n' "${took[$f]:--1}" "$(stat -c %s "$f")" "$f"
done | sort -k1,1nr -k2,2nr | cut -d' ' -f3-)

work=$(mktemp -d /tmp/telvane-e2e-run.XXXXXX)
trap 'rm -rf "$work"' EXIT
echo "browser tests: ${#files[@]} files, $jobs at a time (each in namespaces of its own)"

declare -A file_of=() start_of=() logs_of=()
results=()
failed=()
next=0
running=0
launch() {
  local f=${files[$next]} log="$work/$next.log"
  next=$((next + 1))
  "${isolated[@]}" bash "$keyring" "${node_test[@]}" "${options[@]}" "$f" > "$log" 2>&1 &
  file_of[$!]=$f
  start_of[$!]=$SECONDS
  logs_of[$!]=$log
  running=$((running + 1))
  echo "browser tests: started $f"
}
while ((next < ${#files[@]} || running > 0)); do
  while ((running < jobs && next < ${#files[@]})); do launch; done
  status=0
  wait -n -p done_pid || status=$?
  running=$((running - 1))
  f=${file_of[$done_pid]}
  secs=$((SECONDS - ${start_of[$done_pid]}))
  results+=("$secs $f")
  if ((status == 0)); then
    printf '\n--- %s: passed in %d s ---\n' "$f" "$secs"
  else
    printf '\n--- %s: FAILED (status %d) in %d s ---\n' "$f" "$status" "$secs"
    failed+=("$f")
  fi
  cat "${logs_of[$done_pid]}"
done

printf '\nbrowser test files by duration (seconds):\n'
printf '%s\n' "${results[@]}" | sort -k1,1nr | sed 's/^/  /'
if ((${#options[@]} == 0)); then
  mkdir -p "$(dirname "$times_file")"
  printf '%s\n' "${results[@]}" | sort -k1,1nr > "$times_file"
fi
if ((${#failed[@]})); then
  printf 'browser tests failed in: %s\n' "${failed[*]}"
  exit 1
fi
echo "browser tests: all ${#files[@]} files passed"
