#!/usr/bin/env python3
"""The real `zelk agent` and its log file: served requests, a refused origin and a failed print each
leave a line with their fields; secret words sent in a print body, a label name, a query string, a
cookie and a request body never reach any log file; a fatal signal leaves its reason.
Needs the private CUPS server (CUPS_SERVER): the chosen label printer is not one of its queues.
Usage: agent_log.py <zelk> <work folder>
"""
import http.client
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time

program, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(os.path.join(work, "home", "Zelk"))
with open(os.path.join(work, "home", "Zelk", "label-printer.txt"), "w") as f:
    f.write("zelk-no-such-queue\n")
state = os.path.join(work, "state")
log_path = os.path.join(state, "zelk", "zelk.log")
SECRETS = ["SECRET-QUERY-WORD", "SECRET-LABEL-NAME", "SECRET-SHOP-WORD", "SECRET-TSPL-BODY", "SECRET-COOKIE-WORD",
           "SECRET-PRINTER-BODY"]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def wait_for(condition, seconds):
    until = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > until:
            return False
        time.sleep(0.05)
    return True


def log_text():
    try:
        with open(log_path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


port = free_port()
env = dict(os.environ, HOME=os.path.join(work, "home"), XDG_STATE_HOME=state)
env.pop("LOCALAPPDATA", None)
with open(os.path.join(work, "agent.err"), "wb") as err:
    agent = subprocess.Popen([program, "agent", "--port", str(port)], env=env, stderr=err)
try:
    check(wait_for(lambda: "label agent listening on" in log_text(), 60), f"no start-up lines: {log_text()!r}")
    check(re.search(r"\[zelk agent \d+\] \[info\] start zelk agent 0\.1\.1 build 1 on \S", log_text()),
          "start-up line names the program, version, build and system")
    check("[info] label printer 'zelk-no-such-queue'" in log_text(), "start-up line names the label printer")

    def call(method, target, origin=None, body=None, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        h = dict(headers or {})
        if origin:
            h["Origin"] = origin
        conn.request(method, target, body=body, headers=h)
        reply = conn.getresponse()
        data = reply.read()
        conn.close()
        return reply.status, data

    status, _ = call("GET", "/health?token=SECRET-QUERY-WORD#x", "https://pos.zelk.app",
                     headers={"Cookie": "session=SECRET-COOKIE-WORD"})
    check(status == 200, f"health: {status}")
    status, _ = call("GET", "/printers?who=SECRET-QUERY-WORD", "https://evil.example")
    check(status == 403, f"refused origin: {status}")
    print_body = ('{"shop":"SECRET-SHOP-WORD","rows":[{"name":"SECRET-LABEL-NAME","barcode":"8901","rate":12.5,'
                  '"qty":1}]}').encode()
    status, reply = call("POST", "/print", "https://pos.zelk.app", print_body, {"Content-Type": "application/json"})
    check(status == 500, f"print to a missing queue: {status} {reply!r}")
    status, _ = call("POST", "/print", "https://pos.zelk.app", b'{"tspl":"SECRET-TSPL-BODY\\r\\nPRINT 1\\r\\n"}')
    check(status == 500, f"raw print to a missing queue: {status}")
    status, _ = call("PUT", "/label-printer", "https://evil.example", b'{"name":"SECRET-PRINTER-BODY"}')
    check(status == 403, f"refused choice: {status}")

    served = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \[zelk agent \d+\] \[info\] GET /health "
                        r"origin=https://pos\.zelk\.app status=200 in=0 out=\d+ time=\d+\.\dms$", re.M)
    check(wait_for(lambda: served.search(log_text()), 10), "served request line with time, method, path, origin, "
                                                              "status, bytes and duration")
    check(re.search(r"\[warning\] refused GET /printers from origin 'https://evil\.example': Origin not allowed$",
                    log_text(), re.M), "refusal line with its reason")
    check(re.search(r"\] GET /printers origin=https://evil\.example status=403 in=0 out=\d+ ", log_text()),
          "refused request line")
    failed = ("[error] label job to 'zelk-no-such-queue' not printed: OpenPrinter zelk-no-such-queue: "
              "The printer or class does not exist. (client-error-not-found)")
    check(wait_for(lambda: failed in log_text(), 10), "failed print line with the spooler's own text")
    check(re.search(rf"\] POST /print origin=https://pos\.zelk\.app status=500 in={len(print_body)} out=\d+ ",
                    log_text()), "failed print request line with the bytes in")
    check(wait_for(lambda: "PUT /label-printer origin=https://evil.example status=403" in log_text(), 10),
          "the last request is logged")

    # A fatal signal: the reason is written before the process ends.
    agent.send_signal(signal.SIGSEGV)
    agent.wait(30)
    check(re.search(r"\[zelk agent \d+\] \[critical\] crash: fatal signal SIGSEGV \(invalid memory access\)$",
                    log_text(), re.M), "crash line")
finally:
    if agent.poll() is None:
        agent.kill()
        agent.wait()

for name in os.listdir(os.path.join(state, "zelk")):
    with open(os.path.join(state, "zelk", name), "rb") as f:
        data = f.read()
    for secret in SECRETS:
        check(secret.encode() not in data, f"{secret} found in {name}")

if failures:
    print("FAIL:\n  " + "\n  ".join(failures) + "\n--- log:\n" + log_text(), file=sys.stderr)
    sys.exit(1)
print("ok")
