#!/usr/bin/env bash
# Requests/s, p99 latency and CPU milliseconds per request of the loopback server against nginx
# serving the same built files from disk, 1 and 16 connections, for the page and its main script.
# Usage: bench/loopback/run.sh [build-dir] [seconds]
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)" # nginx reads paths relative to its own prefix
seconds="${2:-5}"
serve="$build/bench/loopback/bench_loopback_serve"
dist="$build/app-definition/web-dist"

if ! built="$(cmake --build "$build" --target bench_loopback_serve 2>&1)"; then
  printf '%s\n' "$built" >&2
  echo "cannot build bench_loopback_serve in $build" >&2
  exit 1
fi
[[ -f "$dist/index.html" ]] || { echo "no built front end in $dist" >&2; exit 1; }
script="$(grep -o 'src="/assets/[^"]*\.js"' "$dist/index.html" | head -n1 | sed 's/^src="//; s/"$//')"
[[ -n "$script" ]] || { echo "no main script named in $dist/index.html" >&2; exit 1; }

work="$(mktemp -d)"
ours_pid="" nginx_pid=""
cleanup() {
  [[ -n "$ours_pid" ]] && kill "$ours_pid" 2>/dev/null || true
  [[ -n "$nginx_pid" ]] && kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Our server: it prints its port and serves until its input closes.
mkfifo "$work/in"
"$serve" 0 <"$work/in" >"$work/port" &
ours_pid=$!
exec 3>"$work/in"
for _ in $(seq 50); do [[ -s "$work/port" ]] && break; sleep 0.1; done
ours_port="$(head -n1 "$work/port")"

# nginx on a free port, in the foreground, everything under the temporary directory.
nginx_port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log stderr warn;
events { worker_connections 1024; }
http {
  include /etc/nginx/mime.types;
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $dist;
    location / { try_files \$uri \$uri.html \$uri/index.html /index.html; }
  }
}
CONF
chmod -R a+rX "$dist" 2>/dev/null || true
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 50); do curl -fs -o /dev/null "http://127.0.0.1:$nginx_port/" && break; sleep 0.1; done

# Both must answer with the built file itself, or the figures would compare error pages.
check() { # name port path
  local got want
  want="$(wc -c <"$dist$3")"
  got="$(curl -fsS -o /dev/null -w '%{http_code} %{size_download}' "http://127.0.0.1:$2$3")" || {
    echo "$1 does not answer $3" >&2
    exit 1
  }
  [[ "$got" == "200 $want" ]] || {
    echo "$1 answers $3 with status and size \"$got\", not \"200 $want\"" >&2
    exit 1
  }
}
for path in /index.html "$script"; do
  check ours "$ours_port" "$path"
  check nginx "$nginx_port" "$path"
done

# CPU time (clock ticks) of a process and its children's threads so far: what a request costs
# whatever else the machine is doing, where requests per second also tell how busy it is.
cpu_ticks() { # pid...
  local pid total=0
  for pid in "$@"; do
    read -r -a stat <"/proc/$pid/stat"
    total=$((total + stat[13] + stat[14]))
  done
  echo "$total"
}
nginx_pids() { echo "$nginx_pid" $(pgrep -P "$nginx_pid"); }

measure() { # port path connections pids... -> "requests/s p99 cpu-ms-per-request"
  local out before after requests
  before="$(cpu_ticks "${@:4}")"
  out="$(wrk -t1 -c"$3" -d"${seconds}s" --latency "http://127.0.0.1:$1$2")"
  after="$(cpu_ticks "${@:4}")"
  if grep -q '^  Non-2xx' <<<"$out"; then
    printf 'port %s %s, %s connections: not every request was answered:\n%s\n' "$1" "$2" "$3" \
      "$out" >&2
    exit 1
  fi
  requests="$(awk '/requests in/ {print $1}' <<<"$out")"
  printf '%s %s %s\n' "$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")" \
    "$(awk '$1 == "99%" {print $2}' <<<"$out")" \
    "$(awk -v t=$((after - before)) -v n="$requests" -v hz="$(getconf CLK_TCK)" \
      'BEGIN { printf "%.3f", (n > 0 ? t * 1000 / hz / n : 0) }')"
}

printf 'load average: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-28s %5s %12s %10s %9s %12s %10s %9s %7s\n' path conns ours_req/s ours_p99 ours_cpu \
  nginx_req/s nginx_p99 nginx_cpu ratio
for path in / "$script"; do
  for conns in 1 16; do
    ours="$(measure "$ours_port" "$path" "$conns" "$ours_pid")"
    theirs="$(measure "$nginx_port" "$path" "$conns" $(nginx_pids))"
    read -r ours_rps ours_p99 ours_cpu <<<"$ours"
    read -r nginx_rps nginx_p99 nginx_cpu <<<"$theirs"
    ratio="$(awk -v a="$ours_rps" -v b="$nginx_rps" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
    printf '%-28s %5s %12s %10s %9s %12s %10s %9s %7s\n' "$path" "$conns" "$ours_rps" \
      "$ours_p99" "$ours_cpu" "$nginx_rps" "$nginx_p99" "$nginx_cpu" "$ratio"
  done
done
