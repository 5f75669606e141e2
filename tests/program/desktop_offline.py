#!/usr/bin/env python3
"""The real zelk-desktop with its POS address (http://127.0.0.1:3000/pos) not answering.

1. Nothing listens on port 3000: the window's load fails and the program shows its offline page.
2. Port 3000 then takes connections and closes them without an answer: the offline page's own retries arrive there
   (it opens the POS address again; each failure brings it back), with growing pauses - the page is
   up and retrying by itself.
3. Port 3000 answers: the window goes back to the POS page by itself, without a restart.
Usage: desktop_offline.py <zelk-desktop> <work folder>   (run under xvfb-run in a private network)
"""
import json
import os
import shutil
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

program, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(os.path.join(work, "home"))

PAGE = b"""<!doctype html><meta charset="utf-8"><title>Test POS</title><p>till</p>
<script>fetch("/result", { method: "POST", body: JSON.stringify({ href: location.href }) });</script>"""

lock = threading.Lock()
answering = threading.Event()
requests = []  # (time, answering, method, path, accept)
arrived = threading.Event()
result = {}


class Pos(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def record(self):
        with lock:
            requests.append((time.monotonic(), answering.is_set(), self.command, self.path,
                             self.headers.get("Accept", "")))

    def do_GET(self):
        self.record()
        if not answering.is_set():
            self.close_connection = True  # a POS that takes the connection and closes it unanswered
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)

    def do_POST(self):
        self.record()
        data = self.rfile.read(int(self.headers["Content-Length"]))
        result.update(json.loads(data))
        self.send_response(204)
        self.end_headers()
        arrived.set()


def retries():
    with lock:
        return [r for r in requests if not r[1] and r[2] == "GET"]


env = dict(os.environ, HOME=os.path.join(work, "home"), ZELK_DESKTOP_URL="http://127.0.0.1:3000/pos")
env.pop("LOCALAPPDATA", None)
log = open(os.path.join(work, "desktop.err"), "wb")
desktop = subprocess.Popen([program], env=env, stderr=log)
failures = []
server = None


def wait_for(condition, seconds):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        if condition():
            return True
        time.sleep(0.05)
    return False


def window_open():
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    return '"Zelk Counter"' in tree


try:
    # 1. The window opens while nothing listens on port 3000.
    if not wait_for(window_open, 60):
        failures.append("the window did not open")
    # 2. A POS that takes connections and closes them unanswered: the offline page's retries come in.
    server = ThreadingHTTPServer(("127.0.0.1", 3000), Pos)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    if not wait_for(lambda: len(retries()) >= 3, 90):
        failures.append(f"the offline page's retries did not arrive: {requests}")
    else:
        first, second, third = retries()[:3]
        if any(r[3] != "/pos" for r in (first, second, third)):
            failures.append(f"a retry asked for another address: {requests}")
        if not third[0] - second[0] > second[0] - first[0] + 1:  # the pauses run 2, 4, 8, 16, 30 s
            failures.append(f"the pauses between retries did not grow: {requests}")
    # 3. The POS answers: the window returns to it by itself.
    answering.set()
    if not arrived.wait(60):
        failures.append(f"the window did not return to the POS page: {requests}")
    else:
        if result.get("href") != "http://127.0.0.1:3000/pos":
            failures.append(f"the window went to {result}")
    if desktop.poll() is not None:
        failures.append("the program ended")
finally:
    desktop.kill()
    desktop.wait()
    if server is not None:
        server.shutdown()

if failures:
    print("FAIL:\n  " + "\n  ".join(failures), file=sys.stderr)
    print(open(os.path.join(work, "desktop.err"), errors="replace").read(), file=sys.stderr)
    sys.exit(1)
print("ok")
