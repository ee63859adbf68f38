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
  say "building the native core and the page into build/ (build/telvane; several minutes the first time)"
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELVANE_DEVELOPMENT=ON > /dev/null
  cmake --build build -j"${TELVANE_JOBS:-$(nproc)}" --target telvane
fi
[ -x build/telvane ] || { echo "run: build/telvane is missing; run without --no-build" >&2; exit 1; }

pids=()
wait_prefix=run
source scripts/wait.sh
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

# Waits until the log of the process started last says `$1`, while it lives and makes progress
# (scripts/wait.sh); else says `$2`, with its log or what it was doing, and ends.
started() {
  grep -q "$1" "${_wait_log[${pids[-1]}]}" && return 0
  say "$3"
  wait_progressing "${pids[-1]}" "$2" grep -q "$1" "${_wait_log[${pids[-1]}]}" || exit 1
}

service_log=$(mktemp /tmp/telvane-service.XXXXXX)
agent_log=$(mktemp /tmp/telvane-agent.XXXXXX)
logs=("$service_log" "$agent_log")
start_logged "the stand-in service" "$service_log" devkit/node_modules/.bin/tsx devkit/service/main.ts --port 8080
pids+=("$started_pid")
started "service on http://127.0.0.1:8080" "the stand-in service to listen on 127.0.0.1:8080 (is the port taken?)" \
  "starting the stand-in service (tsx compiles it first, which takes a while on a busy machine)"
say "the stand-in service is on http://127.0.0.1:8080: sign in as demo / demo123 (or guard / guard123, with a second factor)"

start_logged "the stand-in agent" "$agent_log" -C devkit/agent node_modules/.bin/tsx src/main.ts --serve http://127.0.0.1:8080 --audio opus --quiet
pids+=("$started_pid")
started "answering every new session" "the stand-in agent to answer new sessions" "starting the stand-in agent"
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

say "starting build/telvane"
build/telvane "${args[@]}" &
app=$!
track_started "$app" build/telvane "" build/telvane "${args[@]}"
pids=("$app" "${pids[@]}")
trap 'kill -TERM "$app" 2>/dev/null || true' INT TERM

# Chromium names the port it picked for 0 in the port file; a port asked for is known.
listening() { (exec 3<> "/dev/tcp/127.0.0.1/$1") 2> /dev/null; }
# A wait that ends with the app ends the run with its status (1 for an app that ended well before it
# was ready).
if [ "$port" = 0 ]; then
  if wait_progressing "$app" "the web view to name its DevTools port in $port_file" test -s "$port_file"; then
    port=$(head -n1 "$port_file")
  elif [ -n "$wait_ended" ]; then
    exit $((wait_ended ? wait_ended : 1))
  fi
fi
if [ -n "$port" ] && [ "$port" != 0 ]; then
  if wait_progressing "$app" "DevTools to listen on 127.0.0.1:$port" listening "$port"; then
    say "the page is http://telvane.localhost/index.html; DevTools on http://127.0.0.1:$port"
    say "  for example playwright-core's chromium.connectOverCDP('http://127.0.0.1:$port')"
  elif [ -n "$wait_ended" ]; then
    exit $((wait_ended ? wait_ended : 1))
  fi
fi
say "stop with Ctrl-C (or SIGTERM to pid $app)"
status=0
wait "$app" || status=$?
# A signal may have ended that wait: the app is closing its browser (or has closed it); wait for its
# own status.
if ((status > 128)); then
  status=0
  wait "$app" || status=$?
fi
exit "$status"
