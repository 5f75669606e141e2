#!/usr/bin/env python3
"""Pop-ups of the real zelk-desktop, on a stand-in POS page at http://127.0.0.1:3000/pos, clicked
with xdotool as a cashier would (a real user gesture; no window manager, so every window keeps its
place and the main page's buttons stay clear of the pop-ups).

- The invoice pop-up (window.open with a size) opens as a second window of the program with its
  page's title and size; its page came from the POS, reaches the main page through
  window.opener.postMessage, runs a native command, gets its own window's title from the built-in
  window.title (while the main page gets the main window's), raises the print dialog with
  window.print(), and closes itself with window.close().
- A pop-up to a file: address opens nothing.
- A target="_blank" link to an address the program does not admit goes to the default browser
  (a stand-in set through the XDG files of the program's home), and nothing of the program opens.
- A pop-up that moves on to an address the program does not admit gets its commands refused.
- A form posted (method=post) to a new window at such an address opens nothing anywhere; sent
  with GET, its address with the fields goes to the default browser.
- Nine pop-ups asked for at once: eight open.
Usage: desktop_popups.py <zelk-desktop> <work folder>   (run on a virtual display in a network namespace)
"""
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # keep the source folder clean of the shared module's cache
from desktop_harness import (DEV_POS_URL, Checks, StandInPos, desktop_running, fresh_work, home_of,  # noqa: E402
                             poll_until)

program, work = sys.argv[1], sys.argv[2]
fresh_work(work)

OUTSIDE = "http://127.0.0.1:3001"  # a loopback address the capability does not admit

# Each button is well to the right of where the pop-ups appear (the top-left corner).
MAIN_PAGE = """<!doctype html><meta charset="utf-8"><title>Till</title>
<style>button, a { position: absolute; left: 1000px; width: 240px; height: 60px; display: block; }</style>
<button id="invoice" style="top: 20px" onclick="window.open('/invoice', '_blank', 'width=600,height=400')">Invoice</button>
<button id="file" style="top: 120px" onclick="report({ file: window.open('file:///etc/hostname') === null })">File</button>
<a id="help" style="top: 220px" href="OUTSIDE/help" target="_blank">Help</a>
<button id="away" style="top: 320px" onclick="window.open('/away')">Away</button>
<button id="many" style="top: 420px" onclick="many()">Many</button>
<form method="post" action="OUTSIDE/pay" target="_blank"><input type="hidden" name="amount" value="12.50">
<button id="postform" style="top: 520px">Pay</button></form>
<form method="get" action="OUTSIDE/search" target="_blank"><input type="hidden" name="q" value="tea">
<button id="getform" style="top: 620px">Search</button></form>
<script>
function report(what) { fetch("/report", { method: "POST", body: JSON.stringify(what) }); }
function many() {
  const opened = [];
  for (let i = 1; i <= 9; i++) opened.push(window.open('/count?n=' + i, '_blank', 'width=200,height=150') !== null);
  report({ many: opened });
}
window.addEventListener("message", async (event) => {
  report({ message: event.data, origin: event.origin });
  report({ mainTitle: await window.__ZELK__.invoke("window.title").catch((e) => ({ err: e })) });
});
// The element under the pointer, each time it changes: the test clicks once the page sees the pointer.
let under = null;
document.addEventListener("mousemove", (event) => {
  if (event.target.id && event.target.id !== under) report({ hover: under = event.target.id });
});
(async () => {
  for (let i = 0; !window.__ZELK__ && i < 100; i++) await new Promise(r => setTimeout(r, 50));
  report({ ready: !!window.__ZELK__ });
})();
</script>""".replace("OUTSIDE", OUTSIDE)

# The invoice: tells its opener it is there, asks the program something, prints, and closes. It
# starts once loaded, as a POS's print page does: print() while the page still loads only marks it
# to print when the load ends, and the close that follows would then close it first.
INVOICE_PAGE = """<!doctype html><meta charset="utf-8"><title>Invoice 42</title><p>Invoice 42: 3 coffees
<script>
// Each report is read to its end: print() while any request of the page is still loading only
// marks the page to print once loading ends, and the close that follows would then come first.
async function post(what) { await (await fetch("/report", { method: "POST", body: JSON.stringify(what) })).text(); }
window.addEventListener("load", async () => {
  window.opener.postMessage("invoice ready", "*");
  let info;
  try { info = { ok: await window.__ZELK__.invoke("desktop_info", {}) }; } catch (e) { info = { err: e }; }
  await post({ invoiceInfo: info });
  await post({ invoiceTitle: await window.__ZELK__.invoke("window.title").catch((e) => ({ err: e })) });
  window.print();
  await post({ printed: true });
  window.close();
});
</script>"""

AWAY_PAGE = f"""<!doctype html><title>Away</title><script>location.href = "{OUTSIDE}/elsewhere";</script>"""

# An outside page in a pop-up: its command is refused; it reports to its own server and closes.
ELSEWHERE_PAGE = """<!doctype html><meta charset="utf-8"><title>Elsewhere</title>
<script>
(async () => {
  for (let i = 0; !window.__ZELK__ && i < 100; i++) await new Promise(r => setTimeout(r, 50));
  let info;
  try { info = { ok: await window.__ZELK__.invoke("desktop_info", {}) }; } catch (e) { info = { err: e }; }
  await fetch("/report", { method: "POST", body: JSON.stringify({ elsewhereInfo: info }) });
  window.close();
})();
</script>"""

COUNT_PAGE = "<!doctype html><title>Count</title><p>count"

# The stand-in default browser: records each address it is given.
browser_log = os.path.join(work, "browser.log")
browser = os.path.join(work, "browser.sh")
with open(browser, "w") as f:
    f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> {browser_log}\n")
os.chmod(browser, 0o755)
home = home_of(work)
os.makedirs(os.path.join(home, ".config"))
os.makedirs(os.path.join(home, ".local", "share", "applications"))
with open(os.path.join(home, ".local", "share", "applications", "test-browser.desktop"), "w") as f:
    f.write(f"[Desktop Entry]\nType=Application\nName=Test browser\nExec={browser} %u\n"
            "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
with open(os.path.join(home, ".config", "mimeapps.list"), "w") as f:
    f.write("[Default Applications]\nx-scheme-handler/http=test-browser.desktop\n"
            "x-scheme-handler/https=test-browser.desktop\n")


def xdotool(*args):
    result = subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True)
    return result.stdout.split() if result.returncode == 0 else []


def windows(pid):
    """The program's windows that are shown now, by id."""
    return set(xdotool("search", "--onlyvisible", "--pid", pid))


def name_of(window):
    result = subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True)
    return result.stdout.strip()


def size_of(window):
    """The window's (width, height)."""
    values = dict(line.split("=", 1) for line in xdotool("getwindowgeometry", "--shell", window))
    return int(values.get("WIDTH", 0)), int(values.get("HEIGHT", 0))



def click(main, element, element_top):
    """A real click on the main page's element at the given top offset, once the page has seen the
    pointer over it (the window takes pointer input only once it is laid out and shown)."""
    x, y = xdotool("getwindowgeometry", "--shell", main)[1:3]
    left, top = int(x.split("=")[1]), int(y.split("=")[1])
    seen = sum(data.get("hover") == element for _, data in pos.reports)
    nudge = iter(range(10**6))

    def over():
        xdotool("mousemove", "--sync", left + 1120 + next(nudge) % 2, top + element_top + 30)
        return pos.wait_until(lambda: sum(data.get("hover") == element for _, data in pos.reports) > seen, 0.2)

    if poll_until(over):
        xdotool("click", "1")
    else:
        checks.fail(f"the main page never saw the pointer over {element}")


def report(site, key, seconds=30):
    """The first report of the site that holds key, waited for."""
    found = site.wait_until(lambda: any(key in data for _, data in site.reports), seconds)
    return next((data[key] for _, data in site.reports if key in data), None) if found else None


checks = Checks()
check = checks.check
pages = {"/pos": MAIN_PAGE, "/invoice": INVOICE_PAGE, "/away": AWAY_PAGE, "/count": COUNT_PAGE}
with StandInPos(pages).listen(3000) as pos, StandInPos({"/elsewhere": ELSEWHERE_PAGE}).listen(3001) as outside, \
        desktop_running(program, work, DEV_POS_URL) as desktop:
    pid = desktop.pid
    if not report(pos, "ready", 90):
        checks.fail("the main page never got ready")
        checks.report(work)
    main_windows = poll_until(lambda: windows(pid))
    check(main_windows is not None and len(main_windows) == 1, f"the program shows {main_windows} at start")
    main = next(iter(main_windows))

    # The invoice.
    click(main, "invoice", 20)
    invoice = poll_until(lambda: next((w for w in windows(pid) - {main} if name_of(w) == "Invoice 42"), None))
    if invoice is None:
        checks.fail(f"no window titled Invoice 42 appeared; windows: {[name_of(w) for w in windows(pid)]}; "
                    f"served: {[path for _, _, _, path in pos.requests]}; reports: {[data for _, data in pos.reports]}")
        checks.report(work)
    check(size_of(invoice) == (600, 400), f"the invoice window is {size_of(invoice)}, not 600 x 400")
    check(any(path == "/invoice" for _, _, method, path in pos.requests), "the invoice page was not served")
    check(report(pos, "message") == "invoice ready" and report(pos, "origin") == "http://127.0.0.1:3000",
          f"the main page got {[data for _, data in pos.reports if 'message' in data]} from the invoice")
    info = report(pos, "invoiceInfo")
    check(isinstance(info, dict) and isinstance(info.get("ok"), dict) and info["ok"].get("kind"),
          f"desktop_info from the invoice: {info}")
    # The built-in window commands act on the window of the page that calls them.
    check(report(pos, "invoiceTitle") == "Invoice 42", f"window.title from the invoice: {report(pos, 'invoiceTitle')}")
    check(report(pos, "mainTitle") == "Zelk Counter", f"window.title from the main page: {report(pos, 'mainTitle')}")
    dialog = poll_until(lambda: next((w for w in windows(pid) - {main, invoice} if name_of(w) == "Print"), None))
    check(dialog is not None, f"no print dialog; windows: {[name_of(w) for w in windows(pid)]}")
    if dialog is not None:
        xdotool("windowfocus", "--sync", dialog)
        xdotool("key", "Escape")
    check(report(pos, "printed") is True, "window.print() did not return")
    check(poll_until(lambda: windows(pid) == {main}), f"window.close() left {[name_of(w) for w in windows(pid)]}")

    # A file: pop-up opens nothing.
    click(main, "file", 120)
    check(report(pos, "file") is True, "window.open of a file: address gave a window")

    # A link to an outside address goes to the browser, nothing opens in the program.
    click(main, "help", 220)
    recorded = poll_until(lambda: os.path.exists(browser_log) and open(browser_log).read().split())
    check(recorded == [f"{OUTSIDE}/help"], f"the browser got {recorded}")
    check(windows(pid) == {main}, f"the link opened {[name_of(w) for w in windows(pid) - {main}]} in the program")
    check(not any(path == "/help" for _, _, _, path in outside.requests), "the program fetched the outside page")

    # A pop-up that moved on to an outside page: its command is refused, the page check is its own.
    click(main, "away", 320)
    refused = report(outside, "elsewhereInfo")
    check(refused == {"err": "Command desktop_info not allowed on this page"},
          f"desktop_info from the outside page in a pop-up: {refused}")
    check(poll_until(lambda: windows(pid) == {main}), "the outside pop-up did not close")

    # A form posted to a new window at an outside address opens nothing: the browser would get the
    # address alone and load it as a GET without the form's fields. The same form sent with GET
    # keeps its fields in the address and goes to the browser.
    click(main, "postform", 520)
    click(main, "getform", 620)
    recorded = poll_until(lambda: os.path.exists(browser_log) and len(open(browser_log).read().split()) >= 2
                        and open(browser_log).read().split())
    check(recorded == [f"{OUTSIDE}/help", f"{OUTSIDE}/search?q=tea"], f"the browser got {recorded}")
    check(windows(pid) == {main}, f"the forms opened {[name_of(w) for w in windows(pid) - {main}]} in the program")
    check(not any(path.startswith("/pay") for _, _, _, path in outside.requests), "the program posted the form itself")

    # Nine asked for, eight open.
    click(main, "many", 420)
    many = report(pos, "many")
    check(many == [True] * 8 + [False], f"window.open results: {many}")
    shown = poll_until(lambda: len(windows(pid)) == 9 and windows(pid))
    check(shown, f"{len(windows(pid)) - 1} pop-ups shown, not 8")
    served = pos.wait_until(lambda: sum(path.startswith("/count") for _, _, _, path in pos.requests) == 8, 30)
    check(served, f"{sum(path.startswith('/count') for _, _, _, path in pos.requests)} pop-up pages served, not 8")
    check(desktop.poll() is None, "the program ended")
checks.report(work)
