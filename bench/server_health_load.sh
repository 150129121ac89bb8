#!/usr/bin/env bash
# Loopback HTTP load on the Server's whole stack: wrk against GET /health of `wexo --server-only`
# (router, layers, request ids, CORS, the handler) and, in the same run, against the bare
# HttpServer of http_fixed_server answering a fixed 200 with as many io threads as wexo uses.
# Prints requests/s and p99 latency of both and the ratio; the target is at least 0.80.
#
#   bash bench/server_health_load.sh [build-folder]        (default build/g++)
#   DURATION=10s CONNECTIONS=128 THREADS=4 bash bench/server_health_load.sh
#
# wrk comes from Debian's package; when missing it is installed with apt-get (as root) or the
# exact command is printed. Both servers bind 127.0.0.1 only; wexo runs in a throwaway HOME.
set -euo pipefail

build=${1:-build/g++}
duration=${DURATION:-5s}
connections=${CONNECTIONS:-64}
threads=${THREADS:-2}  # wrk threads
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

source bench/wrk_common.sh
install_missing_programs wrk

cmake --build "$build" --target http_fixed_server wexo >/dev/null
work=$(mktemp -d)
wexo_pid=""
fixed_pid=""
cleanup() {
  [ -n "$wexo_pid" ] && kill "$wexo_pid" 2>/dev/null && wait "$wexo_pid" 2>/dev/null || true
  [ -n "$fixed_pid" ] && kill "$fixed_pid" 2>/dev/null && wait "$fixed_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

io_threads=$(nproc)
[ "$io_threads" -ge 2 ] || io_threads=2  # IoRuntime::default_threads()

start_fixed_server "$io_threads"

mkdir -p "$work/home"
# A port taken between its choice and wexo's bind means another try.
for attempt in 1 2 3 4 5; do
  wexo_port=$(unused_port)
  HOME="$work/home" NO_COLOR=1 "$build/cli/wexo" --server-only -c "server.address=http://127.0.0.1:$wexo_port" \
    >"$work/wexo.out" 2>"$work/wexo.err" &
  wexo_pid=$!
  for _ in $(seq 1 200); do
    listening "$wexo_port" && break
    kill -0 "$wexo_pid" 2>/dev/null || break
    sleep 0.05
  done
  listening "$wexo_port" && break
  kill "$wexo_pid" 2>/dev/null || true
  wait "$wexo_pid" 2>/dev/null || true
  wexo_pid=""
  [ "$attempt" != 5 ] || { echo "wexo did not start:" >&2; cat "$work/wexo.err" >&2; exit 1; }
done

echo "wrk: $threads threads, $connections connections, $duration per server, loopback, $io_threads io threads each"
read -r wexo_rps wexo_p99 < <(measure "http://127.0.0.1:$wexo_port/health")
read -r fixed_rps fixed_p99 < <(measure "http://127.0.0.1:$fixed_port/")
printf "%-28s %14s %12s\n" server "requests/s" "p99 (ms)"
printf "%-28s %14.0f %12.3f\n" "wexo GET /health" "$wexo_rps" "$wexo_p99"
printf "%-28s %14.0f %12.3f\n" "bare HttpServer fixed 200" "$fixed_rps" "$fixed_p99"
awk -v a="$wexo_rps" -v b="$fixed_rps" 'BEGIN {
  r = a / b; printf "ratio wexo/bare: requests/s %.2f (target >= 0.80: %s)\n", r, (r >= 0.80 ? "met" : "NOT met") }'
