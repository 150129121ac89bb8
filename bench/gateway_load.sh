#!/usr/bin/env bash
# The Server's direct chat road under load, as a user runs it: `wexo --server-only` with an App, a
# provider connection, a profile with a chat capability on it and an App API key, all made through
# the management API, in front of a fixed upstream (nginx answering a canned chat completion). In
# the same run: the upstream called directly, and nginx as a reverse proxy in front of it on the
# same cores as wexo (the floor: what one proxy hop costs here).
#
# Phases, on each of direct / nginx proxy / wexo on SQLite / wexo on PostgreSQL:
#   c16, c64        closed loop, wrk with 16 and 64 connections, DURATION seconds each;
#   200/s ...       open loop at each of RATES requests/s (default "200 1000 5000", empty for none)
#                   for DURATION seconds (http_load_generator, 64 connections, latency counted from
#                   each request's scheduled send time);
#   sustained       wexo only: SUSTAINED_REQUESTS requests (0 for none) closed loop on 16 connections, with the
#                   rate of the last 100,000 against the first 100,000, the process's RSS before
#                   and after, and database bytes written per request.
# One table: requests/s; CPU ms per request of the proxy under test (wexo's process, or nginx's
# master and workers; from /proc); p50/p99/p99.9 latency in ms, on the direct rows as measured and on
# every other row added over the direct call of the same phase (sustained: as measured); errors
# (non-2xx answers and broken connections).
#
#   bash bench/gateway_load.sh [build-folder]        (default build/g++)
#   SUSTAINED_REQUESTS=100000 DURATION=5 DIALECTS=sqlite bash bench/gateway_load.sh
#   DIALECTS="sqlite postgres"   (the default; empty for none: the direct, proxy and relayed rows only)
#   SERVER_CPUS=2,3 UPSTREAM_CPUS=4,5 CLIENT_CPUS=6-9 PG_CPUS=10,11   (the defaults; taskset lists)
#   WEXO_BENCH_NO_BUILD=1   the programs are built already (skips `cmake --build`)
#   WEXO_PROGRAM=path       another `wexo` program to measure (an earlier build kept aside)
#   PG_STATEMENT_CALLS=N    PostgreSQL only: before the phases, N calls closed loop on 16 connections
#                           with pg_stat_statements loaded, then per call: wexo's and the PostgreSQL
#                           server's CPU ms, transactions committed, and each statement's calls
#
# wrk and nginx come from Debian's packages; when missing they are installed with apt-get (as
# root) or the exact command is printed. Everything binds 127.0.0.1; PostgreSQL is a throwaway
# cluster (scripts/test-postgres). Every process started is ended by its PID.
set -euo pipefail

build=${1:-build/g++}
export SERVER_CPUS=${SERVER_CPUS:-2,3}
export CLIENT_CPUS=${CLIENT_CPUS:-6-9}
upstream_cpus=${UPSTREAM_CPUS:-4,5}
pg_cpus=${PG_CPUS:-10,11}
duration=${DURATION:-10}
rates=${RATES-200 1000 5000}
sustained=${SUSTAINED_REQUESTS:-1000000}
dialects=${DIALECTS-sqlite postgres}
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

source bench/wrk_common.sh
install_missing_programs wrk nginx
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[ -n "${WEXO_BENCH_NO_BUILD:-}" ] || cmake --build "$build" --target wexo http_load_generator gateway_driver >/dev/null
generator=$build/bench/http_load_generator
wexo_bin=${WEXO_PROGRAM:-$build/cli/wexo}
ticks_per_second=$(getconf CLK_TCK)

work=$(mktemp -d)
chmod 0755 "$work"
started_pids=()
pg_dir=""
cleanup() {
  local pid
  for pid in "${started_pids[@]}"; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  done
  [ -z "$pg_dir" ] || bash scripts/test-postgres stop "$pg_dir"
  rm -rf "$work"
}
trap cleanup EXIT

stop_pid() {  # pid: ends one process this script started
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  local kept=() pid
  for pid in "${started_pids[@]}"; do [ "$pid" = "$1" ] || kept+=("$pid"); done
  started_pids=("${kept[@]}")
}

# CPU time (clock ticks) of the processes and their children, from /proc.
cpu_ticks() {  # pid...
  local pids=("$@") pid child total=0
  for pid in "$@"; do
    for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do pids+=("$child"); done
  done
  for pid in "${pids[@]}"; do
    total=$((total + $(awk '{ print $14 + $15 }' /proc/"$pid"/stat 2>/dev/null || echo 0)))
  done
  echo "$total"
}
rss_mb() { awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' /proc/"$1"/status; }
value_of() { tr ' ' '\n' <<<"$2" | sed -n "s/^$1=//p"; }  # key line

completion='{"id":"chatcmpl-bench","object":"chat.completion","created":1700000000,"model":"gpt-test","choices":[{"index":0,"message":{"role":"assistant","content":"Hello from the upstream."},"finish_reason":"stop"}],"usage":{"prompt_tokens":1,"completion_tokens":4,"total_tokens":5}}'
models='{"object":"list","data":[{"id":"gpt-test","object":"model","created":1700000000,"owned_by":"bench"}]}'

# nginx with `body` as its server block's contents on a free port, on `cpus`; sets nginx_pid, nginx_port.
start_nginx() {  # name cpus body
  local name=$1 cpus=$2 body=$3 attempt
  mkdir -p "$work/$name"
  for attempt in 1 2 3 4 5; do
    nginx_port=$(unused_port)
    cat >"$work/$name/nginx.conf" <<CONF
daemon off;
worker_processes 2;
pid $work/$name/nginx.pid;
error_log $work/$name/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 10000000;
  client_body_temp_path $work/$name/body;
  proxy_temp_path $work/$name/proxy;
  fastcgi_temp_path $work/$name/fastcgi;
  uwsgi_temp_path $work/$name/uwsgi;
  scgi_temp_path $work/$name/scgi;
  $body
}
CONF
    sed -i "s/LISTEN_PORT/$nginx_port/" "$work/$name/nginx.conf"
    taskset -c "$cpus" "$nginx_bin" -c "$work/$name/nginx.conf" -p "$work/$name" 2>>"$work/$name/nginx.err" &
    nginx_pid=$!
    started_pids+=("$nginx_pid")
    wait_started "$nginx_pid" "$nginx_port" && return 0
    stop_pid "$nginx_pid"
  done
  echo "nginx ($name) did not start:" >&2
  cat "$work/$name/nginx.err" "$work/$name/error.log" >&2 2>/dev/null || true
  exit 1
}

start_nginx upstream "$upstream_cpus" "server {
    listen 127.0.0.1:LISTEN_PORT;
    location = /v1/chat/completions { default_type application/json; return 200 '$completion'; }
    location = /v1/models { default_type application/json; return 200 '$models'; }
  }"
upstream_port=$nginx_port

request_file() {  # file path authorization body
  printf 'POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: %s\r\nContent-Type: application/json\r\nContent-Length: %s\r\n\r\n%s' \
    "$2" "$3" "${#4}" "$4" >"$1"
}
direct_body='{"model":"gpt-test","messages":[{"role":"user","content":"Hello"}]}'
wexo_body='{"model":"helper","messages":[{"role":"user","content":"Hello"}]}'
cat >"$work/post.lua" <<'LUA'
wrk.method = "POST"
wrk.body = os.getenv("BENCH_BODY")
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = os.getenv("BENCH_AUTHORIZATION")
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("rps=%.1f p50_us=%d p99_us=%d p999_us=%d errors=%d\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(50), latency:percentile(99),
    latency:percentile(99.9), e.connect + e.read + e.write + e.status + e.timeout))
end
LUA

declare -A result  # "target phase" -> the generator's or wrk's key=value line, plus cpu_ms=
targets=()
phases=(c16 c64)
for rate in $rates; do phases+=("$rate/s"); done

# Runs every phase against 127.0.0.1:port, taking the CPU of `pids`.
measure_target() {  # target port path authorization body pid...
  local target=$1 port=$2 path=$3 authorization=$4 body=$5 phase line before after requests
  shift 5
  targets+=("$target")
  request_file "$work/$target.request" "$path" "$authorization" "$body"
  # Warm-up: connections, caches, the upstream pool.
  "${client_pin[@]}" "$generator" closed "$port" "$work/$target.request" 16 2000 >/dev/null
  for phase in "${phases[@]}"; do
    before=$(cpu_ticks "$@")
    case $phase in
      c*) line=$(BENCH_BODY=$body BENCH_AUTHORIZATION=$authorization "${client_pin[@]}" wrk -t4 -c"${phase#c}" \
                   -d"${duration}s" -s "$work/post.lua" "http://127.0.0.1:$port$path" | grep '^rps=')
          requests=$(awk -v r="$(value_of rps "$line")" -v d="$duration" 'BEGIN { printf "%d", r * d }') ;;
      *) line=$("${client_pin[@]}" "$generator" open "$port" "$work/$target.request" 64 "${phase%/s}" "$duration")
         requests=$(value_of requests "$line") ;;
    esac
    after=$(cpu_ticks "$@")
    [ $# -gt 0 ] || { result["$target $phase"]=$line; echo "  $target $phase: $line" >&2; continue; }
    result["$target $phase"]="$line cpu_ms=$(awk -v t=$((after - before)) -v n="$requests" -v hz="$ticks_per_second" \
      'BEGIN { printf "%.3f", (n > 0 ? t * 1000 / hz / n : 0) }')"
    echo "  $target $phase: ${result["$target $phase"]}" >&2
  done
}

echo "upstream nginx on cpus $upstream_cpus; proxies under test on $SERVER_CPUS; load on $CLIENT_CPUS; $duration s a phase" >&2
measure_target direct "$upstream_port" /v1/chat/completions "Bearer sk-bench" "$direct_body"

start_nginx proxy "$SERVER_CPUS" "upstream fixed { server 127.0.0.1:$upstream_port; keepalive 64; }
  server {
    listen 127.0.0.1:LISTEN_PORT;
    location / { proxy_pass http://fixed; proxy_http_version 1.1; proxy_set_header Connection \"\"; }
  }"
proxy_pid=$nginx_pid
measure_target "nginx-proxy" "$nginx_port" /v1/chat/completions "Bearer sk-bench" "$direct_body" "$proxy_pid"
stop_pid "$proxy_pid"

admin_key=gateway-load-admin-key-0123456789
api() {  # method path [body] [authorization]: the answer's body; a non-2xx answer fails with it
  local answer
  answer=$(curl -sS --fail-with-body -X "$1" "http://127.0.0.1:$wexo_port$2" -H "Authorization: ${4:-Bearer $admin_key}" \
    -H 'Content-Type: application/json' ${3:+--data "$3"}) || { echo "$1 $2: $answer" >&2; exit 1; }
  echo "$answer"
}

database_bytes() {  # dialect home
  if [ "$1" = sqlite ]; then
    cat "$2/.wexo/wexo.sqlite" "$2/.wexo/wexo.sqlite-wal" 2>/dev/null | wc -c
  else
    psql "$pg_url" -Atc 'select pg_database_size(current_database())'
  fi
}

# PostgreSQL's statement statistics (pg_stat_statements, BEGIN and COMMIT included), loaded by a
# restart of the throwaway cluster on the same cpus.
load_statement_statistics() {
  local as_owner=()
  [ "$(id -u)" -ne 0 ] || as_owner=(runuser -u postgres --)
  psql "$pg_url" -qAtc "alter system set shared_preload_libraries = 'pg_stat_statements'"
  taskset -c "$pg_cpus" "${as_owner[@]}" /usr/lib/postgresql/15/bin/pg_ctl -D "$pg_dir/data" -l "$pg_dir/server.log" \
    -w restart >/dev/null
  psql "$pg_url" -qAtc "create extension pg_stat_statements"
  psql "$pg_url" -qAtc "alter system set pg_stat_statements.track_utility = on" -c "select pg_reload_conf()" >/dev/null
}

# PG_STATEMENT_CALLS calls closed loop on 16 connections, after a warm-up: what each costs wexo and
# the PostgreSQL server in CPU, and in transactions and statements.
measure_statements() {  # authorization
  local server_pid ticks_wexo ticks_pg line
  server_pid=$(head -1 "$pg_dir/data/postmaster.pid")
  request_file "$work/statements.request" /bench/v1/chat/completions "$1" "$wexo_body"
  "${client_pin[@]}" "$generator" closed "$wexo_port" "$work/statements.request" 16 2000 >/dev/null
  psql "$pg_url" -qAtc "select pg_stat_statements_reset()" -c "select pg_stat_reset()" >/dev/null
  ticks_wexo=$(cpu_ticks "$wexo_pid")
  ticks_pg=$(cpu_ticks "$server_pid")
  line=$("${client_pin[@]}" "$generator" closed "$wexo_port" "$work/statements.request" 16 "$PG_STATEMENT_CALLS")
  ticks_wexo=$(($(cpu_ticks "$wexo_pid") - ticks_wexo))
  ticks_pg=$(($(cpu_ticks "$server_pid") - ticks_pg))
  sleep 1  # the backends report their counts when idle
  echo "statements: $line" >&2
  psql "$pg_url" -qAt -v calls="$PG_STATEMENT_CALLS" -v wexo="$ticks_wexo" -v pg="$ticks_pg" -v hz="$ticks_per_second" <<'SQL' >&2
select format('  per call: wexo cpu_ms=%s postgres cpu_ms=%s transactions=%s',
              round(:wexo * 1000.0 / :hz / :calls, 3), round(:pg * 1000.0 / :hz / :calls, 3),
              round(xact_commit::numeric / :calls, 2))
  from pg_stat_database where datname = current_database();
select format('  %8s per call  %6s ms  %s', round(calls::numeric / :calls, 3), round((total_exec_time / calls)::numeric, 3),
              left(regexp_replace(query, '\s+', ' ', 'g'), 100))
  from pg_stat_statements where calls >= :calls / 100 order by calls desc;
SQL
}

measure_wexo() {  # dialect
  local dialect=$1 home=$work/home-$1 database_line="" attempt key before after line
  mkdir -p "$home/.wexo"
  if [ "$dialect" = postgres ]; then
    eval "$(taskset -c "$pg_cpus" bash scripts/test-postgres start)"
    pg_dir=$WEXO_PG_DIR
    pg_url=$WEXO_TEST_PG_URL
    database_line="database_url = \"$pg_url\""
    [ -z "${PG_STATEMENT_CALLS:-}" ] || load_statement_statistics
  fi
  for attempt in 1 2 3 4 5; do
    wexo_port=$(unused_port)
    printf '[server]\naddress = "http://127.0.0.1:%s"\n%s\n' "$wexo_port" "$database_line" >"$home/.wexo/config.toml"
    HOME=$home NO_COLOR=1 WEXO_ADMIN_KEY=$admin_key "${server_pin[@]}" "$wexo_bin" --server-only \
      >"$work/wexo-$dialect.out" 2>"$work/wexo-$dialect.err" &
    wexo_pid=$!
    started_pids+=("$wexo_pid")
    wait_started "$wexo_pid" "$wexo_port" && break
    stop_pid "$wexo_pid"
    [ "$attempt" != 5 ] || { echo "wexo did not start:" >&2; cat "$work/wexo-$dialect.err" >&2; exit 1; }
  done

  app_id=$(api POST /v1/apps '{"name":"Bench"}' | jq -r .app.id)
  api POST /v1/apps/bench/providers/import '{"providerKey":"fixed","name":"Fixed upstream","providerType":"openai-compatible","baseUrl":"http://127.0.0.1:'"$upstream_port"'/v1","secrets":{"token":"sk-bench"}}' >/dev/null
  api POST /v1/apps/bench/profiles '{"name":"Helper","capabilities":[{"kind":"chat","providerType":"openai-compatible","providerKey":"fixed","resourceId":"gpt-test"}]}' >/dev/null
  key=$(api POST /v1/apps/bench/api-keys '{"name":"bench","projectId":"'"$app_id"'"}' | jq -r .apiKey.key)
  api POST /bench/v1/chat/completions "$wexo_body" "Bearer $key" | jq -e '.choices[0].message.content' >/dev/null

  [ "$dialect" != postgres ] || [ -z "${PG_STATEMENT_CALLS:-}" ] || measure_statements "Bearer $key"
  measure_target "wexo-$dialect" "$wexo_port" /bench/v1/chat/completions "Bearer $key" "$wexo_body" "$wexo_pid"

  local rss_before bytes_before ticks_before
  if [ "$sustained" = 0 ]; then
    stop_pid "$wexo_pid"
    stop_postgres
    return
  fi
  rss_before=$(rss_mb "$wexo_pid")
  bytes_before=$(database_bytes "$dialect" "$home")
  ticks_before=$(cpu_ticks "$wexo_pid")
  line=$("${client_pin[@]}" "$generator" closed "$wexo_port" "$work/wexo-$dialect.request" 16 "$sustained")
  after=$(cpu_ticks "$wexo_pid")
  result["wexo-$dialect sustained"]="$line cpu_ms=$(awk -v t=$((after - ticks_before)) -v n="$sustained" \
    -v hz="$ticks_per_second" 'BEGIN { printf "%.3f", t * 1000 / hz / n }') rss_before=$rss_before"
  result["wexo-$dialect sustained"]+=" rss_after=$(rss_mb "$wexo_pid")"
  result["wexo-$dialect sustained"]+=" db_bytes=$(( ($(database_bytes "$dialect" "$home") - bytes_before) / sustained ))"
  echo "  wexo-$dialect sustained: ${result["wexo-$dialect sustained"]}" >&2
  stop_pid "$wexo_pid"
  stop_postgres
}
stop_postgres() {
  if [ -n "$pg_dir" ]; then
    bash scripts/test-postgres stop "$pg_dir"
    pg_dir=""
  fi
}
for dialect in $dialects; do measure_wexo "$dialect"; done

# The relayed road: an App call on the Server, relayed over the Agent Gateway's WebSocket to the
# gateway, which calls the fixed upstream through its providers.json entry and answers back; the
# gateway uploads each invocation's trace observations to the Server. On SQLite, in two
# arrangements: one plain `wexo` (the Server and its own gateway in one process, on SERVER_CPUS) and
# `wexo --server-only` (SERVER_CPUS) with the gateway in a process of its own (GATEWAY_CPUS). That
# second process is the tests' gateway_driver (the gateway's reconnect loop with one
# OpenAI-compatible entry, on two io threads): a gateway-only `wexo` takes a Server address on this
# machine for its own and would host the Server itself. The gateway's agent
# is imported as a profile of the local App, its deployments may invoke remotely, and the App's key
# makes the calls, all through the management API. CPU per call counts both processes. The
# sustained phase (RELAY_SUSTAINED calls, 0 for none) also counts the trace observations stored.
#   RELAY_ARRANGEMENTS="one-process two-process" (the default; empty for none)  GATEWAY_CPUS=12,13
relay_bootstrap_token=gateway-load-bootstrap-token-0123456789

# Starts `wexo args...` on `cpus` with `home` as HOME until it listens on `port`; sets relay_pid.
start_relay_program() {  # name home cpus port args...
  local name=$1 home=$2 cpus=$3 port=$4
  shift 4
  HOME=$home NO_COLOR=1 CI=true WEXO_ADMIN_KEY=$admin_key WEXO_AGENT_GATEWAY_BOOTSTRAP_TOKEN=$relay_bootstrap_token \
    taskset -c "$cpus" "$wexo_bin" --no-browser "$@" >"$work/$name.out" 2>"$work/$name.err" &
  relay_pid=$!
  started_pids+=("$relay_pid")
  [ -z "$port" ] || wait_started "$relay_pid" "$port" || { echo "$name did not start:" >&2; cat "$work/$name.err" >&2; exit 1; }
}

relay_providers_file() {  # home
  mkdir -p "$1/.wexo"
  printf '{"providers":[{"key":"fixed","type":"openai-compatible","url":"http://127.0.0.1:%s/v1","auth":{"token":"sk-bench"},"config":{"chatModel":"gpt-test"}}]}\n' \
    "$upstream_port" >"$1/.wexo/providers.json"
}

# Once the gateway is connected: imports its agent into the local App, lets the deployments invoke
# remotely and makes an App key; sets relay_key and relay_profile.
prepare_relayed_profile() {
  local gateway agent deployment app_id
  for _ in $(seq 1 200); do
    gateway=$(api GET /v1/apps/local-app/agent-gateways | jq -r '.agentGateways[] | select(.status == "connected") | .gatewayId' | head -1)
    [ -z "$gateway" ] || break
    sleep 0.1
  done
  [ -n "$gateway" ] || { echo "no gateway connected to the local App:" >&2; tail -n 20 "$work"/wexo-relay-*.out "$work"/wexo-relay-*.err >&2; exit 1; }
  agent=$(api GET /v1/apps/local-app/agents | jq -c --arg g "$gateway" \
    'first(.agents[] | select(.gatewayId == $g) | {gatewayId, agentId: .id, providerKey: .metadata.providerKey})')
  relay_profile=$(api POST /v1/apps/local-app/agents/import "$agent" | jq -r .profile.slug)
  for deployment in $(api GET /v1/apps/local-app/deployments | jq -r '.deployments[].name'); do
    api PATCH "/v1/apps/local-app/deployments/$deployment" '{"remoteInvocationEnabled":true}' >/dev/null
  done
  app_id=$(api GET /v1/apps | jq -r '.apps[] | select(.slug == "local-app") | .id')
  relay_key=$(api POST /v1/apps/local-app/api-keys '{"name":"bench","projectId":"'"$app_id"'"}' | jq -r .apiKey.key)
  relay_body='{"model":"'"$relay_profile"'","messages":[{"role":"user","content":"Hello"}]}'
  api POST /local-app/v1/chat/completions "$relay_body" "Bearer $relay_key" | jq -e '.choices[0].message.content' >/dev/null
}

# RELAY_SUSTAINED relayed calls closed loop on 16 connections, then the count of delivery spans the
# gateway's uploads stored (one per call when no observation was lost).
measure_relay_sustained() {  # target home pid...
  local target=$1 home=$2 before_ticks after_ticks spans_before spans_after rss line bytes_before
  shift 2
  # The uploads of the phases before settle first: a count that no longer moves.
  spans_before=$(relay_delivery_spans "$home")
  for _ in $(seq 1 100); do
    sleep 0.3
    [ "$(relay_delivery_spans "$home")" != "$spans_before" ] || break
    spans_before=$(relay_delivery_spans "$home")
  done
  bytes_before=$(database_bytes sqlite "$home")
  rss=$(rss_mb "$1")
  before_ticks=$(cpu_ticks "$@")
  line=$("${client_pin[@]}" "$generator" closed "$wexo_port" "$work/$target.request" 16 "$relay_sustained")
  after_ticks=$(cpu_ticks "$@")
  # The last uploads may still be on their way.
  for _ in $(seq 1 100); do
    spans_after=$(relay_delivery_spans "$home")
    [ $((spans_after - spans_before)) -lt "$relay_sustained" ] || break
    sleep 0.1
  done
  result["$target sustained"]="$line cpu_ms=$(awk -v t=$((after_ticks - before_ticks)) -v n="$relay_sustained" \
    -v hz="$ticks_per_second" 'BEGIN { printf "%.3f", t * 1000 / hz / n }') rss_before=$rss rss_after=$(rss_mb "$1")"
  result["$target sustained"]+=" db_bytes=$(( ($(database_bytes sqlite "$home") - bytes_before) / relay_sustained ))"
  result["$target sustained"]+=" observations=$((spans_after - spans_before))"
  echo "  $target sustained: ${result["$target sustained"]}" >&2
}
relay_delivery_spans() {  # home
  sqlite3 -cmd '.timeout 5000' "file:$1/.wexo/wexo.sqlite?mode=ro" "select count(*) from trace_spans where kind = 'delivery'"
}

measure_relay() {  # arrangement: one-process | two-process
  local target home=$work/relay-$1 gateway_home=$work/relay-$1-gateway server_pid gateway_pid pids
  mkdir -p "$home/.wexo"
  wexo_port=$(unused_port)
  if [ "$1" = one-process ]; then
    target=wexo-relay-1p
    printf '[server]\naddress = "http://127.0.0.1:%s"\n[gateway]\naddress = "http://127.0.0.1:%s"\n' \
      "$wexo_port" "$wexo_port" >"$home/.wexo/config.toml"
    relay_providers_file "$home"
    start_relay_program "$target" "$home" "$SERVER_CPUS" "$wexo_port"
    pids=("$relay_pid")
  else
    target=wexo-relay-2p
    printf '[server]\naddress = "http://127.0.0.1:%s"\n' "$wexo_port" >"$home/.wexo/config.toml"
    start_relay_program "$target-server" "$home" "$SERVER_CPUS" "$wexo_port" --server-only
    server_pid=$relay_pid
    mkdir -p "$gateway_home"
    HOME=$gateway_home taskset -c "$gateway_cpus" "$gateway_driver" "http://127.0.0.1:$wexo_port" \
      "http://127.0.0.1:$upstream_port/v1" "$relay_bootstrap_token" >"$work/$target-gateway.out" 2>"$work/$target-gateway.err" &
    gateway_pid=$!
    started_pids+=("$gateway_pid")
    pids=("$server_pid" "$gateway_pid")
  fi
  prepare_relayed_profile
  measure_target "$target" "$wexo_port" /local-app/v1/chat/completions "Bearer $relay_key" "$relay_body" "${pids[@]}"
  [ "$relay_sustained" = 0 ] || measure_relay_sustained "$target" "$home" "${pids[@]}"
  for pid in "${pids[@]}"; do stop_pid "$pid"; done
}
gateway_cpus=${GATEWAY_CPUS:-12,13}
gateway_driver=$build/tests/program/gateway_driver
relay_sustained=${RELAY_SUSTAINED:-500000}
for arrangement in ${RELAY_ARRANGEMENTS-one-process two-process}; do measure_relay "$arrangement"; done

# The table.
added() {  # target phase key: ms, over the direct call of the same phase except on direct and sustained rows
  local own base=0
  own=$(value_of "$3" "${result["$1 $2"]}")
  [ "$1" = direct ] || [ "$2" = sustained ] || base=$(value_of "$3" "${result["direct $2"]}")
  awk -v o="$own" -v b="$base" 'BEGIN { printf "%.3f", (o - b) / 1000 }'
}
printf '%-14s %-9s %10s %8s %8s %8s %8s %7s %8s %8s %8s %10s\n' target phase "req/s" "cpu ms" "p50 ms" "p99 ms" \
  "p99.9 ms" errors "rss MB" "rss end" "db B/req" "last/first"
for target in "${targets[@]}"; do
  rows=("${phases[@]}")
  [[ $target != wexo-* ]] || [ -z "${result["$target sustained"]:-}" ] || rows+=(sustained)
  for phase in "${rows[@]}"; do
    line=${result["$target $phase"]}
    ratio=-
    if [ "$phase" = sustained ]; then
      ratio=$(awk -v a="$(value_of last_rps "$line")" -v b="$(value_of first_rps "$line")" 'BEGIN { printf "%.2f", a / b }')
    fi
    printf '%-14s %-9s %10.0f %8s %8s %8s %8s %7s %8s %8s %8s %10s\n' "$target" "$phase" "$(value_of rps "$line")" \
      "$(value_of cpu_ms "$line" | grep . || echo -)" "$(added "$target" "$phase" p50_us)" "$(added "$target" "$phase" p99_us)" \
      "$(added "$target" "$phase" p999_us)" "$(value_of errors "$line")" "$(value_of rss_before "$line" | grep . || echo -)" \
      "$(value_of rss_after "$line" | grep . || echo -)" "$(value_of db_bytes "$line" | grep . || echo -)" "$ratio"
  done
done
for target in "${targets[@]}"; do
  observed=$(value_of observations "${result["$target sustained"]:-}")
  [ -z "$observed" ] || echo "$target: $observed trace observations stored for $relay_sustained sustained calls"
done
