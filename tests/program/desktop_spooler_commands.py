#!/usr/bin/env python3
"""The real zelk-desktop's spooler commands, list_printers and print_raw_to_printer, from pages.

Outside: the printer behind the private CUPS queue zelk-raw-window listens on the queue's loopback
port (CUPS runs in this network namespace). Inside a network namespace of the test's own, the
window opens a test POS page on http://127.0.0.1:3000/pos, which lists the printers, sends every
byte value 0-255 to the queue in one job, follows the job through the label agent of the same
program (GET /jobs/{id}), and holds a cross-origin frame (http://127.0.0.1:3001) that tries both
commands. The page then moves on to http://127.0.0.1:3001, which may not print, and tries them too.

Checked: the list and the default, the job's bytes exactly once and in order, the texts of an
absent printer and of ill-formed data, the refusals of the other page and the frame, and that the
queue got one job only.
Usage (on a virtual display, on_virtual_display.sh, as root, with CUPS_SERVER at the test CUPS server):
  desktop_spooler_commands.py <zelk-desktop> <work folder> <CUPS folder>
"""
import json
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # keep the source folder clean of the shared module's cache
from desktop_harness import (DEV_POS_URL, Checks, StandInPos, StandInPrinter, cups_queue_jobs,  # noqa: E402
                             cups_queue_port, desktop_running, fresh_work)

QUEUE = "zelk-raw-window"
RECEIPT = bytes(range(256))

PAGE = """<!doctype html><meta charset="utf-8"><title>Test POS</title>
<script>
async function call(cmd, args) {
  try { return { ok: await window.__ZELK__.invoke(cmd, args) }; }
  catch (e) { return { err: String(e && e.message !== undefined ? e.message : e) }; }
}
const frameReport = new Promise(resolve => {
  addEventListener("message", event => resolve({ origin: event.origin, data: event.data }));
  setTimeout(() => resolve({ timeout: true }), 30000);
});
async function main() {
  for (let i = 0; !window.__ZELK__ && i < 100; i++) await new Promise(r => setTimeout(r, 50));
  const results = {
    list: await call("list_printers", {}),
    print: await call("print_raw_to_printer", { printer: QUEUE, data: RECEIPT }),
    absent: await call("print_raw_to_printer", { printer: "zelk-no-such-queue", data: [27, 112, 0, 25, 250] }),
    badData: await call("print_raw_to_printer", { printer: QUEUE, data: "G3AAGfo=" }),
  };
  if (results.print.ok) {
    try {
      const reply = await fetch("http://127.0.0.1:17890/jobs/" + results.print.ok.job);
      results.job = { status: reply.status, body: await reply.json() };
    } catch (e) { results.job = { failed: String(e) }; }
  }
  results.frame = await frameReport;
  await fetch("/result", { method: "POST", body: JSON.stringify(results) });
  location.href = "http://127.0.0.1:3001/till";
}
main();
</script><p>till</p><iframe src="http://127.0.0.1:3001/frame"></iframe>""" \
    .replace("QUEUE", json.dumps(QUEUE)).replace("RECEIPT", json.dumps(list(RECEIPT)))

# What a page or frame that may not print tries: both commands through its own script API and,
# from a frame, through the top page's.
TRY_BOTH = """
async function attempt(api) {
  const out = {};
  for (const [cmd, args] of [["list_printers", {}], ["print_raw_to_printer", { printer: QUEUE, data: [1, 2, 3] }]]) {
    try { out[cmd] = { ok: await api().invoke(cmd, args) }; }
    catch (e) { out[cmd] = { err: String(e && e.message !== undefined ? e.message : e) }; }
  }
  return out;
}""".replace("QUEUE", json.dumps(QUEUE))

FRAME = """<!doctype html><meta charset="utf-8"><script>""" + TRY_BOTH + """
(async () => {
  await new Promise(r => setTimeout(r, 500));
  const report = { own: await attempt(() => window.__ZELK__), top: await attempt(() => top.__ZELK__) };
  parent.postMessage(JSON.stringify(report), "*");
})();
</script>"""

REFUSED_PAGE = """<!doctype html><meta charset="utf-8"><title>Elsewhere</title><script>""" + TRY_BOTH + """
async function main() {
  for (let i = 0; !window.__ZELK__ && i < 100; i++) await new Promise(r => setTimeout(r, 50));
  await fetch("/result", { method: "POST", body: JSON.stringify(await attempt(() => window.__ZELK__)) });
}
main();
</script><p>elsewhere</p>"""


def outside(program, work, cups_dir):
    fresh_work(work)
    printer = StandInPrinter(cups_queue_port(cups_dir, QUEUE))
    before = cups_queue_jobs(QUEUE)
    network = os.path.join(os.path.dirname(os.path.abspath(__file__)), "in_private_network.sh")
    inside = subprocess.run([network, sys.executable, os.path.abspath(__file__), "--inside", program, work],
                            timeout=240)
    checks = Checks()
    try:
        with open(os.path.join(work, "results.json")) as f:
            results = json.load(f)
    except (OSError, ValueError):
        checks.fail(f"the window run gave no results (exit status {inside.returncode})")
        checks.report(work)
        return
    checks.failures += results.pop("failures")
    check(checks, results)

    # The admitted page's job is the queue's only new one, and the printer got it byte for byte.
    new_jobs = cups_queue_jobs(QUEUE) - before
    checks.check(len(new_jobs) == 1, f"the queue got {len(new_jobs)} jobs, expected the admitted page's one")
    received = printer.wait_for_jobs(1, 60)
    checks.check(received == [RECEIPT], f"the printer got {[job[:16] + b'...' for job in received]}")
    checks.report(work, "ok: 256 byte values printed once, in order, from the admitted page only")


def check(checks, results):
    expect = checks.check
    page, refused = results.get("page"), results.get("refused")
    if page is None or refused is None:
        checks.fail(f"the pages did not both report back: {sorted(results)}")
        return
    listed = page["list"].get("ok")
    expect(isinstance(listed, dict) and list(listed) == ["default", "printers"] and listed["default"] == "zelk-raw"
           and QUEUE in listed["printers"] and "Café" in listed["printers"], f"list_printers: {page['list']}")
    printed = page["print"].get("ok")
    expect(isinstance(printed, dict) and list(printed) == ["job", "printer"] and printed["printer"] == QUEUE
           and isinstance(printed["job"], int), f"print_raw_to_printer: {page['print']}")
    expect(page["absent"] == {"err": "Printer not found: zelk-no-such-queue"}, f"absent printer: {page['absent']}")
    expect(page["badData"].get("err", "").startswith("Command print_raw_to_printer, argument `data`: invalid type"),
           f"data as a string: {page['badData']}")
    job = page.get("job", {})
    followed = (job.get("body") or {}).get("job") or {}
    expect(job.get("status") == 200 and followed.get("printer") == QUEUE
           and followed.get("id") == (printed or {}).get("job"), f"GET /jobs/{{id}}: {job}")
    # The frame reaches neither the bridge nor the top page's API.
    frame = page["frame"]
    expect("timeout" not in frame, "the cross-origin frame never reported")
    if "data" in frame:
        report = json.loads(frame["data"])
        for where in ("own", "top"):
            for cmd, outcome in report[where].items():
                expect("ok" not in outcome, f"the cross-origin frame's {cmd} through its {where} API: {outcome}")
    for cmd in ("list_printers", "print_raw_to_printer"):
        expect(refused[cmd] == {"err": f"Command {cmd} not allowed on this page"}, f"{cmd} elsewhere: {refused[cmd]}")


def inside(program, work):
    pos = StandInPos(PAGE)
    elsewhere = StandInPos({"/till": REFUSED_PAGE, "/frame": FRAME})
    checks = Checks()
    results = {}
    with pos.listen(3000), elsewhere.listen(3001), desktop_running(program, work, DEV_POS_URL) as desktop:
        if pos.wait_until(lambda: pos.reports, 120):
            results["page"] = pos.reports[0][1]
        if elsewhere.wait_until(lambda: any(path == "/result" for path, _ in elsewhere.reports), 60):
            results["refused"] = next(data for path, data in elsewhere.reports if path == "/result")
        checks.check(desktop.poll() is None, f"zelk-desktop ended with status {desktop.returncode}")
    results["failures"] = checks.failures
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(results, f, indent=1, ensure_ascii=False)


if sys.argv[1] == "--inside":
    inside(sys.argv[2], sys.argv[3])
else:
    outside(sys.argv[1], sys.argv[2], sys.argv[3])
