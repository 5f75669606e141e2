#!/usr/bin/env bash
# Load and abuse run for the label agent (not a test: it prints figures).
#  1. wrk against GET /health, keep-alive and Connection: close, for the agent and for nginx
#     answering the same status JSON with the same headers (the yardstick), same machine, side by
#     side, RUNS times (default 3), each run's figures and the agent/nginx ratios, then the spread.
#     A run gives each server 10 s per mode, in five 2-s slices taken in turn (agent, nginx, agent,
#     ...), so that a burst of load from elsewhere on the machine falls on both; req/s is over all
#     five slices, and the p99 comes from the five slices' latency histograms merged (exact, as wrk
#     itself would count it over the whole time).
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

# wrk hands its latency histogram (microseconds: value and count of each bucket in use) and its
# totals to this script when a slice ends; they are appended to $WRK_OUT.
cat >"$work/histogram.lua" <<'LUA'
done = function(summary, latency, requests)
  local out = io.open(os.getenv("WRK_OUT"), "a")
  out:write(string.format("R %d %d\n", summary.requests, summary.duration))
  for i = 1, #latency do
    local value, count = latency(i)
    out:write(string.format("L %d %d\n", value, count))
  end
  out:close()
end
LUA

slices=5
slice_seconds=2
# One slice of wrk against port, its figures appended to the file named.
wrk_slice() {  # port file extra-args...
  local port=$1 file=$2
  shift 2
  WRK_OUT=$file "${wrk_on[@]}" wrk -t"$wrk_threads" -c16 -d"${slice_seconds}s" -s "$work/histogram.lua" "$@" \
    "http://127.0.0.1:$port/health" >/dev/null
}
# Prints "<req/s> <p99 in ms>" from the slices in a file: wrk's own rank rule for the percentile.
slice_figures() {  # file
  local requests_rps p99
  requests_rps=$(awk '$1 == "R" {requests += $2; micros += $3} END {printf "%.0f", requests / (micros / 1e6)}' "$1")
  p99=$(awk '$1 == "L" {print $2, $3}' "$1" | sort -n -k1,1 |
    awk '{value[NR] = $1; count[NR] = $2; total += $2}
         END {rank = int(0.99 * total + 0.5 + 0.5); seen = 0
              for (i = 1; i <= NR; i++) {seen += count[i]; if (seen >= rank) {printf "%.2f", value[i] / 1000; exit}}}')
  echo "$requests_rps $p99"
}
echo "== wrk, 16 connections, $wrk_threads thread(s), GET /health; per run and mode, ${slices} slices of ${slice_seconds} s" \
  "for each server in turn; servers on cpu 0, wrk on the other cores"
echo "   (load before: $(cut -d' ' -f1-3 /proc/loadavg))"
results="$work/wrk.txt"
for run in $(seq 1 "$runs"); do
  for mode in keep-alive close; do
    extra=()
    [[ $mode == close ]] && extra=(-H 'Connection: close')
    agent_file="$work/agent-$run-$mode.txt"
    nginx_file="$work/nginx-$run-$mode.txt"
    for _ in $(seq 1 "$slices"); do
      wrk_slice "$agent_port" "$agent_file" "${extra[@]}"
      wrk_slice "$nginx_port" "$nginx_file" "${extra[@]}"
    done
    read -r agent_rps agent_p99 < <(slice_figures "$agent_file")
    read -r nginx_rps nginx_p99 < <(slice_figures "$nginx_file")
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
