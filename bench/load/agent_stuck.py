#!/usr/bin/env python3
"""The label agent while its spooler is slow or silent (not a test: it prints figures).

1. Silent spooler: CUPS_SERVER points at a loopback listener that accepts and never answers. While
   two GET /printers and two POST /print wait on it, times GET /health and a small POST /preview
   from other connections (each on a new connection), and sends a 200 KB body at about 100 KB/s.
2. A 2 MB "image" print job: a private CUPS (scripts/cups-fixture.sh) takes the job on a disabled
   queue, so the spooler keeps it; while the agent composes and spools it, GET /health is asked
   again and again from another connection.
Usage: agent_stuck.py ZELK    Exits 1 when a figure misses its goal (medians under 50 ms while the
spooler hangs, the upload answered, no /health over 50 ms during the 2 MB job).
"""
import http.client
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

zelk = sys.argv[1]
root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
ORIGIN = {"Origin": "http://localhost:5173"}
SMALL_JOB = b'{"shop":"Shop","rows":[{"name":"Tea 500g","barcode":"P-77","rate":120,"qty":2}]}'
GOAL_MS = 50
failed = False


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port):
    for _ in range(400):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise SystemExit(f"nothing listens on {port}")


def call(port, method, path, body=None, timeout=120):
    """One request on a new connection: (status, body, milliseconds)."""
    start = time.perf_counter()
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    headers = dict(ORIGIN)
    if body is not None:
        headers["Content-Type"] = "application/json"
    conn.request(method, path, body=body, headers=headers)
    reply = conn.getresponse()
    data = reply.read()
    conn.close()
    return reply.status, data, (time.perf_counter() - start) * 1000


def start_agent(cups_server, appdata):
    port = free_port()
    env = dict(os.environ, CUPS_SERVER=cups_server, LOCALAPPDATA=appdata)
    agent = subprocess.Popen([zelk, "agent", "--port", str(port)], env=env, stderr=subprocess.DEVNULL)
    wait_port(port)
    return agent, port


def figures(name, times):
    return f"{name}: median {statistics.median(times):.1f} ms, max {max(times):.1f} ms over {len(times)}"


def silent_spooler_case(work):
    global failed
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    held = []

    def hold_every_connection():
        try:
            while True:
                held.append(listener.accept())
        except OSError:  # the listener was closed
            pass

    threading.Thread(target=hold_every_connection, daemon=True).start()
    agent, port = start_agent("127.0.0.1:%d" % listener.getsockname()[1], os.path.join(work, "silent"))
    try:
        assert call(port, "PUT", "/label-printer", b'{"name":"labels"}')[0] == 200
        waiting = []

        def wait_on_spooler(method, path, body):
            try:
                waiting.append(call(port, method, path, body))
            except OSError:  # the agent was stopped at the end of this case
                pass

        for args in [("GET", "/printers", None)] * 2 + [("POST", "/print", SMALL_JOB)] * 2:
            threading.Thread(target=wait_on_spooler, args=args, daemon=True).start()
        while len(held) < 3:  # both lists and the first print are with the spooler
            time.sleep(0.01)
        health = [call(port, "GET", "/health")[2] for _ in range(50)]
        previews = []
        for _ in range(20):
            status, _, ms = call(port, "POST", "/preview", SMALL_JOB)
            assert status == 200, status
            previews.append(ms)
        # 200 KB at about 100 KB/s: 10 KB every 100 ms.
        body = SMALL_JOB[:-1] + b" " * 200_000 + b"}"
        start = time.perf_counter()
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(b"POST /preview HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://localhost:5173\r\n"
                      b"Connection: close\r\nContent-Length: %d\r\n\r\n" % len(body))
            for i in range(0, len(body), 10_000):
                s.sendall(body[i:i + 10_000])
                time.sleep(0.1)
            reply = b""
            while chunk := s.recv(65536):
                reply += chunk
        upload_s = time.perf_counter() - start
        print("== silent spooler: 2 GET /printers and 2 POST /print waiting on it (%d calls with it)" % len(held))
        print("  " + figures("GET /health", health))
        print("  " + figures("POST /preview (small)", previews))
        print(f"  200 KB upload at 100 KB/s: {reply[:12].decode(errors='replace')} after {upload_s:.2f} s")
        print(f"  calls still waiting on the spooler: {4 - len(waiting)} of 4")
        if statistics.median(health) >= GOAL_MS or statistics.median(previews) >= GOAL_MS:
            failed = True
            print(f"FAIL: a median is {GOAL_MS} ms or more")
        if not reply.startswith(b"HTTP/1.1 200"):
            failed = True
            print("FAIL: the upload got no picture")
    finally:
        agent.kill()
        agent.wait()
        listener.close()


def body_of_rows(head, row, limit=2_000_000):
    out, size, i = [], len(head) + 2, 0
    while size + len((next_row := row(i)).encode()) + 1 <= limit:
        out.append(next_row)
        size += len(next_row.encode()) + 1
        i += 1
    return (head + ",".join(out) + "]}").encode()


def image_job_case(work):
    global failed
    cups = os.path.join(tempfile.mkdtemp(prefix="zs-", dir="/tmp"))
    fixture = os.path.join(root, "scripts", "cups-fixture.sh")
    subprocess.run([fixture, "start", cups], check=True, stdout=subprocess.DEVNULL)
    agent = None
    try:
        agent, port = start_agent(os.path.join(cups, "cups.sock"), os.path.join(work, "image"))
        assert call(port, "PUT", "/label-printer", b'{"name":"zelk-paused"}')[0] == 200
        body = body_of_rows('{"shop":"Zelk Mart","setup":{"nonAsciiText":"image"},"rows":[',
                            lambda i: '{"name":"Пельмени домашние %d","barcode":"460%07d","rate":12.5,"qty":1}' % (i, i))
        result = []
        printer = threading.Thread(target=lambda: result.append(call(port, "POST", "/print", body)))
        printer.start()
        health = []
        while printer.is_alive():
            health.append(call(port, "GET", "/health")[2])
        status, reply, print_ms = result[0]
        print(f"== a {len(body):,}-byte \"image\" print job: {status} after {print_ms / 1000:.2f} s")
        print("  " + figures("GET /health meanwhile", health))
        if status != 200:
            failed = True
            print("FAIL: the job was not printed: " + reply.decode(errors="replace"))
        if max(health) > GOAL_MS:
            failed = True
            print(f"FAIL: /health waited more than {GOAL_MS} ms")
    finally:
        if agent:
            agent.kill()
            agent.wait()
        subprocess.run([fixture, "stop", cups], stdout=subprocess.DEVNULL)


with tempfile.TemporaryDirectory() as work:
    silent_spooler_case(work)
    image_job_case(work)
sys.exit(1 if failed else 0)
