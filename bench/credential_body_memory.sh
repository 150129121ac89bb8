#!/usr/bin/env bash
# The Server's memory while callers whose token the route's guard refuses hold large bodies open:
# CONNECTIONS callers each send the head of POST /v1/apps with "Authorization: Bearer junk" and a
# body of DECLARED_MB (decimal megabytes, by Content-Length, or chunked), then SENT_MB MiB of it,
# and keep the connection open. From /proc: the program's resident memory (VmRSS) before the
# callers, while they all hold their connections, and its peak (VmHWM). One row per program and
# framing: the program built here and, in the same run, WEXO_PROGRAM (an earlier build kept aside).
#
#   bash bench/credential_body_memory.sh [build-folder]        (default build/g++)
#   WEXO_PROGRAM=baseline-wexo CONNECTIONS=8 DECLARED_MB=30 SENT_MB=24 bash bench/credential_body_memory.sh
#   SERVER_CPUS=2,3 CLIENT_CPUS=6-9   (the defaults; taskset lists)   SETTLE_SECONDS=2
#
# Everything binds 127.0.0.1; each program runs in a throwaway HOME. Every process started is
# ended by its PID.
set -euo pipefail

build=${1:-build/g++}
connections=${CONNECTIONS:-8}
declared_mb=${DECLARED_MB:-30}
sent_mb=${SENT_MB:-24}
settle=${SETTLE_SECONDS:-2}
server_cpus=${SERVER_CPUS:-2,3}
client_cpus=${CLIENT_CPUS:-6-9}
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

source bench/wrk_common.sh

work=$(mktemp -d)
wexo_pid=""
callers=()
stop_callers() {
  local pid
  for pid in "${callers[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${callers[@]}"; do wait "$pid" 2>/dev/null || true; done
  callers=()
}
stop_wexo() {
  [ -z "$wexo_pid" ] || { kill "$wexo_pid" 2>/dev/null || true; wait "$wexo_pid" 2>/dev/null || true; }
  wexo_pid=""
}
cleanup() {
  stop_callers
  stop_wexo
  rm -rf "$work"
}
trap cleanup EXIT

mib_of() {  # pid field
  awk -v field="$2:" '$1 == field { printf "%.0f", $2 / 1024 }' "/proc/$1/status"
}

start_wexo() {  # program
  rm -rf "${work:?}/home"
  mkdir -p "$work/home"
  for attempt in 1 2 3 4 5; do
    port=$(unused_port)
    HOME="$work/home" NO_COLOR=1 WEXO_ADMIN_KEY=bench-admin-key-0123456789 taskset -c "$server_cpus" "$1" \
      --server-only -c "server.address=http://127.0.0.1:$port" >"$work/wexo.out" 2>"$work/wexo.err" &
    wexo_pid=$!
    wait_started "$wexo_pid" "$port" && return 0
    stop_wexo
    [ "$attempt" != 5 ] || { echo "$1 did not start:" >&2; cat "$work/wexo.err" >&2; exit 1; }
  done
}

# One caller: the head and SENT_MB MiB of the body, then the connection held until it is killed.
# A caller the Server refuses finds its connection closed under it and ends there.
caller() {  # port framing declared-bytes sent-bytes
  exec 3<>"/dev/tcp/127.0.0.1/$1"
  local framing="Content-Length: $3" first=""
  if [ "$2" = chunked ]; then
    framing="Transfer-Encoding: chunked"
    first=$(printf '%x' "$4")$'\r\n'
  fi
  local head='POST /v1/apps HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n'
  head+='Authorization: Bearer junk\r\n%s\r\n\r\n%s'
  # shellcheck disable=SC2059  # the head is the format
  printf "$head" "$framing" "$first" >&3
  head -c "$4" /dev/zero | tr '\0' ' ' >&3
  exec sleep 3600
}

measure() {  # program framing
  start_wexo "$1"
  sleep 0.5
  local before holding peak
  before=$(mib_of "$wexo_pid" VmRSS)
  for _ in $(seq 1 "$connections"); do
    taskset -c "$client_cpus" bash -c "$(declare -f caller); caller $port $2 $((declared_mb * 1000000)) \
      $((sent_mb * 1048576))" 2>/dev/null &
    callers+=($!)
  done
  sleep "$settle"
  holding=$(mib_of "$wexo_pid" VmRSS)
  peak=$(mib_of "$wexo_pid" VmHWM)
  printf "%-36s %-15s %11s %13s %14s %10s\n" "$(basename "$1")" "$2" "$before" "$holding" "$peak" \
    "$((holding - before))"
  stop_callers
  stop_wexo
}

programs=("$build/cli/wexo")
[ -z "${WEXO_PROGRAM:-}" ] || programs=("$WEXO_PROGRAM" "${programs[@]}")
echo "$connections callers, POST /v1/apps, Authorization: Bearer junk, $declared_mb MB declared, $sent_mb MiB sent" \
  "and held; server on cores $server_cpus, callers on $client_cpus"
printf "%-36s %-15s %11s %13s %14s %10s\n" program framing "RSS before" "RSS holding" "peak (VmHWM)" "growth"
for framing in length chunked; do
  for program in "${programs[@]}"; do measure "$program" "$framing"; done
done
echo "(MiB; growth = RSS holding - RSS before)"
