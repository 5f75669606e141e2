#!/usr/bin/env python3
"""The real zelk-desktop with ZELK_DESKTOP_URL at a test POS page on http://127.0.0.1:3000/pos.

The page calls desktop_info and print_raw through the window's script bridge and posts what it
got back to the test's own server; print_raw sends a receipt to a loopback listener of the test's.
Usage: desktop_commands.py <zelk-desktop> <work folder>   (run under xvfb-run)
"""
import json
import socket
import sys
import threading

sys.dont_write_bytecode = True  # keep the source folder clean of the shared module's cache
from desktop_harness import DEV_POS_URL, Checks, StandInPos, desktop_running, fresh_work  # noqa: E402

program, work = sys.argv[1], sys.argv[2]
fresh_work(work)

RECEIPT = (bytes([0x1B, 0x40]) + "Café 日本\r\n".encode() + bytes(range(256)) + bytes([0x1D, 0x56, 0x00])) * 200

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
  };
  await fetch("/result", { method: "POST", body: JSON.stringify(results) });
}
main();
</script><p>till</p>""".replace("PRINTER_PORT", str(printer_port)).replace("RECEIPT", json.dumps(list(RECEIPT)))

checks = Checks()
check = checks.check
with StandInPos(PAGE).listen(3000) as pos, desktop_running(program, work, DEV_POS_URL) as desktop:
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
        check(desktop.poll() is None, "the program ended")
checks.report(work)
