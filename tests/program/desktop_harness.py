"""What the window tests share: a fresh work folder, a stand-in POS on loopback, the real
zelk-desktop started with a home of its own, and the closing report."""
import contextlib
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DEV_POS_URL = "http://127.0.0.1:3000/pos"


def fresh_work(work):
    """Empties the work folder and makes the program's home in it."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(home_of(work))


def home_of(work):
    return os.path.join(work, "home")


def log_of(work):
    return os.path.join(work, "desktop.err")


def make_certificates(work, hosts):
    """In the work folder: a test CA, a server certificate for the hosts signed by it (server.pem,
    server.key), the system's CA bundle with the test CA added (ca-bundle.crt) and a hosts file
    that maps the hosts to 127.0.0.1, for enter_private_network."""
    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=work, check=True, capture_output=True)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Zelk Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
            "-subj", f"/CN={hosts[0]}")
    with open(os.path.join(work, "server.ext"), "w") as f:
        f.write(f"subjectAltName={','.join('DNS:' + host for host in hosts)}\nbasicConstraints=CA:FALSE\n"
                "extendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "server.pem", "-days", "2", "-extfile", "server.ext")
    with open("/etc/ssl/certs/ca-certificates.crt", "rb") as system, open(os.path.join(work, "ca-bundle.crt"), "wb") as out:
        out.write(system.read())
        with open(os.path.join(work, "ca.pem"), "rb") as ca:
            out.write(ca.read())
    with open(os.path.join(work, "hosts"), "w") as f:
        f.write(f"127.0.0.1 localhost\n127.0.0.1 {' '.join(hosts)}\n::1 localhost\n")


def enter_private_network(work):
    """Inside a mount and network namespace of the test's own: loopback up, the test CA trusted and
    the test hosts on 127.0.0.1 (make_certificates made the files)."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    # The resolver answers IPv4 names only when some IPv4 address other than loopback exists
    # (AI_ADDRCONFIG). A documentation address serves; nothing is ever sent to it.
    subprocess.run(["ip", "addr", "add", "192.0.2.1/32", "dev", "lo"], check=True)
    subprocess.run(["mount", "--bind", os.path.join(work, "ca-bundle.crt"), "/etc/ssl/certs/ca-certificates.crt"], check=True)
    subprocess.run(["mount", "--bind", os.path.join(work, "hosts"), "/etc/hosts"], check=True)


def poll_until(condition, seconds=30):
    """condition()'s value once it is true, looked at every 50 ms, at most seconds; else None (for
    what no event announces, such as a line reaching a file or a window appearing)."""
    until = time.monotonic() + seconds
    while True:
        if value := condition():
            return value
        if time.monotonic() >= until:
            return None
        time.sleep(0.05)


class QuietHandler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send_body(self, body, content_type):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def serve(port, handler, tls_files=None):
    """A threaded server on 127.0.0.1:port (0: any free port), over TLS given (certificate, key)."""
    server = ThreadingHTTPServer(("127.0.0.1", port), handler)
    if tls_files:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*tls_files)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class StandInPos:
    """A POS on loopback: answers each GET with its page and keeps what each POST reports (a JSON
    body) with the path it came to. Every request is also noted as (time, answered, method, path).
    Cleared, `answering` makes it take GET connections and close them without an answer.
    The page may also be a dict of pages by path (the query left out); other paths get 404."""

    def __init__(self, page):
        encode = lambda text: text.encode() if isinstance(text, str) else text  # noqa: E731
        self.page = {path: encode(text) for path, text in page.items()} if isinstance(page, dict) else encode(page)
        self.answering = threading.Event()
        self.answering.set()
        self.requests = []
        self.reports = []  # (path, data)
        self.changed = threading.Condition()
        self.servers = []

    def listen(self, port, tls_files=None):
        pos = self

        class Handler(QuietHandler):
            def do_GET(self):
                answering = pos.answering.is_set()
                pos.note(self, answering)
                if not answering:
                    self.close_connection = True
                    return
                page = pos.page.get(self.path.split("?")[0]) if isinstance(pos.page, dict) else pos.page
                if page is None:
                    self.send_error(404)
                    return
                self.send_body(page, "text/html; charset=utf-8")

            def do_POST(self):
                pos.note(self, True)
                data = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
                self.send_response(204)
                self.end_headers()
                with pos.changed:
                    pos.reports.append((self.path, data))
                    pos.changed.notify_all()

        self.servers.append(serve(port, Handler, tls_files))
        return self

    def note(self, request, answered):
        with self.changed:
            self.requests.append((time.monotonic(), answered, request.command, request.path))
            self.changed.notify_all()

    def wait_until(self, condition, seconds):
        """Until condition() holds (checked under the lock, after each request), at most seconds."""
        with self.changed:
            return self.changed.wait_for(condition, timeout=seconds)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for server in self.servers:
            server.shutdown()


@contextlib.contextmanager
def desktop_running(program, work, pos_url=None, more_env=None):
    """The real zelk-desktop with its own home, on pos_url (None: its default POS address), with
    more_env added to its environment, standard error in the work folder's desktop.err; ended
    when the block ends."""
    env = dict(os.environ, HOME=home_of(work), **(more_env or {}))
    for name in ("LOCALAPPDATA", "ZELK_DESKTOP_URL", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME",
                 "XDG_STATE_HOME"):
        env.pop(name, None)
    if pos_url is not None:
        env["ZELK_DESKTOP_URL"] = pos_url
    with open(log_of(work), "wb") as log:
        desktop = subprocess.Popen([program], env=env, stderr=log)
    try:
        yield desktop
    finally:
        desktop.kill()
        desktop.wait()


class StandInPrinter:
    """A raw (port 9100 style) printer on loopback: takes each connection to its end and keeps each
    connection's bytes apart, in the order they came. port 0: any free port."""

    def __init__(self, port=0):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.jobs = []
        self.arrived = threading.Condition()
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while True:
            conn, _ = self.sock.accept()
            data = bytearray()
            with conn:
                while chunk := conn.recv(65536):
                    data.extend(chunk)
            with self.arrived:
                self.jobs.append(bytes(data))
                self.arrived.notify_all()

    def wait_for_jobs(self, count, seconds):
        """The jobs so far once there are at least count of them, or when the time is up."""
        with self.arrived:
            self.arrived.wait_for(lambda: len(self.jobs) >= count, timeout=seconds)
            return list(self.jobs)


def cups_queue_port(cups_dir, queue):
    """The loopback port of the printer behind a queue of the CUPS fixture (its queues.txt)."""
    with open(os.path.join(cups_dir, "queues.txt")) as f:
        for line in f:
            name, _, number = line.rstrip("\n").rpartition(" ")
            if name == queue:
                return int(number)
    sys.exit(f"FAIL: the CUPS fixture has no queue {queue}")


def cups_queue_jobs(queue):
    """The ids of every job the CUPS server holds for the queue, finished or not."""
    out = subprocess.run(["lpstat", "-W", "all", "-o", queue], capture_output=True, text=True, check=True).stdout
    return {line.split()[0] for line in out.splitlines() if line.strip()}


class Checks:
    """Failures gathered as the test goes, reported together at the end."""

    def __init__(self):
        self.failures = []

    def check(self, condition, what):
        if not condition:
            self.failures.append(what)

    def fail(self, what):
        self.failures.append(what)

    def report(self, work, passed="ok"):
        """Prints the failures and the program's standard error and exits 1, or prints passed."""
        if self.failures:
            print("FAIL:\n  " + "\n  ".join(self.failures), file=sys.stderr)
            with contextlib.suppress(OSError), open(log_of(work), errors="replace") as log:
                print("zelk-desktop said:\n" + log.read()[-10000:], file=sys.stderr)
            sys.exit(1)
        print(passed)
