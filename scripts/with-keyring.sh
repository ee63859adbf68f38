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
source "$(dirname "$0")/keyring-session.sh"
trap keyring_session_stop EXIT
keyring_session_start || exit 1

set +e
"$@"
status=$?
set -e
exit "$status"
