#!/usr/bin/env bash
# Opens Telvane against the local stand-ins: the remote-access service on 127.0.0.1:8080 and an
# agent that answers every new session with the online computers of its accounts.
#
#   bash scripts/run.sh [--no-build] [telvane switches...]
#
# It installs and builds what running needs (not the tests), unless --no-build. With a display
# ($DISPLAY) the window opens on it; without one the window runs headless, and a DevTools port is
# opened only when asked for with --remote-debugging-port=N. Credentials go to the desktop keyring
# when one runs, else to a private keyring for this run, else (no gnome-keyring) to memory.
# The other switches go to build/telvane (see build/telvane --help).
set -euo pipefail
cd "$(dirname "$0")/.."

build=1
if [ "${1:-}" = "--no-build" ]; then
  build=0
  shift
fi
say() { printf 'run: %s\n' "$*"; }

if ((build)); then
  bash scripts/setup.sh
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELVANE_DEVELOPMENT=ON > /dev/null
  cmake --build build -j"${TELVANE_JOBS:-$(nproc)}" --target telvane
fi
[ -x build/telvane ] || { echo "run: build/telvane is missing; run without --no-build" >&2; exit 1; }

pids=()
source scripts/keyring-session.sh
cleanup() {
  local p
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  keyring_session_stop
  rm -f "${logs[@]}"
}
logs=()
trap cleanup EXIT

# The credential store: the desktop keyring, a private one for this run, or memory.
store=keyring
if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] && keyring_has_secrets; then
  say "credentials: the desktop keyring"
elif command -v dbus-daemon > /dev/null && command -v gnome-keyring-daemon > /dev/null && keyring_session_start; then
  say "credentials: no desktop keyring, so a private one for this run (the signed-in state, agent keys and saved SSH secrets last until it ends)"
else
  say "credentials: no keyring (gnome-keyring is not installed or did not start), so they are kept in memory: \"保持登录状态\", agent keys and saved SSH secrets last only while the app runs"
  store=memory
fi

# The app's switches: the caller's, the stand-ins' WebRTC on loopback, one merged --disable-features.
args=()
features="WebRtcHideLocalIpsWithMdns"
port=""
data_dir=""
headless=0
for a in "$@"; do
  case "$a" in
    --headless) headless=1; args+=("$a") ;;
    --browser-arg=--disable-features=*) features="$features,${a#--browser-arg=--disable-features=}" ;;
    --remote-debugging-port=*) port="${a#--remote-debugging-port=}"; args+=("$a") ;;
    --data-dir=*) data_dir="${a#--data-dir=}"; args+=("$a") ;;
    *) args+=("$a") ;;
  esac
done
args+=(
  --browser-arg=--allow-loopback-in-peer-connection
  "--browser-arg=--disable-features=$features"
  --browser-arg=--autoplay-policy=no-user-gesture-required
)
if [ "$store" = memory ]; then args+=(--secure-store=memory); fi
if ((!headless)) && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  headless=1
  args+=(--headless)
fi

# Waits until `$2` (a command) succeeds, for at most 60 s, while process `$1` lives.
wait_for() {
  local pid=$1
  shift
  for _ in $(seq 1 600); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Waits until the log `$2` of the process started last says `$1`; else says `$3`, shows the log and ends.
started() {
  if ! wait_for "${pids[-1]}" grep -q "$1" "$2"; then
    echo "run: $3:" >&2
    cat "$2" >&2
    exit 1
  fi
}

service_log=$(mktemp /tmp/telvane-service.XXXXXX)
agent_log=$(mktemp /tmp/telvane-agent.XXXXXX)
logs=("$service_log" "$agent_log")
devkit/node_modules/.bin/tsx devkit/service/main.ts --port 8080 > "$service_log" 2>&1 &
pids+=($!)
started "service on http://127.0.0.1:8080" "$service_log" "the stand-in service did not start on 127.0.0.1:8080 (is the port taken?)"
say "the stand-in service is on http://127.0.0.1:8080: sign in as demo / demo123 (or guard / guard123, with a second factor)"

(cd devkit/agent && exec node_modules/.bin/tsx src/main.ts --serve http://127.0.0.1:8080 --audio opus --quiet) > "$agent_log" 2>&1 &
pids+=($!)
started "answering every new session" "$agent_log" "the stand-in agent did not start"
say "the stand-in agent answers every session with the online computers (办公室台式机, 家里的 NAS)"

if ((headless)); then
  if [ -z "$port" ]; then
    say "no display (\$DISPLAY is unset): the window runs headless; to see and drive it, run again with --remote-debugging-port=N and attach a DevTools client to 127.0.0.1:N (any local process can use that port)"
  fi
fi

# The data folder as build/telvane picks it, for the DevTools port file.
if [ -z "$data_dir" ]; then
  if [[ "${XDG_DATA_HOME:-}" == /* ]]; then base="$XDG_DATA_HOME"
  elif [[ "${HOME:-}" == /* ]]; then base="$HOME/.local/share"
  else echo "run: HOME is not set; set it or pass --data-dir=DIR" >&2; exit 1; fi
  data_dir="$base/com.orvanta.mobile"
fi
port_file="$data_dir/webview/DevToolsActivePort"
rm -f "$port_file"

build/telvane "${args[@]}" &
app=$!
pids=("$app" "${pids[@]}")
trap 'kill -TERM "$app" 2>/dev/null || true' INT TERM

# Chromium names the port it picked for 0 in the port file; a port asked for is known.
listening() { (exec 3<> "/dev/tcp/127.0.0.1/$1") 2> /dev/null; }
if [ "$port" = 0 ] && wait_for "$app" test -s "$port_file"; then
  port=$(head -n1 "$port_file")
fi
if [ -n "$port" ] && [ "$port" != 0 ] && wait_for "$app" listening "$port"; then
  say "the page is http://telvane.localhost/index.html; DevTools on http://127.0.0.1:$port"
  say "  for example playwright-core's chromium.connectOverCDP('http://127.0.0.1:$port')"
fi
say "stop with Ctrl-C (or SIGTERM to pid $app)"
status=0
wait "$app" || status=$?
# A signal ended that wait: the app is closing its browser; wait for its own status.
if kill -0 "$app" 2>/dev/null; then
  status=0
  wait "$app" || status=$?
fi
exit "$status"
