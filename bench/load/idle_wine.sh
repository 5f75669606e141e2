#!/usr/bin/env bash
# The Windows agent under Wine with 200 idle connections open: how long a fresh GET /health takes.
# Usage: bench/load/idle_wine.sh   (after `cmake --build --preset windows --target zelk`)
set -euo pipefail
cd "$(dirname "$0")/../.."
zelk=build/windows/zelk.exe
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
work=$(mktemp -d)
trap 'kill "${agent_pid:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
scripts/wine-env.sh bash -c "wine '$zelk' agent --port $port 2>'$work/agent.log' & echo \$! >'$work/pid'; wait" &
for _ in $(seq 1 400); do grep -q listening "$work/agent.log" 2>/dev/null && break; sleep 0.05; done
agent_pid=$(cat "$work/pid")
python3 - "$port" <<'PY'
import socket, sys, time
port = int(sys.argv[1])
def health_ms():
    start = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    assert data.startswith(b"HTTP/1.1 200"), data[:80]
    return (time.perf_counter() - start) * 1000
idle = [socket.create_connection(("127.0.0.1", port)) for _ in range(200)]
# Once the last one is answered, the agent has taken in all of them.
idle[-1].sendall(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
reply = b""
while not reply.endswith(b"true}"):
    reply += idle[-1].recv(65536)
times = [health_ms() for _ in range(30)]
print("each, ms:", " ".join(f"{t:.1f}" for t in times))
times.sort()
print(f"Wine, 200 idle connections open: fresh GET /health median {times[15]:.2f} ms, worst {times[-1]:.2f} ms")
for s in idle:
    s.close()
sys.exit(1 if times[-1] >= 50 else 0)
PY
