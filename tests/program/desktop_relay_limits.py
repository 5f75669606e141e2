#!/usr/bin/env python3
"""The limits of the window's label agent relay, with the real zelk-desktop on its hosted POS
address over https, in a mount and network namespace of this test's own.

A stand-in label agent takes the agent's port before the window starts (the window then runs
without its own agent) and notes every request that reaches it; a stand-in proxy on loopback notes
every connection, and the window's environment names it in http_proxy, HTTP_PROXY, https_proxy
and all_proxy (no_proxy names the page hosts only, so that the pages themselves load).

Checked: the https page reaches the agent through the relay, and a body of exactly the agent's limit
arrives whole; a body one byte over the limit and a request text too long to read are refused with
their texts and never reach the agent; an answer over the relay's limit, announced or not, is
refused with its text; a page on an origin the agent refuses is answered by the relay and sends
nothing; requests past the number the relay keeps under way at once fail at once; the proxy sees
nothing.

Usage (on a virtual display, on_virtual_display.sh, as root):
  desktop_relay_limits.py <zelk-desktop> <work folder> <POS host>
"""
import json
import os
import socket
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # keep the source folder clean of the shared module's cache
from desktop_harness import (Checks, QuietHandler, StandInPos, desktop_running,  # noqa: E402
                             enter_private_network, fresh_work, make_certificates, serve)

AGENT_PORT = 17890
REFUSED_HOST = "shop.example.com"
MAX_BODY_BYTES = 2_000_000
MAX_REPLY_BYTES = 16 * 1024 * 1024
BODY_TOO_LARGE = f"Body too large: {MAX_BODY_BYTES + 1} bytes, the label agent takes at most {MAX_BODY_BYTES} bytes"
REQUEST_TOO_LARGE = f"Request too large: the label agent takes at most {MAX_BODY_BYTES} bytes"
REPLY_TOO_LARGE = f"The label agent's answer is too large: more than {MAX_REPLY_BYTES} bytes"
MAX_IN_FLIGHT = 16
TOO_MANY = f"Too many requests to the label agent at once: at most {MAX_IN_FLIGHT}"

PAGE = r"""<!doctype html><meta charset="utf-8"><title>Relay limits</title><body><script>
const AGENT = "http://127.0.0.1:17890";
const CONFIG = __CONFIG__;
const hung = () => new Promise((resolve) => setTimeout(() => resolve({ hung: true }), 30000));
const call = async (input, init) => {
  try {
    const r = await Promise.race([fetch(input, init), hung()]);
    return r.hung ? r : { status: r.status, body: await r.text() };
  } catch (e) {
    return { error: e && e.name, message: e && e.message };
  }
};
// Straight to the relay, as agent_relay_page.js sends, to read the relay's own answer.
const raw = (id, method, path, body) => Promise.race([hung(), new Promise((resolve) => {
  document.addEventListener("zelk:agent-reply", (e) => { const reply = JSON.parse(e.detail); if (reply.id === id) resolve(reply); });
  document.dispatchEvent(new CustomEvent("zelk:agent-fetch", { detail: JSON.stringify({
    id, method, url: AGENT + path, headers: [["Content-Type", "text/plain"]],
    body: body === null ? null : btoa(body), credentials: false }) }));
})]);
const brief = (reply) => reply.ok ? { ok: true, status: reply.status, bytes: atob(reply.body).length } : reply;

(async () => {
  const phase = location.hostname === CONFIG.refusedHost ? "refused" : "https";
  const r = {};
  try {
    if (phase === "https") {
      r.health = await call(AGENT + "/health");
      r.atLimit = await call(AGENT + "/print", { method: "POST", body: "x".repeat(CONFIG.maxBody) });
      r.overLimit = await call(AGENT + "/print", { method: "POST", body: "y".repeat(CONFIG.maxBody + 1) });
      r.overLimitRaw = brief(await raw(1e6, "POST", "/print", "y".repeat(CONFIG.maxBody + 1)));
      r.hugeRaw = brief(await raw(1e6 + 1, "POST", "/print", "z".repeat(3 * CONFIG.maxBody)));
      r.bigReply = brief(await raw(1e6 + 2, "GET", "/big", null));
      r.bigChunkedReply = brief(await raw(1e6 + 3, "GET", "/big-chunked", null));
      r.replyAtLimit = brief(await raw(1e6 + 4, "GET", "/at-limit", null));
      // Requests under way fill the relay: the next one fails at once, and room comes back as they end.
      const held = [];
      for (let i = 0; i < CONFIG.maxInFlight; i++) held.push(raw(2e6 + i, "GET", "/hold", null));
      r.overCap = brief(await raw(2e6 + CONFIG.maxInFlight, "GET", "/health", null));
      r.held = (await Promise.all(held)).filter((reply) => reply.ok && reply.status === 200).length;
      r.afterCap = brief(await raw(3e6, "GET", "/health", null));
    } else {
      r.health = await call(AGENT + "/health");
      r.rawHealth = brief(await raw(1e6, "GET", "/health", null));
    }
  } catch (e) {
    r.crashed = String(e && e.stack || e);
  }
  await fetch("/result?phase=" + phase, { method: "POST", body: JSON.stringify(r) });
  if (phase === "https") location.href = "https://" + CONFIG.refusedHost + "/refused";
})();
</script>"""


def outside(program, work, pos_host):
    fresh_work(work)
    make_certificates(work, [pos_host, REFUSED_HOST])
    inside = subprocess.run(["unshare", "--mount", "--net", "--", sys.executable, os.path.abspath(__file__),
                             "--inside", program, work, pos_host], timeout=300)
    checks = Checks()
    try:
        with open(os.path.join(work, "outcome.json")) as f:
            checks.failures += json.load(f)
    except (OSError, ValueError):
        checks.fail(f"the window run gave no outcome (exit status {inside.returncode})")
    checks.report(work)


class StandInAgent(QuietHandler):
    """Answers as the agent would let an https POS page read, and notes (method, path, body length)."""
    seen = []
    protocol_version = "HTTP/1.1"

    def cors(self):
        self.send_header("Access-Control-Allow-Origin", self.headers.get("Origin", "*"))

    def answer(self, body):
        self.send_response(200)
        self.cors()
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        StandInAgent.seen.append(("GET", self.path, 0))
        if self.path == "/big":  # announced as too large: nothing of it needs to be sent
            self.send_response(200)
            self.cors()
            self.send_header("Content-Length", str(MAX_REPLY_BYTES + 1))
            self.end_headers()
        elif self.path == "/big-chunked":  # not announced: the relay stops reading at the limit
            self.send_response(200)
            self.cors()
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            chunk = b"b" * 65536
            try:
                for _ in range(MAX_REPLY_BYTES // len(chunk) + 2):
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                self.wfile.write(b"0\r\n\r\n")
            except OSError:
                pass  # the relay hung up, as it should
            self.close_connection = True
        elif self.path == "/at-limit":
            self.answer(b"a" * MAX_REPLY_BYTES)
        elif self.path == "/hold":  # a slow agent: the page's requests stay under way for a while
            time.sleep(1)
            self.answer(b'{"ok":true}')
        else:
            self.answer(b'{"ok":true,"service":"stand-in"}')

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        StandInAgent.seen.append(("POST", self.path, len(body)))
        self.answer(b'{"ok":true}')


def inside(program, work, pos_host):
    enter_private_network(work)
    agent = serve(AGENT_PORT, StandInAgent)

    # The stand-in proxy: notes every connection and answers none.
    proxied = []
    proxy = socket.socket()
    proxy.bind(("127.0.0.1", 0))
    proxy.listen(16)
    proxy_url = f"http://127.0.0.1:{proxy.getsockname()[1]}"

    def note_connections():
        while True:
            conn, _ = proxy.accept()
            conn.settimeout(2)
            try:
                proxied.append(conn.recv(200).decode(errors="replace"))
            except OSError as e:
                proxied.append(str(e))
            conn.close()

    threading.Thread(target=note_connections, daemon=True).start()
    proxy_env = {name: proxy_url for name in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY")}
    proxy_env.update(no_proxy=f"{pos_host},{REFUSED_HOST}", NO_PROXY=f"{pos_host},{REFUSED_HOST}")

    config = {"refusedHost": REFUSED_HOST, "maxBody": MAX_BODY_BYTES, "maxInFlight": MAX_IN_FLIGHT}
    pos = StandInPos(PAGE.replace("__CONFIG__", json.dumps(config)))
    results = {}

    def reported():
        results.clear()
        for path, data in pos.reports:
            results[path.rpartition("=")[2]] = data
        return "refused" in results

    checks = Checks()
    tls_files = (os.path.join(work, "server.pem"), os.path.join(work, "server.key"))
    with pos.listen(443, tls_files), desktop_running(program, work, more_env=proxy_env) as desktop:
        if not pos.wait_until(reported, 150):
            checks.fail(f"the pages did not all report back (got {sorted(results)})")
        check(checks, results, StandInAgent.seen, proxied)
        checks.check(desktop.poll() is None, f"zelk-desktop ended with status {desktop.returncode}")
    agent.shutdown()
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump({"results": results, "agent saw": StandInAgent.seen, "proxy saw": proxied}, f, indent=1)
    with open(os.path.join(work, "outcome.json"), "w") as f:
        json.dump(checks.failures, f)


def check(checks, results, seen, proxied):
    expect = checks.check
    secure, refused = results.get("https", {}), results.get("refused", {})
    load_failed = {"error": "TypeError", "message": "Load failed"}
    expect(secure.get("health") == {"status": 200, "body": '{"ok":true,"service":"stand-in"}'},
           f"GET /health through the relay: {secure.get('health')}")
    expect(secure.get("atLimit") == {"status": 200, "body": '{"ok":true}'}, f"a body at the limit: {secure.get('atLimit')}")
    expect(secure.get("overLimit") == load_failed, f"a body over the limit: {secure.get('overLimit')}")
    for name, text in (("overLimitRaw", BODY_TOO_LARGE), ("hugeRaw", REQUEST_TOO_LARGE),
                       ("bigReply", REPLY_TOO_LARGE), ("bigChunkedReply", REPLY_TOO_LARGE), ("overCap", TOO_MANY)):
        reply = secure.get(name, {})
        expect(reply.get("ok") is False and reply.get("error") == text, f"{name}: {reply}, expected the error {text!r}")
    expect(secure.get("replyAtLimit") == {"ok": True, "status": 200, "bytes": MAX_REPLY_BYTES},
           f"an answer at the limit: {secure.get('replyAtLimit')}")
    expect(secure.get("held") == MAX_IN_FLIGHT, f"of {MAX_IN_FLIGHT} requests at once, {secure.get('held')} answered")
    expect(secure.get("afterCap", {}).get("ok") is True, f"a request once they ended: {secure.get('afterCap')}")
    refused_text = f"Origin https://{REFUSED_HOST} is not allowed by the label agent"
    expect(refused.get("health") == load_failed, f"refused page, fetch: {refused.get('health')}")
    expect(refused.get("rawHealth", {}).get("error") == refused_text, f"refused page, relay answer: {refused.get('rawHealth')}")
    # Only the https page's requests within the limits reached the agent, and nothing the proxy.
    expected = [("GET", "/health", 0), ("POST", "/print", MAX_BODY_BYTES), ("GET", "/big", 0),
                ("GET", "/big-chunked", 0), ("GET", "/at-limit", 0)] + [("GET", "/hold", 0)] * MAX_IN_FLIGHT + [
                ("GET", "/health", 0)]
    expect([tuple(request) for request in seen] == expected, f"the agent saw {seen}, expected {expected}")
    expect(proxied == [], f"the proxy saw {proxied}")


if __name__ == "__main__":
    if sys.argv[1] == "--inside":
        inside(*sys.argv[2:5])
    else:
        outside(*sys.argv[1:4])
