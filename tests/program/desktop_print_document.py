#!/usr/bin/env python3
"""print_document in the real zelk-desktop: documents printed silently through a private CUPS whose
queue "Office" (the default printer) sends its jobs to a loopback listener of the test's.

The POS page at http://127.0.0.1:3000/pos prints itself on A5 in two copies to "Office"; a second
call made while that one prints is refused; an unknown printer and a bad argument give their
errors. A click opens the invoice pop-up, which prints itself to the default printer with a custom
80 x 120 mm paper and closes. Last the main window moves on to a page the capability does not
admit, whose call is refused. What the listener got is read back with pdfinfo and pdftotext; no
print dialog may appear at any time.

The private CUPS runs in the test's network namespace, so its socket backend reaches the test's
loopback listener. Its queue has no driver: CUPS hands the job unchanged to the socket backend.
Usage: desktop_print_document.py <zelk-desktop> <work folder>  (on a virtual display in a network namespace)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source folder clean of the shared module's cache
from desktop_harness import (DEV_POS_URL, Checks, StandInPos, StandInPrinter, desktop_running, fresh_work,  # noqa: E402
                             poll_until)

program, work = sys.argv[1], sys.argv[2]
fresh_work(work)

printer = StandInPrinter()

# The private CUPS, in a short folder: a socket's path must fit in 108 bytes.
cups = tempfile.mkdtemp(prefix="zpd-", dir="/tmp")
os.chmod(cups, 0o755)  # the backends run as the lp user and read the spooled files
for sub in ("etc", "spool/tmp", "cache", "state", "log"):
    os.makedirs(os.path.join(cups, sub))
with open(os.path.join(cups, "etc", "cups-files.conf"), "w") as f:
    f.write(f"ServerRoot {cups}/etc\nRequestRoot {cups}/spool\nTempDir {cups}/spool/tmp\nCacheDir {cups}/cache\n"
            f"StateDir {cups}/state\nErrorLog {cups}/log/error_log\nAccessLog {cups}/log/access_log\n"
            f"PageLog {cups}/log/page_log\nPrintcap {cups}/printcap\nSystemGroup root\nFileDevice No\n")
with open(os.path.join(cups, "etc", "cupsd.conf"), "w") as f:
    f.write(f"Listen {cups}/cups.sock\nBrowsing No\nBrowseLocalProtocols none\nDefaultAuthType None\n"
            "WebInterface No\nLogLevel info\nErrorPolicy abort-job\nPreserveJobHistory Yes\n"
            "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
            "<Policy default>\n  <Limit All>\n    Order allow,deny\n    Allow all\n  </Limit>\n</Policy>\n")
cups_env = dict(os.environ, CUPS_SERVER=os.path.join(cups, "cups.sock"))
cupsd = subprocess.Popen(["/usr/sbin/cupsd", "-f", "-c", f"{cups}/etc/cupsd.conf", "-s", f"{cups}/etc/cups-files.conf"],
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def cups_ready():
    # lpstat -r ends with status 0 whether or not the scheduler runs: its words tell.
    said = subprocess.run(["lpstat", "-r"], env=cups_env, capture_output=True, text=True).stdout
    return said.strip() == "scheduler is running"


checks = Checks()
check = checks.check


def finish():
    cupsd.terminate()
    cupsd.wait()
    shutil.rmtree(cups, ignore_errors=True)
    checks.report(work)


if not poll_until(cups_ready):
    checks.fail("cupsd did not start")
    finish()
subprocess.run(["lpadmin", "-p", "Office", "-E", "-v", f"socket://127.0.0.1:{printer.port}"], env=cups_env, check=True)
subprocess.run(["lpadmin", "-d", "Office"], env=cups_env, check=True)

OUTSIDE = "http://127.0.0.1:3001"  # a loopback address the capability does not admit

MAIN_PAGE = """<!doctype html><meta charset="utf-8"><title>Till</title>
<style>button { position: absolute; left: 1000px; top: 20px; width: 240px; height: 60px; }
body { background: #fc8; }</style>
<h1>Invoice 7781</h1><p>Two lattes, one croissant<table><tr><td>Latte x 2<td>7.00<tr><td>Croissant<td>2.80<tr><th>Total<th>9.80</table>
<button id="invoice" onclick="window.open('/invoice', '_blank', 'width=600,height=400')">Invoice</button>
<script>
function report(what) { return fetch("/report", { method: "POST", body: JSON.stringify(what) }).then(r => r.text()); }
const call = (args) => window.__ZELK__.invoke("print_document", args).then(v => ({ ok: v }), e => ({ err: e }));
let under = null;
document.addEventListener("mousemove", (event) => {
  if (event.target.id && event.target.id !== under) report({ hover: under = event.target.id });
});
window.addEventListener("message", async (event) => {
  if (event.data === "invoice printed") {
    await report({ leaving: true });
    location.href = "OUTSIDE/refused";
  }
});
(async () => {
  for (let i = 0; !window.__ZELK__ && i < 100; i++) await new Promise(r => setTimeout(r, 50));
  const first = call({ printer: "Office", paper: "A5", copies: 2, marginsMm: 12, background: true });
  const second = call({ printer: "Office" });
  await report({ first: await first, second: await second });
  await report({ unknown: await call({ printer: "Nowhere" }) });
  await report({ bad: await call({ copies: 100 }) });
  await report({ ready: true });
})();
</script>""".replace("OUTSIDE", OUTSIDE)

INVOICE_PAGE = """<!doctype html><meta charset="utf-8"><title>Invoice 42</title>
<h2>Invoice 42</h2><p>Three espressos, paid by card
<script>
window.addEventListener("load", async () => {
  let result;
  try { result = { ok: await window.__ZELK__.invoke("print_document", { paper: { widthMm: 80, heightMm: 120 } }) }; }
  catch (e) { result = { err: e }; }
  await (await fetch("/report", { method: "POST", body: JSON.stringify({ invoice: result }) })).text();
  window.opener.postMessage("invoice printed", "*");
  window.close();
});
</script>"""

REFUSED_PAGE = """<!doctype html><meta charset="utf-8"><title>Elsewhere</title><p>Elsewhere
<script>
(async () => {
  for (let i = 0; !window.__ZELK__ && i < 100; i++) await new Promise(r => setTimeout(r, 50));
  let result;
  try { result = { ok: await window.__ZELK__.invoke("print_document", {}) }; } catch (e) { result = { err: e }; }
  await fetch("/report", { method: "POST", body: JSON.stringify({ refused: result }) });
})();
</script>"""


def xdotool(*args):
    result = subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True)
    return result.stdout.split() if result.returncode == 0 else []


def window_names(pid):
    names = []
    for window in xdotool("search", "--onlyvisible", "--pid", pid):
        result = subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True)
        names.append(result.stdout.strip())
    return names


def report(site, key, seconds=60):
    """The first report of the site that holds key, waited for."""
    found = site.wait_until(lambda: any(key in data for _, data in site.reports), seconds)
    return next((data[key] for _, data in site.reports if key in data), None) if found else None


def click_invoice(pos, pid):
    """A real click on the main page's invoice button, once the page has seen the pointer over it."""
    main = xdotool("search", "--onlyvisible", "--pid", pid)[0]
    x, y = xdotool("getwindowgeometry", "--shell", main)[1:3]
    left, top = int(x.split("=")[1]), int(y.split("=")[1])
    nudge = iter(range(10**6))

    def over():
        xdotool("mousemove", "--sync", left + 1120 + next(nudge) % 2, top + 50)
        return pos.wait_until(lambda: any(data.get("hover") == "invoice" for _, data in pos.reports), 0.2)

    if not poll_until(over):
        checks.fail("the main page never saw the pointer over the invoice button")
        return
    xdotool("click", "1")


def pdfs_in(data):
    """The PDF documents in one connection's bytes, in order."""
    starts = [m.start() for m in re.finditer(rb"%PDF-", data)]
    return [data[s:e] for s, e in zip(starts, starts[1:] + [len(data)])]


def pdf_tool(tool, pdf, *args):
    path = os.path.join(work, "job.pdf")
    with open(path, "wb") as f:
        f.write(pdf)
    return subprocess.run([tool, *args, path, "-"] if tool == "pdftotext" else [tool, path],
                          capture_output=True, text=True).stdout


def page_size_mm(pdf):
    """(width, height) of the PDF's first page in whole millimetres."""
    found = re.search(r"Page size:\s+([\d.]+) x ([\d.]+) pts", pdf_tool("pdfinfo", pdf))
    return (round(float(found[1]) * 25.4 / 72), round(float(found[2]) * 25.4 / 72)) if found else None


def dialog_seen(pid):
    return any("Print" in name for name in window_names(pid))


pages = {"/pos": MAIN_PAGE, "/invoice": INVOICE_PAGE}
desktop_env = {"CUPS_SERVER": cups_env["CUPS_SERVER"]}
with StandInPos(pages).listen(3000) as pos, StandInPos({"/refused": REFUSED_PAGE}).listen(3001) as outside, \
        desktop_running(program, work, DEV_POS_URL, desktop_env) as desktop:
    pid = desktop.pid
    first = report(pos, "first")
    check(isinstance(first, dict) and isinstance(first.get("ok"), dict) and first["ok"].get("printer") == "Office"
          and isinstance(first["ok"].get("job"), int), f"print_document to Office: {first}")
    check(report(pos, "second") == {"err": "Command print_document: this window is still printing its previous document"},
          f"a second call while printing: {report(pos, 'second')}")
    check(report(pos, "unknown") == {"err": "Printer not found: Nowhere"}, f"an unknown printer: {report(pos, 'unknown')}")
    bad = report(pos, "bad")
    check(isinstance(bad, dict) and str(bad.get("err", "")).startswith("Command print_document, argument `copies`: "),
          f"copies 100: {bad}")
    check(not dialog_seen(pid), f"a print dialog appeared: {window_names(pid)}")

    # The main page's job: A5, its words, two copies.
    connections = printer.wait_for_jobs(1, 60)
    main_job = connections[0] if connections else b""
    documents = pdfs_in(main_job)
    check(len(documents) == 2, f"the main page's job holds {len(documents)} PDF documents, not 2 copies "
          f"({len(main_job)} bytes, starting {main_job[:40]!r})")
    if documents:
        check(page_size_mm(documents[0]) == (148, 210), f"the page is {page_size_mm(documents[0])} mm, not A5")
        text = " ".join(pdf_tool("pdftotext", documents[0]).split())
        check("Invoice 7781" in text and "Two lattes, one croissant" in text, f"the printed text: {text!r}")
        os.makedirs("/tmp/printdoc", exist_ok=True)
        with open("/tmp/printdoc/main-a5.pdf", "wb") as f:
            f.write(documents[0])

    # The pop-up prints its own document, to the default printer.
    if report(pos, "ready"):
        click_invoice(pos, pid)
    invoice = report(pos, "invoice")
    check(isinstance(invoice, dict) and isinstance(invoice.get("ok"), dict) and invoice["ok"].get("printer") == "Office",
          f"print_document from the invoice pop-up: {invoice}")
    connections = printer.wait_for_jobs(2, 60)
    invoice_job = connections[1] if len(connections) >= 2 else b""
    documents = pdfs_in(invoice_job)
    check(len(documents) == 1, f"the invoice job holds {len(documents)} PDF documents, not 1")
    if documents:
        text = " ".join(pdf_tool("pdftotext", documents[0]).split())
        check("Invoice 42" in text and "Invoice 7781" not in text, f"the invoice pop-up printed: {text!r}")
        check(page_size_mm(documents[0]) == (80, 120), f"the invoice page is {page_size_mm(documents[0])} mm, not 80 x 120")
    check(not dialog_seen(pid), f"a print dialog appeared: {window_names(pid)}")

    # A page the capability does not admit cannot call it.
    refused = report(outside, "refused")
    check(refused == {"err": "Command print_document not allowed on this page"}, f"from an outside page: {refused}")
    check(len(printer.jobs) == 2, f"the printer got {len(printer.jobs)} jobs, not 2")
    check(desktop.poll() is None, "the program ended")
finish()
