// The native commands offered to pages in the window: desktop_info, print_raw, printer_status,
// list_printers and print_raw_to_printer.
//
// Threading: runs on the shell's command threads (plan_native_command says which lane), never on
// the window's main thread; each call is answered before the handler returns. print_raw and
// printer_status hold their lane (not the window, nor the other lane) while the LAN transport
// connects, sends and waits; list_printers and print_raw_to_printer while the spooler answers.
#pragma once

#include <string_view>

#include "desktop/commands/command_call.h"

namespace zelk {

// The fixed word that desktop_info reports as the kind of shell.
inline constexpr std::string_view DESKTOP_SHELL_KIND = "desktop";

// Handles exactly the names "desktop_info", "print_raw", "printer_status", "list_printers" and
// "print_raw_to_printer" (compared byte for byte) and answers the call once. Gives false, without
// answering, for any other name.
//   desktop_info: resolves with {"kind","version","build","pos_url","labelAgentPort"}, in that
//                 order; its arguments are ignored.
//   print_raw:    decodes `host` (string), `port` (integer 0-65535) and `data` (array of integers
//                 0-255) in that order; the first that is missing or ill-formed rejects the call
//                 with "Command print_raw, argument `KEY`: REASON" and nothing is sent. Otherwise
//                 sends through the LAN transport and resolves with null, or rejects with the
//                 transport's error text.
//   printer_status: decodes `host` and `port` as print_raw does, asks the receipt printer for its
//                 status and resolves with {"coverOpen","error","online","paperNearEnd","paperOut"},
//                 or rejects with the transport's error text or "Status {addr}: the printer did
//                 not answer".
//   list_printers: resolves with {"default","printers"}: the system's default printer ("" when
//                 none) and the spooler's printers, as printer_choices gives them; rejects with
//                 the spooler's error text.
//   print_raw_to_printer: decodes `printer` (string) and `data` (as print_raw's, at most
//                 MAX_RAW_PRINTER_JOB_BYTES) in that order, with print_raw's texts; sends one raw
//                 job through the spooler and resolves with {"job","printer"} once the spooler
//                 holds it, or rejects with spool_raw_printer_job's text. The job can be followed
//                 through the label agent's GET /jobs/{id}.
// Every rejection value is a JSON string.
bool handle_native_command(CommandCall& call);

// handle_native_command as the shell's command handler.
CommandHandler native_command_handler();

// How the command thread runs a native command: printer_status in the status lane, calls for the
// same host and port sharing one request; every other command in the jobs lane, on its own.
CommandPlan plan_native_command(const CommandCall& call);

}  // namespace zelk
