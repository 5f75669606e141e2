#!/usr/bin/env python3
"""The real zelk-desktop on its default, hosted POS address, served over https as the hosted POS is.

A certificate authority and a server certificate for the POS host are made here with openssl. In a
mount and network namespace of this test's own, a CA bundle that also holds the test authority is
bound over the system's bundle, a hosts file maps the POS host (and a second host, an origin that
the label agent refuses) to 127.0.0.1, and an https server answers on 127.0.0.1:443. The window
then opens https://<POS host>/pos, whose page calls the label agent on 127.0.0.1:17890 with fetch
and XMLHttpRequest, moves to the same page on the development address (plain http, where the
engine reaches the agent itself) and runs the same calls there, and moves on to a page on the
refused origin. Each page posts what it saw to its own server.

Checked: from the https page the agent answers (status, headers, body and events exactly as the
plain-http page sees them), the printer choice is saved, and a label printed from the page reaches
a private CUPS queue byte for byte; other plain-http requests of the https page (another loopback
port, a script, a web socket) stay blocked and never arrive; the refused origin stays refused
however the page dresses its requests, and changes and prints nothing.

Usage (on a virtual display, on_virtual_display.sh, as root, with CUPS_SERVER at the test CUPS server):
  desktop_hosted_pos.py <zelk-desktop> <zelk> <work folder> <CUPS folder> <POS host>
"""
import json
import os
import socket
import subprocess
import sys
import threading

sys.dont_write_bytecode = True  # keep the source folder clean of the shared module's cache
from desktop_harness import (DEV_POS_URL, Checks, QuietHandler, StandInPos, StandInPrinter,  # noqa: E402
                             cups_queue_jobs, cups_queue_port, desktop_running, enter_private_network, fresh_work,
                             home_of, make_certificates, serve)

QUEUE = "zelk-window"
REFUSED_HOST = "shop.example.com"
PRINT_BODY = json.dumps({"rows": [{"name": "Café 日本", "barcode": "8901234", "rate": 12.5, "qty": 2}],
                         "shopName": "Zelk Test"})
# Printed only if the agent were fooled into taking the refused page for the POS.
FORGED_TSPL = "FORGED\r\n"

PAGE = r"""<!doctype html><meta charset="utf-8"><title>Hosted POS</title><body><p>Till 1</p><script>
const AGENT = "http://127.0.0.1:17890", LOCAL = "http://localhost:17890";
const CONFIG = __CONFIG__;
const failure = (e) => ({ error: e && e.name, message: e && e.message });
// A call that never settles shows as { hung: true } instead of stopping the page.
const hung = () => new Promise((resolve) => setTimeout(() => resolve({ hung: true }), 15000));
const settle = async (f) => { try { return await Promise.race([f(), hung()]); } catch (e) { return failure(e); } };
const show = async (r) => ({ status: r.status, statusText: r.statusText, ok: r.ok, type: r.type, url: r.url,
                             redirected: r.redirected, headers: [...r.headers], body: await r.text() });
const call = (input, init) => settle(async () => show(await fetch(input, init)));
function xhr(method, url, { body = null, headers = {}, responseType = "", abort = false } = {}) {
  return Promise.race([hung(), new Promise((resolve) => {
    const x = new XMLHttpRequest();
    const log = [];
    const record = (e) => log.push(e.type + " " + x.readyState + (e instanceof ProgressEvent ? " " + e.loaded + "/" + e.total : ""));
    for (const t of ["readystatechange", "loadstart", "progress", "load", "error", "abort", "timeout", "loadend"]) x.addEventListener(t, record);
    x.addEventListener("loadend", () => resolve({
      log, readyState: x.readyState, status: x.status, statusText: x.statusText, url: x.responseURL,
      headers: x.getAllResponseHeaders(), contentType: x.getResponseHeader("Content-Type"),
      allowOrigin: x.getResponseHeader("Access-Control-Allow-Origin"),
      response: responseType === "arraybuffer" ? (x.response && [...new Uint8Array(x.response)])
              : responseType === "" ? x.responseText : x.response }));
    x.open(method, url);
    log.push("opened " + x.readyState);
    x.responseType = responseType;
    for (const [name, value] of Object.entries(headers)) x.setRequestHeader(name, value);
    x.send(body);
    if (abort) x.abort();
  })]);
}
const json = { "Content-Type": "application/json" };
const choose = JSON.stringify({ name: CONFIG.queue });

// The same calls from the https page (through the window's relay) and from the plain-http page
// (through the engine itself): the page must see the same.
async function sameEverywhere() {
  const r = {};
  r.choose = await call(AGENT + "/label-printer", { method: "put", headers: json, body: choose });
  r.health = await call(AGENT + "/health");
  r.request = await call(new Request(LOCAL + "/label-printer", { headers: { Accept: "application/json" } }));
  r.notFound = await call(AGENT + "/nope?x=1#part");
  r.head = await call(AGENT + "/health", { method: "HEAD" });
  r.simplePost = await call(AGENT + "/health", { method: "POST", body: "hello" });
  r.badJson = await call(AGENT + "/label-printer", { method: "PUT", headers: json, body: "{" });
  r.customHeader = await call(AGENT + "/health", { headers: { "X-Till": "1" } });
  r.credentials = await call(AGENT + "/health", { credentials: "include" });
  r.abortedBefore = await settle(async () => { const c = new AbortController(); c.abort(); return show(await fetch(AGENT + "/health", { signal: c.signal })); });
  r.abortedAfter = await settle(async () => { const c = new AbortController(); const p = fetch(AGENT + "/health", { signal: c.signal }); c.abort(); return show(await p); });
  r.xhrGet = await xhr("GET", AGENT + "/label-printer");
  r.xhrJson = await xhr("GET", LOCAL + "/health", { responseType: "json" });
  r.xhrPut = await xhr("PUT", AGENT + "/label-printer", { body: choose, headers: json });
  r.xhrBuffer = await xhr("GET", AGENT + "/nope", { responseType: "arraybuffer" });
  r.xhrAbort = await xhr("GET", AGENT + "/health", { abort: true });
  r.xhrCustomHeader = await xhr("GET", AGENT + "/health", { headers: { "X-Till": "1" } });
  return r;
}

async function securePage() {
  const r = await sameEverywhere();
  r.print = await call(AGENT + "/print", { method: "POST", headers: json, body: CONFIG.printBody });
  r.otherPort = await call(CONFIG.other + "/fetch");
  r.otherXhr = await xhr("GET", CONFIG.other + "/xhr");
  r.script = await Promise.race([hung(), new Promise((resolve) => {
    const s = document.createElement("script");
    s.src = CONFIG.other + "/script.js";
    s.onload = () => resolve("loaded");
    s.onerror = () => resolve("error");
    document.head.appendChild(s);
  })]);
  r.scriptRan = window.insecureScriptRan === true;
  r.socket = await Promise.race([hung(), new Promise((resolve) => {
    const w = new WebSocket(CONFIG.socket);
    w.onerror = () => resolve("error");
    w.onopen = () => resolve("open");
  })]);
  return r;
}

// A page the agent refuses, dressing its requests as the POS page's in every way it can.
async function refusedPage() {
  const r = {};
  const forged = { ...json, Origin: CONFIG.posOrigin };
  r.health = await call(AGENT + "/health");
  r.choose = await call(AGENT + "/label-printer", { method: "PUT", headers: forged, body: JSON.stringify({ name: "forged" }) });
  r.xhrChoose = await xhr("PUT", AGENT + "/label-printer", { body: JSON.stringify({ name: "forged" }), headers: forged });
  r.print = await call(AGENT + "/print", { method: "POST", body: JSON.stringify({ tspl: CONFIG.forgedTspl }) });
  // Straight to the relay, with a made-up page address and Origin header.
  const raw = (id, method, path, contentType, body) => Promise.race([hung(), new Promise((resolve) => {
    document.addEventListener("zelk:agent-reply", (e) => { const reply = JSON.parse(e.detail); if (reply.id === id) resolve(reply); });
    document.dispatchEvent(new CustomEvent("zelk:agent-fetch", { detail: JSON.stringify({
      id, method, url: AGENT + path, headers: [["Content-Type", contentType], ["Origin", CONFIG.posOrigin]],
      body: btoa(body), credentials: false, page: CONFIG.posOrigin + "/pos", origin: CONFIG.posOrigin, opaque: false }) }));
  })]);
  r.rawChoose = await raw(1e6, "PUT", "/label-printer", "application/json", JSON.stringify({ name: "forged" }));
  r.rawPrint = await raw(1e6 + 1, "POST", "/print", "text/plain", JSON.stringify({ tspl: CONFIG.forgedTspl }));
  return r;
}

(async () => {
  const phase = location.hostname === CONFIG.refusedHost ? "refused" : location.protocol === "https:" ? "https" : "http";
  let results;
  try {
    results = phase === "refused" ? await refusedPage() : phase === "https" ? await securePage() : await sameEverywhere();
  } catch (e) {
    results = { crashed: String(e && e.stack || e) };
  }
  await fetch("/result?phase=" + phase, { method: "POST", body: JSON.stringify(results) });
  if (phase === "https") location.href = CONFIG.devPage;
  else if (phase === "http") location.href = "https://" + CONFIG.refusedHost + "/refused";
})();
</script>"""


def outside(program, zelk, work, cups_dir, pos_host):
    fresh_work(work)
    make_certificates(work, [pos_host, REFUSED_HOST])
    expected = subprocess.run([zelk, "compose"], input=PRINT_BODY.encode(), capture_output=True, check=True).stdout

    # The label printer behind the CUPS queue. CUPS runs in this network namespace, so it listens here.
    printer = StandInPrinter(cups_queue_port(cups_dir, QUEUE))
    before = cups_queue_jobs(QUEUE)

    inside = subprocess.run(["unshare", "--mount", "--net", "--", sys.executable, os.path.abspath(__file__),
                             "--inside", program, work, pos_host], timeout=300)
    checks = Checks()
    try:
        with open(os.path.join(work, "outcome.json")) as f:
            outcome = json.load(f)
    except (OSError, ValueError):
        outcome = {"failures": [f"the window run gave no outcome (exit status {inside.returncode})"], "prints": 0}
    checks.failures += outcome["failures"]

    # Every print the https page made is one job in the queue, byte for byte the composed label,
    # and the refused page printed nothing.
    new_jobs = cups_queue_jobs(QUEUE) - before
    checks.check(len(new_jobs) == outcome["prints"],
                 f"the queue got {len(new_jobs)} jobs for {outcome['prints']} prints from the page")
    received = printer.wait_for_jobs(outcome["prints"], 60)
    if outcome["prints"] == 0:
        checks.fail("the page printed nothing")
    else:
        checks.check(len(received) >= outcome["prints"] and all(job == expected for job in received),
                     f"the printer got {[job[:80] for job in received]}, expected {outcome['prints']} x {expected[:80]}")
    checks.report(work, f"ok: {outcome['prints']} label job(s) printed byte for byte")


def inside(program, work, pos_host):
    """In the private namespaces: the hosted POS, the development page, the refused page, the window."""
    enter_private_network(work)

    # Plain-http targets that the https page must never reach: they count what arrives.
    arrived = []

    class Other(QuietHandler):
        def do_GET(self):
            arrived.append(self.path)
            body = b"window.insecureScriptRan = true;"
            self.send_response(200)
            self.send_header("Content-Type", "text/javascript")
            self.send_header("Access-Control-Allow-Origin", "*")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    other = serve(0, Other)
    other_port = other.server_address[1]
    sockets = socket.socket()
    sockets.bind(("127.0.0.1", 0))
    sockets.listen(4)
    socket_port = sockets.getsockname()[1]

    def count_sockets():
        while True:
            conn, _ = sockets.accept()
            arrived.append("web socket")
            conn.close()

    threading.Thread(target=count_sockets, daemon=True).start()

    pos_origin = f"https://{pos_host}"
    config = {"queue": QUEUE, "printBody": PRINT_BODY, "other": f"http://127.0.0.1:{other_port}",
              "socket": f"ws://127.0.0.1:{socket_port}/", "posOrigin": pos_origin, "refusedHost": REFUSED_HOST,
              "devPage": DEV_POS_URL, "forgedTspl": FORGED_TSPL}
    page = PAGE.replace("__CONFIG__", json.dumps(config))
    pos = StandInPos(page)
    results = {}  # phase: [what the page reported]

    def reported():
        results.clear()
        for path, data in pos.reports:
            results.setdefault(path.rpartition("=")[2], []).append(data)
        return "refused" in results

    checks = Checks()
    tls_files = (os.path.join(work, "server.pem"), os.path.join(work, "server.key"))
    with pos.listen(443, tls_files).listen(3000), desktop_running(program, work) as desktop:
        if not pos.wait_until(reported, 150):
            checks.fail(f"the pages did not all report back (got {sorted(results)})")
        check(checks, results, arrived, home_of(work), pos_origin)
        checks.check(desktop.poll() is None, f"zelk-desktop ended with status {desktop.returncode}")
    other.shutdown()
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(results, f, indent=1, ensure_ascii=False)
    prints = sum(1 for r in results.get("https", []) if r.get("print", {}).get("status") == 200)
    with open(os.path.join(work, "outcome.json"), "w") as f:
        json.dump({"failures": checks.failures, "prints": prints}, f)


def check(checks, results, arrived, home, pos_origin):
    expect = checks.check
    if not all(phase in results for phase in ("https", "http", "refused")):
        return
    secure, plain, refused = results["https"][-1], results["http"][-1], results["refused"][-1]
    for phase, r in (("https", secure), ("http", plain), ("refused", refused)):
        expect("crashed" not in r, f"the {phase} page failed: {r.get('crashed')}")

    # The https page reaches the agent ...
    expect(secure.get("choose", {}).get("body") == '{"name":"zelk-window","ok":true}',
           f"choosing the printer from the https page: {secure.get('choose')}")
    health = json.loads(secure.get("health", {}).get("body") or "null")
    expect(isinstance(health, dict) and health.get("labelPrinter") == QUEUE and health.get("port") == 17890,
           f"GET /health from the https page: {secure.get('health')}")
    expect(secure.get("print", {}).get("body") == f'{{"ok":true,"printer":"{QUEUE}"}}',
           f"printing from the https page: {secure.get('print')}")
    # ... and sees exactly what the plain-http page sees through the engine.
    for name, value in plain.items():
        expect(secure.get(name) == value, f"{name}: the https page saw {secure.get(name)}, the http page {value}")
    # Spot checks that the comparison compares something: a readable answer, refusals and aborts.
    expect(plain.get("xhrJson", {}).get("response", {}).get("labelPrinter") == QUEUE,
           f"XMLHttpRequest JSON answer: {plain.get('xhrJson')}")
    expect(plain.get("customHeader") == {"error": "TypeError", "message": "Load failed"},
           f"a header the agent does not allow: {plain.get('customHeader')}")
    expect(plain.get("abortedAfter", {}).get("error") == "AbortError", f"an aborted fetch: {plain.get('abortedAfter')}")

    # Other plain-http content of the https page stays blocked and never arrives.
    expect(secure.get("otherPort") == {"error": "TypeError", "message": "Load failed"},
           f"fetch to another loopback port: {secure.get('otherPort')}")
    expect(secure.get("otherXhr", {}).get("status") == 0 and "error 4 0/0" in secure.get("otherXhr", {}).get("log", []),
           f"XMLHttpRequest to another loopback port: {secure.get('otherXhr')}")
    expect(secure.get("script") == "error" and secure.get("scriptRan") is False,
           f"an http script: {secure.get('script')}, ran: {secure.get('scriptRan')}")
    expect(secure.get("socket") == "error", f"a ws: socket: {secure.get('socket')}")
    expect(arrived == [], f"blocked requests arrived anyway: {arrived}")

    # The refused origin stays refused, whatever it writes into its requests.
    load_failed = {"error": "TypeError", "message": "Load failed"}
    for name in ("health", "choose", "print"):
        expect(refused.get(name) == load_failed, f"refused page, {name}: {refused.get(name)}")
    expect(refused.get("xhrChoose", {}).get("status") == 0 and "error 4 0/0" in refused.get("xhrChoose", {}).get("log", []),
           f"refused page, XMLHttpRequest: {refused.get('xhrChoose')}")
    # The relay answers the refused page itself, without asking the agent.
    for name in ("rawChoose", "rawPrint"):
        reply = refused.get(name, {})
        expect(reply == {"ok": False, "error": f"Origin https://{REFUSED_HOST} is not allowed by the label agent", "id": reply.get("id")},
               f"refused page, {name}: {reply}")
    setting = os.path.join(home, "Zelk", "label-printer.txt")
    try:
        with open(setting) as f:
            saved = f.read()
    except OSError as e:
        saved = str(e)
    expect(saved.strip() == QUEUE, f"the saved label printer is {saved!r}")


if __name__ == "__main__":
    if sys.argv[1] == "--inside":
        inside(*sys.argv[2:5])
    else:
        outside(*sys.argv[1:6])
