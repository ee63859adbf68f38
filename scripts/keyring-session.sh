# A private D-Bus session bus with an unlocked keyring (the secrets component of
# gnome-keyring), for scripts to source:
#
#   source scripts/keyring-session.sh
#   keyring_session_start || exit 1   # exports DBUS_SESSION_BUS_ADDRESS
#   ...
#   keyring_session_stop              # from an EXIT trap
#
# The keyring lives in a temporary folder for this session only: the user's own
# keyrings are neither read nor changed, and entries last until the session stops.

source "$(dirname "${BASH_SOURCE[0]}")/wait.sh"
keyring_dir=""
keyring_bus_pid=""
keyring_daemon_pid=""

keyring_session_stop() {
  local p
  for p in "$keyring_daemon_pid" "$keyring_bus_pid"; do
    [ -n "$p" ] && kill "$p" 2> /dev/null || true
  done
  for p in "$keyring_daemon_pid" "$keyring_bus_pid"; do
    [ -n "$p" ] && wait "$p" 2> /dev/null || true
  done
  keyring_daemon_pid=""
  keyring_bus_pid=""
  if [ -n "$keyring_dir" ]; then rm -rf "$keyring_dir"; fi
  keyring_dir=""
}

keyring_has_secrets() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2> /dev/null | grep -q "boolean true"
}

# Answers non-zero, with the reason on standard error, when no keyring could be started.
# Each wait lasts while the daemon it waits for lives and makes progress (scripts/wait.sh).
keyring_session_start() {
  local wait_prefix=keyring
  keyring_dir=$(mktemp -d /tmp/telvane-keyring.XXXXXX)
  mkdir -m 700 "$keyring_dir/data" "$keyring_dir/runtime"
  start_logged "the session bus (dbus-daemon)" "$keyring_dir/bus.log" \
    dbus-daemon --session --nofork --address="unix:path=$keyring_dir/bus"
  keyring_bus_pid=$started_pid
  if ! wait_progressing "$keyring_bus_pid" "the session bus at $keyring_dir/bus" test -S "$keyring_dir/bus"; then
    keyring_session_stop
    return 1
  fi
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$keyring_dir/bus"

  # A throwaway password creates and unlocks the "login" keyring, the default collection.
  # The file is opened before the daemon starts in the background, so removing it cannot race
  # the daemon's redirection.
  head -c 18 /dev/urandom | base64 > "$keyring_dir/password"
  local pw
  exec {pw}< "$keyring_dir/password"
  rm -f "$keyring_dir/password"
  XDG_DATA_HOME="$keyring_dir/data" XDG_RUNTIME_DIR="$keyring_dir/runtime" \
    gnome-keyring-daemon --foreground --unlock --components=secrets <&"$pw" > "$keyring_dir/daemon.log" 2>&1 &
  keyring_daemon_pid=$!
  exec {pw}<&-
  track_started "$keyring_daemon_pid" "the keyring daemon (gnome-keyring-daemon)" "$keyring_dir/daemon.log" \
    gnome-keyring-daemon --foreground --unlock --components=secrets
  wait_progressing "$keyring_daemon_pid" "a Secret Service on the session bus" keyring_has_secrets && return 0
  keyring_session_stop
  return 1
}
