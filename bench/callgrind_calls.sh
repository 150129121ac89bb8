#!/usr/bin/env bash
# Instructions per chat call of the Server, thread by thread, counted by callgrind: repeatable for one
# build and one input whatever else the machine does, so it compares two builds where wall-clock
# figures drown in a shared machine's noise. The program runs under valgrind with instrumentation
# off; WARM calls warm it up, then N calls (closed loop on CONNECTIONS connections) are counted, and
# the table gives each thread's instructions per call (the io threads, the SQLite writer, the
# blocking pool) and the process's, then the TRAIL functions that
# cost the most per call (self cost, all threads).
#
#   bash bench/callgrind_calls.sh [build-folder] [road]     (default build/g++ direct)
#   road: direct     `wexo --server-only`, an App's provider connection to the upstream
#         relay-1p   plain `wexo`: the Server and its own Agent Gateway in one process, the call
#                    relayed to the gateway's provider (its trace observations uploaded back)
#   N=2000 WARM=300 CONNECTIONS=16 TRAIL=20 CPUS=2,3 (taskset list for the program under valgrind)
#   WEXO_PROGRAM=path   another `wexo` to count (an earlier build kept aside), same inputs
#
# The upstream is the tests' mock OpenAI-compatible server (tests/support/programs/mock_upstream);
# the load is bench/http_load_generator. Everything binds 127.0.0.1; every process started is ended.
set -euo pipefail

build=${1:-build/g++}
road=${2:-direct}
calls=${N:-2000}
warm=${WARM:-300}
connections=${CONNECTIONS:-16}
trail=${TRAIL:-20}
cpus=${CPUS:-2,3}
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
source bench/wrk_common.sh
install_missing_programs valgrind jq curl
wexo_bin=${WEXO_PROGRAM:-$build/cli/wexo}
generator=$build/bench/http_load_generator
upstream=$build/tests/mock_upstream
for program in "$wexo_bin" "$generator" "$upstream"; do
  [ -x "$program" ] || { echo "missing $program: build wexo, http_load_generator and mock_upstream first" >&2; exit 1; }
done
case $road in direct | relay-1p) ;; *) echo "road: direct or relay-1p" >&2; exit 2 ;; esac

work=$(mktemp -d)
started_pids=()
cleanup() {
  local pid
  for pid in "${started_pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
[ -z "${KEEP:-}" ] || trap "echo kept $work" EXIT

# The upstream serves until its standard input closes.
mkfifo "$work/upstream.in"
"$upstream" gpt-test <"$work/upstream.in" >"$work/upstream.out" 2>&1 &
started_pids+=($!)
exec 7>"$work/upstream.in"
for _ in $(seq 1 100); do grep -q '^mock upstream: ' "$work/upstream.out" && break; sleep 0.05; done
upstream_url=$(sed -n 's/^mock upstream: //p' "$work/upstream.out")/v1
[ "$upstream_url" != /v1 ] || { echo "the mock upstream did not start" >&2; exit 1; }

admin_key=callgrind-calls-admin-key-0123456789
home=$work/home
mkdir -p "$home/.wexo"
port=$(unused_port)
args=(--server-only)
printf '[server]\naddress = "http://127.0.0.1:%s"\n' "$port" >"$home/.wexo/config.toml"
if [ "$road" = relay-1p ]; then
  args=(--no-browser)
  printf '[gateway]\naddress = "http://127.0.0.1:%s"\n' "$port" >>"$home/.wexo/config.toml"
  printf '{"providers":[{"key":"fixed","type":"openai-compatible","url":"%s","config":{"chatModel":"gpt-test"}}]}\n' \
    "$upstream_url" >"$home/.wexo/providers.json"
fi
HOME=$home NO_COLOR=1 CI=true WEXO_ADMIN_KEY=$admin_key taskset -c "$cpus" valgrind --tool=callgrind \
  --separate-threads=yes --instr-atstart=no --callgrind-out-file="$work/cg.out" "$wexo_bin" "${args[@]}" \
  >"$work/wexo.out" 2>"$work/wexo.err" &
wexo_pid=$!
started_pids+=("$wexo_pid")
wait_listening "$port" 1200 || { echo "wexo did not start:" >&2; tail -n 20 "$work/wexo.err" >&2; exit 1; }

api() {  # method path [body] [authorization]: the answer's body; a non-2xx answer fails with it
  local answer
  answer=$(curl -sS --fail-with-body -X "$1" "http://127.0.0.1:$port$2" -H "Authorization: ${4:-Bearer $admin_key}" \
    -H 'Content-Type: application/json' ${3:+--data "$3"}) || { echo "$1 $2: $answer" >&2; exit 1; }
  echo "$answer"
}
if [ "$road" = direct ]; then
  app=bench
  app_id=$(api POST /v1/apps '{"name":"Bench"}' | jq -r .app.id)
  api POST /v1/apps/bench/providers/import '{"providerKey":"fixed","name":"Fixed upstream","providerType":"openai-compatible","baseUrl":"'"$upstream_url"'","secrets":{"token":"sk-bench"}}' >/dev/null
  api POST /v1/apps/bench/profiles '{"name":"Helper","capabilities":[{"kind":"chat","providerType":"openai-compatible","providerKey":"fixed","resourceId":"gpt-test"}]}' >/dev/null
  profile=helper
else
  app=local-app
  for _ in $(seq 1 600); do
    gateway=$(api GET /v1/apps/local-app/agent-gateways | jq -r '.agentGateways[] | select(.status == "connected") | .gatewayId' | head -1)
    [ -z "$gateway" ] || break
    sleep 0.2
  done
  [ -n "$gateway" ] || { echo "the gateway did not connect" >&2; exit 1; }
  agent=$(api GET /v1/apps/local-app/agents | jq -c --arg g "$gateway" \
    'first(.agents[] | select(.gatewayId == $g) | {gatewayId, agentId: .id, providerKey: .metadata.providerKey})')
  profile=$(api POST /v1/apps/local-app/agents/import "$agent" | jq -r .profile.slug)
  for deployment in $(api GET /v1/apps/local-app/deployments | jq -r '.deployments[].name'); do
    api PATCH "/v1/apps/local-app/deployments/$deployment" '{"remoteInvocationEnabled":true}' >/dev/null
  done
  app_id=$(api GET /v1/apps | jq -r '.apps[] | select(.slug == "local-app") | .id')
fi
key=$(api POST "/v1/apps/$app/api-keys" '{"name":"bench","projectId":"'"$app_id"'"}' | jq -r .apiKey.key)
body='{"model":"'"$profile"'","messages":[{"role":"user","content":"Hello"}]}'
printf 'POST /%s/v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer %s\r\nContent-Type: application/json\r\nContent-Length: %s\r\n\r\n%s' \
  "$app" "$key" "${#body}" "$body" >"$work/call.request"

echo "callgrind: $road, $warm calls of warm-up, then $calls counted on $connections connections (cpus $cpus)" >&2
"$generator" closed "$port" "$work/call.request" "$connections" "$warm" >/dev/null
sleep 1  # the warm-up's trace uploads and writes settle
callgrind_control -i on "$wexo_pid" >/dev/null
line=$("$generator" closed "$port" "$work/call.request" "$connections" "$calls")
[ "$road" = direct ] || sleep 2  # the counted calls' trace uploads
callgrind_control -d "$wexo_pid" >/dev/null
callgrind_control -i off "$wexo_pid" >/dev/null
echo "load: $line" >&2
errors=$(tr ' ' '\n' <<<"$line" | sed -n 's/^errors=//p')
[ "$errors" = 0 ] || echo "warning: $errors calls failed" >&2

# What a thread is, from the functions it ran: the SQLite writer, the checkpointer, a thread of the
# blocking pool (file I/O, SQLite reads) or an io thread.
thread_role() {  # callgrind file
  local names
  names=$(grep -E '^c?fn=\([0-9]+\) ' "$1")
  if grep -q '^fn=.*wexo::net::' <<<"$names"; then echo "io thread"
  elif grep -q 'SqliteWriteQueue' <<<"$names"; then echo "sqlite writer"
  elif grep -q 'SqliteCheckpointer' <<<"$names"; then echo checkpointer
  elif grep -q 'BlockingPool::run' <<<"$names"; then echo "blocking pool"
  else echo -
  fi
}

# One file per thread and dump: cg.out.N-TT (the dump above); threads that ran nothing counted are left out.
printf '%-10s %-14s %12s\n' thread role "instr/call"
total=0
for file in "$work"/cg.out*-[0-9]*; do
  [ -s "$file" ] || continue
  instructions=$(sed -n 's/^summary: *\([0-9]*\).*/\1/p; s/^totals: *\([0-9]*\).*/\1/p' "$file" | head -1)
  [ -n "$instructions" ] && [ "$instructions" -gt 0 ] || continue
  total=$((total + instructions))
  printf '%-10s %-14s %12s\n' "${file##*-}" "$(thread_role "$file")" \
    "$(awk -v i="$instructions" -v n="$calls" 'BEGIN { printf "%.1fk", i / n / 1000 }')"
done
printf '%-10s %-14s %12s\n' process '' "$(awk -v i="$total" -v n="$calls" 'BEGIN { printf "%.1fk", i / n / 1000 }')"
echo
echo "the $trail functions of most instructions per call (self, all threads):"
for file in "$work"/cg.out*-[0-9]*; do
  [ -s "$file" ] && callgrind_annotate --auto=no --threshold=100 "$file" 2>/dev/null
done | awk -v n="$calls" '
  /PROGRAM TOTALS/ { listing = 0; next }
  /file:function/ { listing = 1; next }
  listing && match($0, /^ *[0-9,]+ \( *[0-9.]+%\)  /) {
    count = substr($0, 1, RLENGTH); sub(/\(.*/, "", count); gsub(/[ ,]/, "", count)
    cost[substr($0, RLENGTH + 1)] += count
  }
  END { for (f in cost) printf "%10.1fk  %s\n", cost[f] / n / 1000, substr(f, 1, 150) }' | sort -rn | head -n "$trail"
