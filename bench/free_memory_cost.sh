#!/usr/bin/env bash
# What handing free memory back costs the Server at load: http_load_generator (closed loop,
# CONNECTIONS connections, REQUESTS in all) sends POST /v1/apps with the admin key and a body padded
# to PAD_KB KiB (each one allocated whole and freed: a churn of large blocks, the case where the
# allocator's free memory rises past the program's 16 MiB threshold between its looks every 10 s).
# Beside the rate and latency, perf counts the program's madvise calls (how memory goes back) and
# page faults (what taking it again costs) over the load. One row per program and round: the
# program built here and, in the same run, WEXO_PROGRAM (an earlier build kept aside), in turn.
#
#   bash bench/free_memory_cost.sh [build-folder]        (default build/g++; needs its wexo and
#                                                         http_load_generator built)
#   WEXO_PROGRAM=baseline-wexo ROUNDS=3 CONNECTIONS=8 REQUESTS=40000 PAD_KB=300 bash bench/free_memory_cost.sh
#   SERVER_CPUS=2,3 CLIENT_CPUS=6-9   (the defaults; taskset lists)
#
# Everything binds 127.0.0.1; each program runs in a throwaway HOME. Every process started is
# ended by its PID.
set -euo pipefail

build=${1:-build/g++}
rounds=${ROUNDS:-3}
connections=${CONNECTIONS:-8}
requests=${REQUESTS:-40000}
pad_kb=${PAD_KB:-300}
server_cpus=${SERVER_CPUS:-2,3}
client_cpus=${CLIENT_CPUS:-6-9}
admin_key=bench-admin-key-0123456789
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

source bench/wrk_common.sh
command -v perf >/dev/null || { echo "perf is missing (Debian's linux-perf)" >&2; exit 1; }
generator=$build/bench/http_load_generator

work=$(mktemp -d)
wexo_pid=""
perf_pid=""
stop_wexo() {
  [ -z "$perf_pid" ] || { kill -INT "$perf_pid" 2>/dev/null || true; wait "$perf_pid" 2>/dev/null || true; }
  perf_pid=""
  [ -z "$wexo_pid" ] || { kill "$wexo_pid" 2>/dev/null || true; wait "$wexo_pid" 2>/dev/null || true; }
  wexo_pid=""
}
cleanup() {
  stop_wexo
  rm -rf "$work"
}
trap cleanup EXIT

start_wexo() {  # program
  rm -rf "${work:?}/home"
  mkdir -p "$work/home"
  for attempt in 1 2 3 4 5; do
    port=$(unused_port)
    HOME="$work/home" NO_COLOR=1 WEXO_ADMIN_KEY=$admin_key taskset -c "$server_cpus" "$1" \
      --server-only -c "server.address=http://127.0.0.1:$port" >"$work/wexo.out" 2>"$work/wexo.err" &
    wexo_pid=$!
    wait_started "$wexo_pid" "$port" && return 0
    stop_wexo
    [ "$attempt" != 5 ] || { echo "$1 did not start:" >&2; cat "$work/wexo.err" >&2; exit 1; }
  done
}

# The request: the App's name, then white space up to PAD_KB KiB (the first creates the App, the
# others are answered 409: the body is read and parsed whole either way).
python3 - "$work/request" "$pad_kb" "$admin_key" <<'PY'
import sys
path, pad_kb, key = sys.argv[1], int(sys.argv[2]), sys.argv[3]
body = '{"name":"Bench padded app"}'
body += ' ' * (pad_kb * 1024 - len(body))
head = ('POST /v1/apps HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n'
        f'Authorization: Wexo {key}\r\nContent-Length: {len(body)}\r\n\r\n')
open(path, 'w').write(head + body)
PY

measure() {  # program
  start_wexo "$1"
  sleep 0.5
  perf stat -x, -e syscalls:sys_enter_madvise,page-faults -p "$wexo_pid" -o "$work/perf" &
  perf_pid=$!
  sleep 0.5
  local figures
  figures=$(taskset -c "$client_cpus" "$generator" closed "$port" "$work/request" "$connections" "$requests")
  kill -INT "$perf_pid" 2>/dev/null || true
  wait "$perf_pid" 2>/dev/null || true
  perf_pid=""
  local madvise faults rss
  madvise=$(awk -F, '$3 ~ /madvise/ { print $1 }' "$work/perf")
  faults=$(awk -F, '$3 ~ /page-faults/ { print $1 }' "$work/perf")
  rss=$(awk '$1 == "VmRSS:" { printf "%.0f", $2 / 1024 }' "/proc/$wexo_pid/status")
  local rps p99
  rps=$(printf '%s' "$figures" | tr ' ' '\n' | sed -n 's/^rps=//p')
  p99=$(printf '%s' "$figures" | tr ' ' '\n' | sed -n 's/^p99_us=//p')
  printf "%-28s %10s %10s %10s %12s %12s\n" "$(basename "$1")" "$rps" "$p99" "$madvise" "$faults" "$rss"
  stop_wexo
}

programs=("$build/cli/wexo")
[ -z "${WEXO_PROGRAM:-}" ] || programs=("$WEXO_PROGRAM" "${programs[@]}")
echo "POST /v1/apps with $pad_kb KiB bodies, $connections connections, $requests requests;" \
  "server on cores $server_cpus, load on $client_cpus"
printf "%-28s %10s %10s %10s %12s %12s\n" program "requests/s" "p99 (us)" madvise "page faults" "RSS at end"
for _ in $(seq 1 "$rounds"); do
  for program in "${programs[@]}"; do measure "$program"; done
done
echo "(RSS in MiB)"
