#!/usr/bin/env python3
"""The real `zelk agent` against bodies that ask for too much work, through a real HTTP client.

- A 2 MB print body asking for 4,363,440 labels on strips sized with 309 digits gets the job-size
  error from POST /print and POST /preview; the agent's peak resident memory stays under 100 MB,
  and GET /health answers right after.
- A preview of the largest job the agent takes (100,000 labels) is drawn within that memory.
- A 2 MB page TSPL of huge letters (54,052 lines at ten times font 5) gets its picture with the drawing past the
  preview's budget named in X-Zelk-Skipped-Commands.

Usage: agent_job_limits.py <zelk> <work folder>   (Linux: reads /proc)
"""
import http.client
import json
import os
import shutil
import socket
import subprocess
import sys
import time

zelk, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
MAX_PEAK_MB = 100
failures = []


def check(ok, text):
    print(("ok    " if ok else "FAIL  ") + text)
    if not ok:
        failures.append(text)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def status_mb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    return 0.0


def program_pages_mb(pid, program):
    """The resident pages of the program file itself: its code and constants, not memory it took."""
    total, current = 0, None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            fields = line.split()
            if "-" in fields[0] and len(fields[0]) > 8 and ":" not in fields[0]:
                current = fields[5] if len(fields) > 5 else None
            elif fields[0] == "Rss:" and current == program:
                total += int(fields[1])
    return total / 1024


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def request(port, method, target, body=None, timeout=60):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    headers = {"Host": "127.0.0.1", "Connection": "close"}
    if body is not None:
        headers["Content-Type"] = "application/json"
    start, cpu_start = time.perf_counter(), cpu_seconds(agent.pid)
    conn.request(method, target, body=body, headers=headers)
    reply = conn.getresponse()
    data = reply.read()
    elapsed = time.perf_counter() - start
    print(f"      {method} {target}: {elapsed:.2f} s, the agent's processor time {cpu_seconds(agent.pid) - cpu_start:.2f} s")
    conn.close()
    return reply.status, dict(reply.getheaders()), data, elapsed


oversized = ('{"setup":{"pageWmm":1e308,"pageHmm":1e308,"cols":1},"rows":[' +
             ",".join(['["","",1e308,48,null]'] * 90_905) + "]}").encode()
name = "\\u0f40" * 48
largest = ('{"shop":"Zelk Mart","rows":[' +
           ",".join('{"name":"%s","barcode":"890%d","rate":12.5,"qty":%d}' % (name, i, min(48, 100_000 - i))
                    for i in range(0, 100_000, 48)) + "]}").encode()
head, line, tail = b'{"tspl":"SIZE 300 mm,300 mm\\nGAP 0,0\\nCLS\\n', b'TEXT 0,0,\\"5\\",0,10,10,\\"AAAAAAAA\\"\\n', b'PRINT 1\\n"}'
huge_letters = head + line * ((2_000_000 - len(head) - len(tail)) // len(line)) + tail
print(f"bodies: {len(oversized)}, {len(largest)} and {len(huge_letters)} bytes")

port = free_port()
env = dict(os.environ, LOCALAPPDATA=os.path.join(work, "appdata"))
# A sanitizer build holds freed memory back (256 MB of it) to catch late uses; the agent's own
# memory is what is measured here, so it gets none.
env["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=0"]))
agent = subprocess.Popen([zelk, "agent", "--port", str(port)], env=env, stderr=open(os.path.join(work, "agent.log"), "w"))
try:
    deadline = time.time() + 30
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            if time.time() > deadline or agent.poll() is not None:
                sys.exit("the agent did not start listening")
            time.sleep(0.05)
    print(f"agent idle: {status_mb(agent.pid, 'VmRSS'):.1f} MB resident")

    too_large = {"error": "Label job too large: 4363440 labels, at most 100000", "ok": False}
    for target in ("/print", "/preview"):
        status, _, data, elapsed = request(port, "POST", target, oversized)
        check(status == 400 and json.loads(data) == too_large, f"{target} of the 2 MB body: {status} {data[:90]!r} in {elapsed:.2f} s")
        status, _, data, elapsed = request(port, "GET", "/health", timeout=5)
        check(status == 200, f"/health right after: {status} in {elapsed * 1000:.1f} ms")

    status, headers, data, elapsed = request(port, "POST", "/preview", largest)
    check(status == 200 and headers.get("Content-Type") == "image/png",
          f"/preview of the largest job: {status}, {len(data)} bytes in {elapsed:.2f} s")

    status, headers, data, elapsed = request(port, "POST", "/preview", huge_letters)
    check(status == 200 and headers.get("X-Zelk-Skipped-Commands") == "TEXT",
          f"/preview of {huge_letters.count(b'TEXT')} lines of huge letters: {status}, left out: {headers.get('X-Zelk-Skipped-Commands')!r}, "
          f"in {elapsed:.2f} s")

    # The program's own file pages count as resident too; in a sanitizer build they are large and
    # grow with every feature, so they are left out of what the jobs may cost.
    program_pages = program_pages_mb(agent.pid, os.path.realpath(zelk))
    peak = status_mb(agent.pid, "VmHWM") - program_pages
    check(peak < MAX_PEAK_MB, f"agent peak resident memory {peak:.1f} MB (under {MAX_PEAK_MB} MB), "
          f"besides {program_pages:.1f} MB of the program's own pages")
    status, _, _, _ = request(port, "GET", "/health", timeout=5)
    check(status == 200 and agent.poll() is None, "the agent still answers")
finally:
    agent.terminate()
    agent.wait(timeout=30)

if failures:
    sys.exit(f"{len(failures)} check(s) failed")
print("agent job limits: all checks passed")
