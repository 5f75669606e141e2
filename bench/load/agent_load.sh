#!/usr/bin/env bash
# Load and abuse run for the label agent (not a test: it prints figures).
#  1. wrk against GET /health, keep-alive and Connection: close, for the agent and for nginx
#     answering the same status JSON with the same headers (the yardstick), same machine.
#  2. abuse.py: idle and slow clients, then malformed requests, checking that the agent still
#     answers and that its open descriptor count returns to where it started.
#  3. burst.py: 2,000 connections, half of them sending half a head: the agent's threads and
#     memory, a fresh request's time, and how soon the half heads are closed.
# Usage: bench/load/agent_load.sh   (builds the release preset; loopback only)
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup.sh run bench >/dev/null
cmake --preset linux-bench >/dev/null
cmake --build --preset linux-bench --target zelk -j "$(nproc)" >/dev/null
zelk=build/linux-bench/zelk

work=$(mktemp -d)
cleanup() { kill "${agent_pid:-}" "${nginx_pid:-}" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 1 200); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.05; done; return 1; }

agent_port=$(free_port)
LOCALAPPDATA="$work/appdata" "$zelk" agent --port "$agent_port" 2>"$work/agent.log" &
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
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
wait_port "$nginx_port"

run_wrk() {  # name port extra-args...
  local name=$1 port=$2; shift 2
  local out rps p99
  out=$(wrk -t2 -c16 -d10s --latency "$@" "http://127.0.0.1:$port/health")
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {print $2}' <<<"$out")
  printf '%-8s %-11s %12s req/s   p99 %s\n' "$name" "${mode}" "$rps" "$p99"
}
echo "== wrk, 16 connections, 2 threads, 10 s, GET /health"
mode=keep-alive; run_wrk agent "$agent_port"; run_wrk nginx "$nginx_port"
mode=close; run_wrk agent "$agent_port" -H 'Connection: close'; run_wrk nginx "$nginx_port" -H 'Connection: close'

echo "== abuse"
python3 bench/load/abuse.py "$agent_port" "$agent_pid"

echo "== burst"
python3 bench/load/burst.py "$agent_port" "$agent_pid"
