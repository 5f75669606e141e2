#!/usr/bin/env python3
"""Many connections at once against a label agent on 127.0.0.1:PORT (process PID).

Opens N connections (default 2,000); every other one sends half a request head and stops, the
rest send nothing. Then reports the agent's threads and resident memory, times fresh
GET /health requests, and waits for the agent to close the half heads.
Usage: burst.py PORT PID [N]    Prints figures; exits 1 when a check fails.
Checks: at most 8 threads and 64 MB resident; fresh /health under 10 ms (worst of 50, each on a new
connection); every half head closed within 15 s of being sent.
"""
import resource
import selectors
import socket
import sys
import time

port, pid = int(sys.argv[1]), int(sys.argv[2])
count = int(sys.argv[3]) if len(sys.argv) > 3 else 2000


def status(field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return line.split()[1]
    return "?"


def health_ms():
    start = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.sendall(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    assert data.startswith(b"HTTP/1.1 200"), data[:80]
    return (time.perf_counter() - start) * 1000


soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
failed = False
print(f"agent at start: {status('Threads')} threads, {int(status('VmRSS')) / 1024:.1f} MB resident")
half_heads, silent = [], []
start = time.monotonic()
for i in range(count):
    s = socket.create_connection(("127.0.0.1", port))
    if i % 2:
        s.sendall(b"GET /health HTTP/1.1\r\nHost: 127.0.")
        half_heads.append(s)
    else:
        silent.append(s)
opened = time.monotonic() - start
time.sleep(1)  # let the agent take in the burst before it is measured
threads, rss_mb = int(status("Threads")), int(status("VmRSS")) / 1024
print(f"{count} connections opened in {opened:.1f} s; agent: {threads} threads, {rss_mb:.1f} MB resident")
if threads > 8:
    failed = True
    print("FAIL: more than 8 threads")
if rss_mb > 64:
    failed = True
    print("FAIL: more than 64 MB resident")
times = sorted(health_ms() for _ in range(50))
print(f"fresh GET /health with the burst open: median {times[25]:.2f} ms, worst {times[-1]:.2f} ms")
if times[-1] > 10:
    failed = True
    print("FAIL: a fresh request took 10 ms or more")

# Wait for the agent to close every half head (an end of stream or a reset).
sel = selectors.DefaultSelector()
for s in half_heads:
    s.setblocking(False)
    sel.register(s, selectors.EVENT_READ)
open_left = len(half_heads)
while open_left and time.monotonic() - start < 30:
    for key, _ in sel.select(timeout=0.5):
        try:
            data = key.fileobj.recv(65536)
        except (ConnectionResetError, OSError):
            data = b""
        if not data:
            sel.unregister(key.fileobj)
            open_left -= 1
closed_after = time.monotonic() - start
print(f"half heads still open: {open_left}; the last closed {closed_after:.1f} s after the burst began")
if open_left or closed_after > 15:
    failed = True
    print("FAIL: the half heads were not all closed within 15 s")
for s in half_heads + silent:
    s.close()
print(f"agent at end: {status('Threads')} threads, {int(status('VmRSS')) / 1024:.1f} MB resident")
sys.exit(1 if failed else 0)
