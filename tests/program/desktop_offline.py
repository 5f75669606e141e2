#!/usr/bin/env python3
"""The real zelk-desktop with its POS address (http://127.0.0.1:3000/pos) not answering.

1. Nothing listens on port 3000: the window's load fails and the program shows its offline page.
2. Port 3000 then takes connections and closes them without an answer: the offline page's own retries arrive there
   (it opens the POS address again; each failure brings it back), with growing pauses - the page is
   up and retrying by itself.
3. Port 3000 answers: the window goes back to the POS page by itself, without a restart.
Usage: desktop_offline.py <zelk-desktop> <work folder>   (run on a virtual display in a private network)
"""
import subprocess
import sys

sys.dont_write_bytecode = True  # keep the source folder clean of the shared module's cache
from desktop_harness import DEV_POS_URL, Checks, StandInPos, desktop_running, fresh_work, poll_until  # noqa: E402

program, work = sys.argv[1], sys.argv[2]
fresh_work(work)

PAGE = b"""<!doctype html><meta charset="utf-8"><title>Test POS</title><p>till</p>
<script>fetch("/result", { method: "POST", body: JSON.stringify({ href: location.href }) });</script>"""



def window_open():
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    return '"Zelk Counter"' in tree


checks = Checks()
pos = StandInPos(PAGE)
pos.answering.clear()  # a POS that takes the connection and closes it unanswered


def retries():
    return [r for r in pos.requests if not r[1] and r[2] == "GET"]


with pos, desktop_running(program, work, DEV_POS_URL) as desktop:
    # 1. The window opens while nothing listens on port 3000 (a program that ends cannot open it).
    if not poll_until(lambda: window_open() or desktop.poll() is not None, 60) or desktop.poll() is not None:
        checks.fail("the window did not open")
    else:
        # 2. A POS that takes connections and closes them unanswered: the offline page's retries come in.
        pos.listen(3000)
        if not pos.wait_until(lambda: len(retries()) >= 3, 90):
            checks.fail(f"the offline page's retries did not arrive: {pos.requests}")
        else:
            first, second, third = retries()[:3]
            checks.check(all(r[3] == "/pos" for r in (first, second, third)),
                         f"a retry asked for another address: {pos.requests}")
            checks.check(third[0] - second[0] > second[0] - first[0] + 1,  # the pauses run 2, 4, 8, 16, 30 s
                         f"the pauses between retries did not grow: {pos.requests}")
        # 3. The POS answers: the window returns to it by itself.
        pos.answering.set()
        if not pos.wait_until(lambda: pos.reports, 60):
            checks.fail(f"the window did not return to the POS page: {pos.requests}")
        else:
            report = pos.reports[0][1]
            checks.check(report.get("href") == DEV_POS_URL, f"the window went to {report}")
    checks.check(desktop.poll() is None, "the program ended")
checks.report(work)
