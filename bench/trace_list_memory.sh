#!/usr/bin/env bash
# The Server's memory under many trace lists of very large traces at once, and after them: one App
# holds TRACES traces whose request carries a prompt of TRACE_MB MiB (written into the program's
# SQLite file), then LISTS callers ask for GET /v1/apps/{slug}/traces at once, each reading its
# whole answer. From /proc: the program's resident memory (VmRSS) fresh, before the lists (one list
# and 11 s after it), its peak (VmHWM), and VmRSS when the lists are done and every 10 s after, up
# to AFTER_SECONDS. One row per
# program: the program built here and, in the same run, WEXO_PROGRAM (an earlier build kept aside).
#
#   bash bench/trace_list_memory.sh [build-folder]        (default build/g++)
#   WEXO_PROGRAM=baseline-wexo LISTS=40 TRACES=3 TRACE_MB=15 AFTER_SECONDS=60 bash bench/trace_list_memory.sh
#   SERVER_CPUS=2,3 CLIENT_CPUS=6-9   (the defaults; taskset lists)
#
# Everything binds 127.0.0.1; each program runs in a throwaway HOME. Every process started is
# ended by its PID.
set -euo pipefail

build=${1:-build/g++}
lists=${LISTS:-40}
traces=${TRACES:-3}
trace_mb=${TRACE_MB:-15}
after_seconds=${AFTER_SECONDS:-60}
server_cpus=${SERVER_CPUS:-2,3}
client_cpus=${CLIENT_CPUS:-6-9}
admin_key=bench-admin-key-0123456789
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

source bench/wrk_common.sh
install_missing_programs curl sqlite3

work=$(mktemp -d)
wexo_pid=""
stop_wexo() {
  [ -z "$wexo_pid" ] || { kill "$wexo_pid" 2>/dev/null || true; wait "$wexo_pid" 2>/dev/null || true; }
  wexo_pid=""
}
cleanup() {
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
    HOME="$work/home" NO_COLOR=1 WEXO_ADMIN_KEY=$admin_key taskset -c "$server_cpus" "$1" \
      --server-only -c "server.address=http://127.0.0.1:$port" >"$work/wexo.out" 2>"$work/wexo.err" &
    wexo_pid=$!
    wait_started "$wexo_pid" "$port" && return 0
    stop_wexo
    [ "$attempt" != 5 ] || { echo "$1 did not start:" >&2; cat "$work/wexo.err" >&2; exit 1; }
  done
}

# The App "bench-traces" and its large traces, written into the program's database file.
add_traces() {
  local made id
  made=$(curl -sf -H "Authorization: Wexo $admin_key" -H 'Content-Type: application/json' \
    -d '{"name":"Bench traces"}' "http://127.0.0.1:$port/v1/apps")
  id=$(printf '%s' "$made" | sed -n 's/.*"app":{[^}]*"id":"\([0-9a-f-]*\)".*/\1/p')
  [ -n "$id" ] || id=$(printf '%s' "$made" | grep -o '"id":"[0-9a-f-]*"' | head -1 | cut -d'"' -f4)
  id=${id//-/}
  local half=$((trace_mb * 1048576 / 2))
  for i in $(seq 1 "$traces"); do
    sqlite3 "$work/home/.wexo/wexo.sqlite" ".timeout 10000" \
      "INSERT INTO endpoint_traces (id, request_id, project_id, status, request, created_at) VALUES
       (randomblob(16), randomblob(16), X'$id', 'completed',
        json_object('messages', json_array(json_object('role', 'user',
          'content', replace(hex(zeroblob($half)), '0', 'p')))),
        strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-$i seconds'))" >/dev/null
  done
}

list_once() { curl -sf -o /dev/null -H "Authorization: Wexo $admin_key" "http://127.0.0.1:$port/v1/apps/bench-traces/traces"; }

measure() {  # program
  start_wexo "$1"
  add_traces
  local fresh before peak done_rss statuses after=()
  fresh=$(mib_of "$wexo_pid" VmRSS)
  list_once  # what every list needs once is in the figures before
  sleep 11   # and one look of the program at its free memory (every 10 s) has given its page back
  before=$(mib_of "$wexo_pid" VmRSS)
  for _ in $(seq 1 "$lists"); do
    taskset -c "$client_cpus" curl -s -o /dev/null -w '%{http_code}\n' -H "Authorization: Wexo $admin_key" \
      "http://127.0.0.1:$port/v1/apps/bench-traces/traces" >>"$work/statuses" &
  done
  wait $(jobs -p | grep -v "^$wexo_pid\$") 2>/dev/null || true
  peak=$(mib_of "$wexo_pid" VmHWM)
  done_rss=$(mib_of "$wexo_pid" VmRSS)
  statuses=$(sort "$work/statuses" | uniq -c | awk '{ printf "%s%sx%s", sep, $1, $2; sep = " " }')
  rm -f "$work/statuses"
  for _ in $(seq 10 10 "$after_seconds"); do
    sleep 10
    after+=("$(mib_of "$wexo_pid" VmRSS)")
  done
  printf "%-28s %-12s %9s %10s %13s %12s   %s\n" "$(basename "$1")" "$statuses" "$fresh" "$before" "$peak" \
    "$done_rss" "${after[*]}"
  stop_wexo
}

programs=("$build/cli/wexo")
[ -z "${WEXO_PROGRAM:-}" ] || programs=("$WEXO_PROGRAM" "${programs[@]}")
echo "$lists lists at once of an App with $traces traces of $trace_mb MiB; server on cores $server_cpus," \
  "callers on $client_cpus"
printf "%-28s %-12s %9s %10s %13s %12s   %s\n" program answers "RSS fresh" "RSS before" "peak (VmHWM)" \
  "RSS at end" "RSS every 10 s after, to ${after_seconds} s"
for program in "${programs[@]}"; do measure "$program"; done
echo "(MiB)"
