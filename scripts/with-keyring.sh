#!/usr/bin/env bash
# Runs a command with a private D-Bus session bus and an unlocked keyring (the
# secrets component of gnome-keyring), then stops both.
#
#   scripts/with-keyring.sh <command> [args...]
#
# The keyring lives in a temporary folder for this run only: the user's own keyrings
# are neither read nor changed, and entries last as long as the command runs (so a
# credential survives a restart of the application inside it). The command's own
# environment is left as it is, apart from DBUS_SESSION_BUS_ADDRESS.
set -euo pipefail
if (($# == 0)); then
  echo "usage: $0 <command> [args...]" >&2
  exit 2
fi
if [ -z "${TELVANE_KEYRING_SESSION:-}" ]; then
  exec env TELVANE_KEYRING_SESSION=1 dbus-run-session -- bash "$0" "$@"
fi
unset TELVANE_KEYRING_SESSION

dir=$(mktemp -d /tmp/telvane-keyring.XXXXXX)
daemon=""
cleanup() {
  if [ -n "$daemon" ] && kill -0 "$daemon" 2>/dev/null; then
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
mkdir -m 700 "$dir/data" "$dir/runtime"

# A throwaway password creates and unlocks the "login" keyring, the default collection.
# The file is opened before the daemon starts in the background, so removing it cannot race the
# daemon's redirection.
head -c 18 /dev/urandom | base64 > "$dir/password"
exec {pw}< "$dir/password"
rm -f "$dir/password"
XDG_DATA_HOME="$dir/data" XDG_RUNTIME_DIR="$dir/runtime" \
  gnome-keyring-daemon --foreground --unlock --components=secrets <&"$pw" > "$dir/daemon.log" 2>&1 &
daemon=$!
exec {pw}<&-

has_secrets() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"
}
for _ in $(seq 100); do
  has_secrets && break
  if ! kill -0 "$daemon" 2>/dev/null; then
    echo "with-keyring: the keyring daemon ended:" >&2
    cat "$dir/daemon.log" >&2
    exit 1
  fi
  sleep 0.1
done
if ! has_secrets; then
  echo "with-keyring: no Secret Service on the session bus after 10 s" >&2
  cat "$dir/daemon.log" >&2
  exit 1
fi

set +e
"$@"
status=$?
set -e
exit "$status"
