#!/usr/bin/env bash
# Runs the browser tests inside a network namespace that has only `lo`, and a
# PID namespace of their own: when the run ends, however it ends, the kernel
# ends every process it started (no browser is left behind). A private D-Bus
# session with an unlocked keyring (scripts/with-keyring.sh) is there for the
# tests that use the desktop credential store.
# Arguments (test files, node --test options) go to node's test runner; with no
# test files it runs every *.test.mjs below this folder.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
if [ "${TELVANE_IN_NETNS:-}" != 1 ]; then
  exec unshare -n -p -f --mount-proc --kill-child -- sh -c 'ip link set lo up && exec "$@"' sh \
    env TELVANE_IN_NETNS=1 bash "$here/../../scripts/with-keyring.sh" bash "$here/run.sh" "$@"
fi
cd "$here"
files=0
for a in "$@"; do
  case "$a" in *.test.mjs) files=1 ;; esac
done
if [ "$files" = 0 ]; then
  mapfile -t found < <(find . -name node_modules -prune -o -name '*.test.mjs' -type f -print | sort)
  set -- "$@" "${found[@]}"
fi
exec node --test --test-concurrency=1 --test-timeout=600000 "$@"
