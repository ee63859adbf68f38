# Starting a process in the background and waiting for it to get somewhere, for scripts to
# source:
#
#   source scripts/wait.sh
#   start_logged NAME LOG [-C DIR] COMMAND...   # runs COMMAND (in DIR) with its output in LOG;
#                                              # its pid is then in $started_pid
#   track_started PID NAME LOG COMMAND...       # the same for a process started otherwise
#   wait_progressing PID WHAT TEST...          # 0 once TEST (a command) succeeds; WHAT names
#                                              # the event, as in "waiting for WHAT"; when the
#                                              # process ended, its status is in $wait_ended
#
# wait_progressing waits as long as the process lives and makes progress: its log grows, or it
# or a process it started uses the processor. It gives up after $TELVANE_WAIT_IDLE seconds
# without progress (default 120) or $TELVANE_WAIT_MAX seconds in all (default 1200), generous
# for a busy 2-core machine. After $TELVANE_WAIT_SAY seconds (default 5) it says what it is
# waiting for, and again every 30 s. When it gives up it says why on standard error, with the
# last lines of the log, or that the log is empty and what the process was doing (its command
# line, how long it ran). Messages start with "$wait_prefix: ".

[ -n "${_wait_loaded:-}" ] && return 0
_wait_loaded=1
wait_prefix=${wait_prefix:-wait}
declare -A _wait_name=() _wait_log=() _wait_cmd=() _wait_start=()

# Seconds since an arbitrary start, with a fraction.
_wait_now() { printf '%s' "${EPOCHREALTIME:-$SECONDS}"; }
_wait_since() { awk -v a="$1" -v b="$(_wait_now)" 'BEGIN { printf "%d", b - a }'; }

start_logged() {
  local name=$1 log=$2 dir=.
  shift 2
  if [ "${1:-}" = -C ]; then
    dir=$2
    shift 2
  fi
  (cd "$dir" && exec "$@") > "$log" 2>&1 &
  started_pid=$!
  track_started "$started_pid" "$name" "$log" "$@"
  [ "$dir" = . ] || _wait_cmd[$started_pid]+=" (in $dir)"
}

track_started() {
  local pid=$1
  _wait_name[$pid]=$2
  _wait_log[$pid]=$3
  shift 3
  _wait_cmd[$pid]=$(printf '%q ' "$@")
  _wait_cmd[$pid]=${_wait_cmd[$pid]% }
  _wait_start[$pid]=$(_wait_now)
}

# Clock ticks of processor time used by process $1 and every process below it (those that ended
# and were waited for included).
_wait_ticks() {
  cat /proc/[0-9]*/stat 2> /dev/null | awk -v root="$1" '
    { pid = $1; rest = $0; sub(/^.*\) /, "", rest); split(rest, f, " ")
      parent[pid] = f[2]; ticks[pid] = f[12] + f[13] + f[14] + f[15] }
    END {
      for (p in parent) {
        q = p
        for (hops = 0; q != "" && q != 0 && q != root && hops < 64; hops++) q = parent[q]
        if (q == root) sum += ticks[p]
      }
      printf "%d", sum
    }'
}

_wait_size() { stat -c %s "$1" 2> /dev/null || echo 0; }

# Says on standard error what the process was doing and what its log holds.
_wait_report() {
  local pid=$1 log=${_wait_log[$1]:-} ran
  ran=$(_wait_since "${_wait_start[$pid]:-$(_wait_now)}")
  echo "$wait_prefix:   its command: ${_wait_cmd[$pid]:-$(ps -o args= -p "$pid" 2> /dev/null || echo unknown)} (pid $pid, ran ${ran} s)" >&2
  if [ -z "$log" ]; then
    echo "$wait_prefix:   its output is not kept in a log (see above)" >&2
  elif [ -s "$log" ]; then
    echo "$wait_prefix:   the last lines of its log ($log):" >&2
    tail -n 30 "$log" | sed 's/^/    /' >&2
  else
    echo "$wait_prefix:   its log is empty" >&2
  fi
}

wait_progressing() {
  local pid=$1 what=$2
  shift 2
  local name=${_wait_name[$pid]:-process $pid} log=${_wait_log[$pid]:-}
  local idle=${TELVANE_WAIT_IDLE:-120} max=${TELVANE_WAIT_MAX:-1200} sayafter=${TELVANE_WAIT_SAY:-5}
  local t0 last_progress last_look next_say size ticks now s t status
  wait_ended=""
  t0=$(_wait_now)
  last_progress=$t0
  last_look=$t0
  next_say=$sayafter
  size=$(_wait_size "$log")
  ticks=$(_wait_ticks "$pid")
  for (( ; ; )); do
    "$@" && return 0
    if ! kill -0 "$pid" 2> /dev/null; then
      status=0
      wait "$pid" 2> /dev/null || status=$?
      wait_ended=$status
      "$@" && return 0
      echo "$wait_prefix: gave up waiting for $what: $name ended (status $status):" >&2
      _wait_report "$pid"
      return 1
    fi
    now=$(_wait_now)
    # Once a second: has it made progress?
    if [ "$(_wait_since "$last_look")" -ge 1 ]; then
      last_look=$now
      s=$(_wait_size "$log")
      t=$(_wait_ticks "$pid")
      if [ "$s" != "$size" ] || [ "$t" != "$ticks" ]; then
        size=$s
        ticks=$t
        last_progress=$now
      fi
      local waited quiet
      waited=$(_wait_since "$t0")
      quiet=$(_wait_since "$last_progress")
      if [ "$waited" -ge "$next_say" ]; then
        local how="working"
        [ "$quiet" -ge 5 ] && how="showing no sign of work for ${quiet} s"
        echo "$wait_prefix: waiting for $what (${waited} s so far; $name is $how)"
        next_say=$((waited + 30))
      fi
      if [ "$quiet" -ge "$idle" ]; then
        echo "$wait_prefix: gave up waiting for $what: $name is still running but showed no progress for ${quiet} s (its log did not grow and it used no processor time):" >&2
        _wait_report "$pid"
        return 1
      fi
      if [ "$waited" -ge "$max" ]; then
        echo "$wait_prefix: gave up waiting for $what after ${waited} s, though $name was still working:" >&2
        _wait_report "$pid"
        return 1
      fi
    fi
    sleep 0.1
  done
}
