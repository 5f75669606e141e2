#!/usr/bin/env python3
"""Abuse run against a label agent on 127.0.0.1:PORT (process PID).

500 idle connections and 100 slow senders stay open while fresh GET /health requests are timed;
then 10,000 malformed requests; then the agent must still answer and its open descriptor count
must be back at the start value. Prints figures; exits 1 when a check fails.
"""
import os
import socket
import sys
import time

port, pid = int(sys.argv[1]), int(sys.argv[2])


def open_fds():
    return len(os.listdir(f"/proc/{pid}/fd"))


def health_ms():
    start = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    assert data.startswith(b"HTTP/1.1 200"), data[:80]
    return (time.perf_counter() - start) * 1000


def settle(target, seconds=10):
    deadline = time.time() + seconds
    while time.time() < deadline and open_fds() != target:
        time.sleep(0.05)
    return open_fds()


failed = False
base = open_fds()
print(f"open descriptors at start: {base}")

held = []
for _ in range(500):
    held.append(socket.create_connection(("127.0.0.1", port)))
for i in range(100):
    s = socket.create_connection(("127.0.0.1", port))
    # Slow senders: half a head, half a body.
    s.sendall(b"GET /health HTTP/1.1\r\nHost:" if i % 2 else
              b"POST /print HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n{\"tspl\":")
    held.append(s)
# Measure once the agent holds all of them (each has its own descriptor in the agent).
if settle(base + len(held)) != base + len(held):
    print(f"note: the agent holds {open_fds() - base} of {len(held)} connections")
times = sorted(health_ms() for _ in range(50))
worst = times[-1]
print(f"with 500 idle + 100 slow open: fresh GET /health median {times[25]:.2f} ms, worst {worst:.2f} ms")
if worst > 50:
    failed = True
    print("FAIL: a fresh request took over 50 ms")
for s in held:
    s.close()

bad = [
    b"NOT A REQUEST\r\n\r\n",
    b"GET / HTTP/9.9\r\n\r\n",
    b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX: " + b"a" * 70000 + b"\r\n\r\n",
    b"POST /print HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nxx\r\n",
    b"PUT /label-printer HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 50\r\n\r\n{\"name\"",
    b"GET /health HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
    b"\x00\xff\xfe garbage \r\n\r\n",
]
start = time.perf_counter()
for i in range(10_000):
    with socket.create_connection(("127.0.0.1", port)) as s:
        try:
            s.sendall(bad[i % len(bad)])
            s.shutdown(socket.SHUT_WR)
            s.settimeout(5)
            while s.recv(65536):
                pass
        except (ConnectionResetError, BrokenPipeError):
            pass
print(f"10,000 malformed requests in {time.perf_counter() - start:.1f} s")
print(f"fresh GET /health after abuse: {health_ms():.2f} ms")
end = settle(base)
print(f"open descriptors at end: {end}")
if end != base:
    failed = True
    print("FAIL: descriptor count did not return to its start value")
sys.exit(1 if failed else 0)
