#!/usr/bin/env bash
# Loopback HTTP load: wrk against our HttpServer answering a fixed 200 and, in the same run,
# against nginx configured with `return 200`; prints requests/s and p99 latency of both and
# their ratios. When h2load (Debian's nghttp2-client) is present, HTTP/2 over plain TCP (prior
# knowledge) is measured the same way and reported next to HTTP/1.1, with the mean request time
# (h2load gives no percentiles).
#
#   bash bench/http_load.sh [build-folder]        (default build/g++)
#   DURATION=10s CONNECTIONS=128 THREADS=4 STREAMS=10 bash bench/http_load.sh
#   SERVER_CPUS=2 CLIENT_CPUS=3 THREADS=1 bash bench/http_load.sh    (taskset: both servers on
#                                                   SERVER_CPUS, wrk and h2load on CLIENT_CPUS)
#
# wrk and nginx come from Debian's packages; when missing they are installed with apt-get (as
# root) or the exact command is printed. Both servers bind 127.0.0.1 only.
set -euo pipefail

build=${1:-build/g++}
duration=${DURATION:-5s}
connections=${CONNECTIONS:-64}
threads=${THREADS:-2}  # wrk threads, and the io threads / worker processes of each server
streams=${STREAMS:-10}  # HTTP/2: concurrent streams per connection
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

source bench/wrk_common.sh
install_missing_programs wrk nginx
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
h2load_bin=$(command -v h2load || true)
[ -n "$h2load_bin" ] || echo "h2load not found: HTTP/2 is not measured (install Debian's nghttp2-client)" >&2

cmake --build "$build" --target http_fixed_server >/dev/null
work=$(mktemp -d)
fixed_pid=""
nginx_pid=""
cleanup() {
  [ -n "$fixed_pid" ] && kill "$fixed_pid" 2>/dev/null && wait "$fixed_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Our server picks a free port and says which.
start_fixed_server "$threads"
ours_port=$fixed_port

# nginx on two unused ports; a port taken between the choice and nginx's bind means another try.
start_nginx() {
  nginx_port=$(unused_port)
  nginx_h2_port=$(unused_port)
  [ "$nginx_h2_port" != "$nginx_port" ] || return 1
  cat >"$work/nginx.conf" <<CONF
daemon off;
worker_processes $threads;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 1000000;  # no GOAWAY after 1000 requests on a connection in the middle of a run
  client_body_temp_path $work/body;
  proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi;
  scgi_temp_path $work/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    listen 127.0.0.1:$nginx_h2_port http2;
    location / { default_type text/plain; return 200 "ok"; }
  }
}
CONF
  "${server_pin[@]}" "$nginx_bin" -c "$work/nginx.conf" -p "$work" 2>>"$work/nginx.err" &
  nginx_pid=$!
  wait_started "$nginx_pid" "$nginx_port" "$nginx_h2_port" && return 0
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=""
  return 1
}
for attempt in 1 2 3 4 5; do
  start_nginx && break
  if [ "$attempt" = 5 ]; then
    echo "nginx did not start:" >&2
    cat "$work/nginx.err" "$work/error.log" >&2 2>/dev/null || true
    exit 1
  fi
done

# HTTP/2 with h2load: "req/s" and the mean request time in milliseconds.
measure_h2() {  # url
  "${client_pin[@]}" "$h2load_bin" -t"$threads" -c"$connections" -m"$streams" -D"${duration%s}" "$1" | awk '
    /^finished in/ { for (i = 1; i <= NF; i++) if ($(i + 1) ~ /^req\/s/) rps = $i }
    /^requests:/ { for (i = 1; i <= NF; i++) if ($(i + 1) ~ /^(failed|errored|timeout)/ && $i + 0 > 0) bad = bad $i " " $(i + 1) " " }
    /^time for request:/ {
      v = $6; unit = v; sub(/[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v)
      ms = (unit == "us") ? v / 1000 : (unit == "s") ? v * 1000 : v
    }
    END { if (bad != "") { print "h2load: " bad > "/dev/stderr"; exit 1 } printf "%s %.3f\n", rps, ms }'
}

echo "wrk: $threads threads, $connections connections, $duration per server, loopback"
read -r ours_rps ours_p99 < <(measure "http://127.0.0.1:$ours_port/")
read -r nginx_rps nginx_p99 < <(measure "http://127.0.0.1:$nginx_port/")

printf "%-8s %-9s %14s %12s\n" server protocol "requests/s" "latency (ms)"
printf "%-8s %-9s %14.0f %12.3f  p99\n" wexo HTTP/1.1 "$ours_rps" "$ours_p99"
printf "%-8s %-9s %14.0f %12.3f  p99\n" nginx HTTP/1.1 "$nginx_rps" "$nginx_p99"
awk -v a="$ours_rps" -v b="$nginx_rps" -v c="$ours_p99" -v d="$nginx_p99" 'BEGIN {
  printf "ratio wexo/nginx HTTP/1.1: requests/s %.2f, p99 %.2f\n", a / b, (d > 0 ? c / d : 0) }'

if [ -n "$h2load_bin" ]; then
  echo "h2load: $threads threads, $connections connections, $streams streams each, $duration per server, loopback"
  read -r ours_h2_rps ours_h2_mean < <(measure_h2 "http://127.0.0.1:$ours_port/")
  read -r nginx_h2_rps nginx_h2_mean < <(measure_h2 "http://127.0.0.1:$nginx_h2_port/")
  printf "%-8s %-9s %14.0f %12.3f  mean\n" wexo HTTP/2 "$ours_h2_rps" "$ours_h2_mean"
  printf "%-8s %-9s %14.0f %12.3f  mean\n" nginx HTTP/2 "$nginx_h2_rps" "$nginx_h2_mean"
  awk -v a="$ours_h2_rps" -v b="$nginx_h2_rps" -v c="$ours_h2_mean" -v d="$nginx_h2_mean" 'BEGIN {
    printf "ratio wexo/nginx HTTP/2: requests/s %.2f, mean %.2f\n", a / b, (d > 0 ? c / d : 0) }'
fi
