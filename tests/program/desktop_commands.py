#!/usr/bin/env python3
"""The real zelk-desktop with ZELK_DESKTOP_URL at a test POS page on http://127.0.0.1:3000/pos.

The page calls desktop_info, print_raw and printer_status through the window's script bridge and
posts what it got back to the test's own server; print_raw sends a receipt to a loopback listener
of the test's, and printer_status asks a stand-in receipt printer. The page then moves on to a page
that may not ask printers (http://127.0.0.1:3001), whose printer_status is refused.
Usage: desktop_commands.py <zelk-desktop> <work folder>   (run on a virtual display: on_virtual_display.sh)
"""
import json
import os
import re
import socket
import sys
import threading

sys.dont_write_bytecode = True  # keep the source folder clean of the shared module's cache
from desktop_harness import (DEV_POS_URL, Checks, StandInPos, desktop_running, fresh_work, home_of,  # noqa: E402
                             poll_until)

program, work = sys.argv[1], sys.argv[2]
fresh_work(work)

# The receipt carries a word that must never reach the log.
RECEIPT_SECRET = "SECRET-RECEIPT-WORD"
RECEIPT = (bytes([0x1B, 0x40]) + f"Café 日本 {RECEIPT_SECRET}\r\n".encode() + bytes(range(256)) +
           bytes([0x1D, 0x56, 0x00])) * 200

# The receipt printer talks back and reads slowly: it sends status bytes as soon as it accepts,
# takes the receipt through a small receive buffer in small reads, and closes once the sender has.
# A sender that closed without reading the status would reset the connection and cut it short.
printer = socket.socket()
printer.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
printer.bind(("127.0.0.1", 0))
printer.listen(1)
printer_port = printer.getsockname()[1]
received = bytearray()
printer_done = threading.Event()


def run_printer():
    conn, _ = printer.accept()
    with conn:
        conn.sendall(bytes([0x14, 0x00, 0x00, 0x0F]))
        try:
            while chunk := conn.recv(512):
                received.extend(chunk)
        except OSError:
            pass
    printer_done.set()


threading.Thread(target=run_printer, daemon=True).start()

# A receipt printer with its cover open and out of paper, answering the real-time status requests
# DLE EOT 1, 2 and 4 with one byte each. It counts who asks.
status_printer = socket.socket()
status_printer.bind(("127.0.0.1", 0))
status_printer.listen(4)
status_port = status_printer.getsockname()[1]
STATUS_ANSWERS = {b"\x10\x04\x01": b"\x1a", b"\x10\x04\x02": b"\x36", b"\x10\x04\x04": b"\x7e"}
status_requests = []


def run_status_printer():
    while True:
        conn, _ = status_printer.accept()
        with conn:
            try:
                while (request := conn.recv(3, socket.MSG_WAITALL)) and len(request) == 3:
                    status_requests.append(request)
                    conn.sendall(STATUS_ANSWERS.get(request, b""))
            except OSError:
                pass


threading.Thread(target=run_status_printer, daemon=True).start()

PAGE = """<!doctype html><meta charset="utf-8"><title>Test POS</title>
<script>
async function call(cmd, args) {
  try { return { ok: await window.__ZELK__.invoke(cmd, args) }; }
  catch (e) { return { err: e }; }
}
async function main() {
  for (let i = 0; !window.__ZELK__ && i < 100; i++) await new Promise(r => setTimeout(r, 50));
  const results = {
    info: await call("desktop_info", {}),
    print: await call("print_raw", { host: " 127.0.0.1 ", port: PRINTER_PORT, data: RECEIPT }),
    refused: await call("print_raw", { host: "8.8.8.8", port: 9100, data: [1] }),
    badPort: await call("print_raw", { host: "127.0.0.1", port: "9100", data: [1] }),
    unknown: await call("no_such_command", {}),
    eventListen: await call("event.listen", {}),
    status: await call("printer_status", { host: "127.0.0.1", port: STATUS_PORT }),
    statusSilent: await call("printer_status", { host: "127.0.0.1", port: PRINTER_PORT }),
  };
  await fetch("/result", { method: "POST", body: JSON.stringify(results) });
  location.href = "http://127.0.0.1:3001/till";
}
main();
</script><p>till</p>""".replace("PRINTER_PORT", str(printer_port)).replace("RECEIPT", json.dumps(list(RECEIPT))) \
    .replace("STATUS_PORT", str(status_port))

# A page the capability does not let ask printers.
REFUSED_PAGE = """<!doctype html><meta charset="utf-8"><title>Elsewhere</title>
<script>
async function main() {
  for (let i = 0; !window.__ZELK__ && i < 100; i++) await new Promise(r => setTimeout(r, 50));
  let refused;
  try { refused = { ok: await window.__ZELK__.invoke("printer_status", { host: "127.0.0.1", port: STATUS_PORT }) }; }
  catch (e) { refused = { err: e }; }
  await fetch("/result", { method: "POST", body: JSON.stringify({ refusedStatus: refused }) });
}
main();
</script><p>elsewhere</p>""".replace("STATUS_PORT", str(status_port))

checks = Checks()
check = checks.check
with StandInPos(PAGE).listen(3000) as pos, StandInPos(REFUSED_PAGE).listen(3001) as elsewhere, \
        desktop_running(program, work, DEV_POS_URL) as desktop:
    if not pos.wait_until(lambda: pos.reports, 90):
        checks.fail("the page never reported back")
    else:
        results = pos.reports[0][1]
        info = results["info"].get("ok")
        check(isinstance(info, dict) and list(info) == ["kind", "version", "build", "pos_url", "labelAgentPort"],
              f"desktop_info members: {results['info']}")
        if isinstance(info, dict):
            check(info["pos_url"] == "http://127.0.0.1:3000/pos" and info["labelAgentPort"] == 17890
                  and info["version"] == "0.1.1", f"desktop_info values: {info}")
        # print_raw answers only after the printer has taken the whole receipt.
        check(results["print"] == {"ok": None} and len(received) == len(RECEIPT),
              f"print_raw result: {results['print']} after {len(received)} of {len(RECEIPT)} bytes")
        check(printer_done.wait(30) and bytes(received) == RECEIPT, "the receipt did not arrive byte for byte")
        check(results["refused"] == {"err": "Printer IP must be on the shop LAN (10/172/192.168)"},
              f"off-LAN address: {results['refused']}")
        check(isinstance(results["badPort"].get("err"), str) and "port" in results["badPort"]["err"],
              f"string port: {results['badPort']}")
        check(results["unknown"] == {"err": "Command no_such_command not found"}, f"unknown command: {results['unknown']}")
        check(results["eventListen"] == {"err": "Command event.listen not found"},
              f"a command of a set the shell does not build: {results['eventListen']}")
        check(results["status"] == {"ok": {"coverOpen": True, "error": False, "online": False, "paperNearEnd": True,
                                           "paperOut": True}}, f"printer_status: {results['status']}")
        # The receipt printer above takes bytes and never answers them.
        check(results["statusSilent"] == {"err": f"Status 127.0.0.1:{printer_port}: the printer did not answer"},
              f"printer_status of a printer that does not answer: {results['statusSilent']}")
        if not elsewhere.wait_until(lambda: elsewhere.reports, 60):
            checks.fail("the page that may not ask printers never reported back")
        else:
            refused = elsewhere.reports[0][1]
            check(refused["refusedStatus"] == {"err": "Command printer_status not allowed on this page"},
                  f"printer_status from a page that may not ask: {refused['refusedStatus']}")
        check(status_requests == [b"\x10\x04\x01", b"\x10\x04\x02", b"\x10\x04\x04"],
              f"the status printer was asked {status_requests}")
        check(desktop.poll() is None, "the program ended")
        # The log has each command with its printer and outcome, the refusal with its reason, and
        # never the receipt's bytes.
        log_folder = os.path.join(home_of(work), ".local", "state", "zelk")

        def log_text():
            try:
                with open(os.path.join(log_folder, "zelk.log"), encoding="utf-8", errors="replace") as f:
                    return f.read()
            except FileNotFoundError:
                return ""
        # Lines reach the file a moment after they are logged (they are written together).
        def logged(pattern):
            return poll_until(lambda: re.search(pattern, log_text(), re.M), 10)
        check(logged(rf"\[info\] command print_raw to  127\.0\.0\.1 :{printer_port}: ok \(\d+ ms\)$"),
              f"print_raw log line: {log_text()}")
        check(logged(r"\[warning\] command print_raw to 8\.8\.8\.8:9100: Printer IP must be on the shop LAN"),
              "refused address log line")
        check(logged(r"\[warning\] command print_raw refused: Command print_raw, argument `port`$"), "bad argument log line")
        check(logged(re.escape("[warning] command from http://127.0.0.1:3001/till refused: "
                               "Command printer_status not allowed on this page")),
              f"refused command log line: {log_text()}")
        for name in os.listdir(log_folder):
            with open(os.path.join(log_folder, name), "rb") as f:
                check(RECEIPT_SECRET.encode() not in f.read(), f"receipt bytes in the log file {name}")
checks.report(work)
