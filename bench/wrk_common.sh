# Shared pieces of the loopback load scripts; sourced, not run. Uses the callers' `build`, `work`,
# `threads`, `connections` and `duration`.

# Installs the named Debian packages whose program of the same name is missing: with apt-get as
# root, otherwise it prints the command and fails. Packages never start their own service here
# (nginx's would listen on every address).
install_missing_programs() {  # program...
  local missing=() program
  for program in "$@"; do
    command -v "$program" >/dev/null || [ -x "/usr/sbin/$program" ] || missing+=("$program")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing: ${missing[*]}. Install with: sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  local policy=/usr/sbin/policy-rc.d added_policy=""
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod +x "$policy" && added_policy=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  [ -n "$added_policy" ] && rm -f "$policy"
  return 0
}

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

wait_listening() {  # port [tries of 50 ms]
  for _ in $(seq 1 "${2:-100}"); do
    if listening "$1"; then return 0; fi
    sleep 0.05
  done
  echo "nothing listens on 127.0.0.1:$1" >&2
  exit 1
}

# A port for a server to listen on that no socket uses now, chosen at random below the kernel's
# ephemeral range: the local ports of outgoing connections (wrk's, anyone else's) come from that
# range and can take a port between the check and the bind. A port may still be taken in that
# moment, so callers that bind it retry with another one.
unused_port() {
  local low port
  low=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)
  [ "$low" -gt 12000 ] || low=32768
  for _ in $(seq 1 200); do
    port=$((10000 + RANDOM % (low - 10000)))
    if command -v ss >/dev/null; then
      [ -z "$(ss -Htan "( sport = :$port )" 2>/dev/null)" ] || continue
    fi
    listening "$port" || { echo "$port"; return 0; }
  done
  echo "no unused port below $low" >&2
  exit 1
}

# Waits until `pid` listens on every port: 0 when it does, 1 when it exited first or 5 s passed.
wait_started() {  # pid port...
  local pid=$1 port all
  shift
  for _ in $(seq 1 100); do
    all=1
    for port in "$@"; do listening "$port" || { all=""; break; }; done
    [ -n "$all" ] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# taskset prefixes: servers on SERVER_CPUS, load generators on CLIENT_CPUS (taskset's list form),
# when set. Used as `"${server_pin[@]}" program args`.
server_pin=()
client_pin=()
[ -z "${SERVER_CPUS:-}" ] || server_pin=(taskset -c "$SERVER_CPUS")
[ -z "${CLIENT_CPUS:-}" ] || client_pin=(taskset -c "$CLIENT_CPUS")

# "Requests/sec" and the 99% latency in milliseconds, from wrk --latency (on CLIENT_CPUS when set);
# non-2xx answers fail.
measure() {  # url
  "${client_pin[@]}" wrk --latency -t"$threads" -c"$connections" -d"$duration" "$1" | awk '
    /Requests\/sec:/ { rps = $2 }
    $1 == "99%" {
      v = $2; unit = v; sub(/[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v)
      ms = (unit == "us") ? v / 1000 : (unit == "s") ? v * 1000 : (unit == "m") ? v * 60000 : v
    }
    /Non-2xx or 3xx responses:/ { bad = $5 }
    END { if (bad != "") { print "non-2xx responses: " bad > "/dev/stderr"; exit 1 } printf "%s %.3f\n", rps, ms }'
}

# Starts the bare HttpServer answering a fixed 200 on a free port; sets fixed_pid and fixed_port.
start_fixed_server() {  # io-threads
  "${server_pin[@]}" "$build/bench/http_fixed_server" 0 "$1" >"$work/fixed.out" &
  fixed_pid=$!
  for _ in $(seq 1 100); do
    grep -q '^listening on ' "$work/fixed.out" 2>/dev/null && break
    sleep 0.05
  done
  fixed_port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/fixed.out")
  [ -n "$fixed_port" ] || { echo "the fixed-200 server did not start" >&2; exit 1; }
}
