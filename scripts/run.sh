#!/usr/bin/env bash
# Builds everything and opens the Telvane window. With a display ($DISPLAY set)
# the window opens on it; without one the application runs headless and prints
# how to attach a DevTools client to its page. Arguments go to build/telvane.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build

# The stand-in service on 127.0.0.1:8080 (the page's API base in web/.env) while the app runs.
devkit/node_modules/.bin/tsx devkit/service/main.ts --port 8080 &
service=$!
trap 'kill "$service" 2>/dev/null || true' EXIT

if [ -n "${DISPLAY:-}" ]; then
  build/telvane "$@"
  exit
fi

# Headless: a DevTools port on loopback only, for attaching (any local process can use it).
data_dir=""
for a in "$@"; do
  case "$a" in --data-dir=*) data_dir="${a#--data-dir=}" ;; esac
done
if [ -z "$data_dir" ]; then
  if [[ "${XDG_DATA_HOME:-}" == /* ]]; then base="$XDG_DATA_HOME"
  elif [[ "${HOME:-}" == /* ]]; then base="$HOME/.local/share"
  else echo "run: HOME is not set; set it or pass --data-dir=DIR" >&2; exit 1; fi
  data_dir="$base/com.orvanta.mobile"
fi
port_file="$data_dir/webview/DevToolsActivePort"

echo "run: no display (\$DISPLAY is unset), so the window runs headless."
build/telvane --headless --remote-debugging-port=0 "$@" &
app=$!
trap 'kill -TERM "$app" 2>/dev/null || true' INT TERM
for _ in $(seq 1 300); do
  [ -s "$port_file" ] && break
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
if [ -s "$port_file" ]; then
  port=$(head -n1 "$port_file")
  echo "run: the page is http://telvane.localhost/index.html; attach a DevTools client to http://127.0.0.1:$port"
  echo "run:   for example playwright-core: chromium.connectOverCDP('http://127.0.0.1:$port'),"
  echo "run:   or open chrome://inspect in a Chromium on this machine and add 127.0.0.1:$port."
  echo "run: stop with Ctrl-C (or SIGTERM to pid $app)."
fi
status=0
wait "$app" || status=$?
# A second wait after the trap handler ran, so the browser is closed before we exit.
wait "$app" 2>/dev/null || true
exit "$status"
