#!/usr/bin/env bash
# Load and abuse run for the label agent (not a test: it prints figures).
#  1. wrk against GET /health, keep-alive and Connection: close, for the agent and for nginx
#     answering the same status JSON with the same headers (the yardstick), same machine, side by
#     side, RUNS times (default 3), each run's figures and the agent/nginx ratios, then the spread.
#  2. abuse.py: idle and slow clients, then malformed requests, checking that the agent still
#     answers and that its open descriptor count returns to where it started.
#  3. burst.py: 2,000 connections, half of them sending half a head: the agent's threads and
#     memory, a fresh request's time, and how soon the half heads are closed.
#  4. agent_stuck.py: /health and /preview while spooler calls hang on a silent spooler, a slow
#     upload meanwhile, and /health while a 2 MB "image" job composes and spools (private CUPS).
# Usage: bench/load/agent_load.sh [--wrk-only]   (builds the release preset; loopback only)
#        RUNS=5 bench/load/agent_load.sh           (more runs of step 1)
#        ZELK=/path/to/zelk bench/load/agent_load.sh   (another build, e.g. main's, without building)
#
# Pinning: the servers share a few cores with wrk and with whatever else runs. Unpinned, the
# scheduler puts wrk's threads on the server's core from time to time, and a request then waits out
# wrk's time slice: the p99 measured that contention (milliseconds, changing from run to run), not
# the server. So each server (the agent and nginx alike, in the same run) runs alone on cpu 0 and
# wrk on the other cores, with at most one wrk thread per core: two wrk threads on one core take
# turns, and each waits for the other's slice with its connections' replies unread (measured on 2
# cores, idle machine: p99 about 4 ms for either server with two threads, 0.3–1.4 ms with one).
# Other work on the machine still shows in the tail: run it when `uptime` is quiet.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup.sh run bench >/dev/null
if [[ -n "${ZELK:-}" ]]; then
  zelk=$ZELK
else
  cmake --preset linux-bench >/dev/null
  cmake --build --preset linux-bench --target zelk -j "$(nproc)" >/dev/null
  zelk=build/linux-bench/zelk
fi

wrk_only=false
[[ "${1:-}" == --wrk-only ]] && wrk_only=true
runs=${RUNS:-3}
cpus=$(nproc)
if ((cpus >= 2)); then
  server_on=(taskset -c 0)
  wrk_on=(taskset -c "1-$((cpus - 1))")
  wrk_threads=$((cpus - 1 < 2 ? cpus - 1 : 2))
else
  echo "one core: the servers and wrk are not pinned" >&2
  server_on=()
  wrk_on=()
  wrk_threads=1
fi

work=$(mktemp -d)
cleanup() { kill "${agent_pid:-}" "${nginx_pid:-}" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 1 200); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.05; done; return 1; }

agent_port=$(free_port)
LOCALAPPDATA="$work/appdata" "${server_on[@]}" "$zelk" agent --port "$agent_port" 2>"$work/agent.log" &
agent_pid=$!
wait_port "$agent_port"

nginx_port=$(free_port)
status_json=$(curl -s "http://127.0.0.1:$agent_port/health")
mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
error_log $work/nginx/logs/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  server {
    listen 127.0.0.1:$nginx_port;
    location / {
      default_type "application/json; charset=utf-8";
      add_header Access-Control-Allow-Origin "*" always;
      add_header Access-Control-Allow-Methods "GET, PUT, POST, OPTIONS" always;
      add_header Access-Control-Allow-Headers "Content-Type, Access-Control-Request-Private-Network" always;
      add_header Access-Control-Allow-Private-Network "true" always;
      add_header Access-Control-Max-Age "86400" always;
      add_header Vary "Origin" always;
      return 200 '$status_json';
    }
  }
}
CONF
"${server_on[@]}" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
wait_port "$nginx_port"

# Prints "<req/s> <p99 in ms>" for one wrk run against port.
wrk_figures() {  # port extra-args...
  local port=$1
  shift
  "${wrk_on[@]}" wrk -t"$wrk_threads" -c16 -d10s --latency "$@" "http://127.0.0.1:$port/health" |
    awk '/Requests\/sec/ {rps = $2}
         $1 == "99%" {v = $2; ms = v + 0; if (v ~ /us$/) ms /= 1000; else if (v ~ /[0-9]s$/ && v !~ /ms$/) ms *= 1000; p99 = ms}
         END {printf "%.0f %.2f\n", rps, p99}'
}
echo "== wrk, 16 connections, $wrk_threads thread(s), 10 s, GET /health; servers on cpu 0, wrk on the other cores"
echo "   (load before: $(cut -d' ' -f1-3 /proc/loadavg))"
results="$work/wrk.txt"
for run in $(seq 1 "$runs"); do
  for mode in keep-alive close; do
    extra=()
    [[ $mode == close ]] && extra=(-H 'Connection: close')
    read -r agent_rps agent_p99 < <(wrk_figures "$agent_port" "${extra[@]}")
    read -r nginx_rps nginx_p99 < <(wrk_figures "$nginx_port" "${extra[@]}")
    echo "$mode agent $agent_rps $agent_p99" >>"$results"
    echo "$mode nginx $nginx_rps $nginx_p99" >>"$results"
    printf 'run %d %-10s agent %7d req/s p99 %6.2f ms   nginx %7d req/s p99 %6.2f ms   ratio %.2f\n' \
      "$run" "$mode" "$agent_rps" "$agent_p99" "$nginx_rps" "$nginx_p99" "$(awk -v a="$agent_rps" -v n="$nginx_rps" 'BEGIN {print a / n}')"
  done
done
echo "   (load after: $(cut -d' ' -f1-3 /proc/loadavg))"
echo "== spread over $runs runs (min–max)"
awk '{k = $1 " " $2; n[k]++
      if (!(k in rlo) || $3 < rlo[k]) rlo[k] = $3; if (!(k in rhi) || $3 > rhi[k]) rhi[k] = $3
      if (!(k in plo) || $4 < plo[k]) plo[k] = $4; if (!(k in phi) || $4 > phi[k]) phi[k] = $4}
     END {for (k in n) printf "%-16s %7d–%-7d req/s   p99 %.2f–%.2f ms\n", k, rlo[k], rhi[k], plo[k], phi[k]}' "$results" | sort

$wrk_only && exit 0

echo "== abuse"
python3 bench/load/abuse.py "$agent_port" "$agent_pid"

echo "== burst"
python3 bench/load/burst.py "$agent_port" "$agent_pid"

echo "== slow spooler"
python3 bench/load/agent_stuck.py "$zelk"
