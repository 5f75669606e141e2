#include "desktop/commands/native_commands.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <limits>
#include <string>

#include "build_settings.h"
#include "json/reader.h"
#include "json/writer.h"
#include "label_agent/routes/reply.h"
#include "label_agent/routes/submitted_jobs.h"
#include "printing/spooler.h"
#include "desktop/receipt/lan_printer.h"
#include "desktop/receipt/printer_status.h"
#include "desktop/config/pos_url.h"
#include "support/log.h"

namespace zelk {
namespace {

constexpr std::string_view DESKTOP_INFO = "desktop_info";
constexpr std::string_view PRINT_RAW = "print_raw";
constexpr std::string_view PRINTER_STATUS = "printer_status";
constexpr std::string_view LIST_PRINTERS = "list_printers";
constexpr std::string_view PRINT_RAW_TO_PRINTER = "print_raw_to_printer";

std::string desktop_info() {
  json::JsonWriter out;
  out.begin_object();
  out.key("kind");
  out.string(DESKTOP_SHELL_KIND);
  out.key("version");
  out.string(APP_VERSION);
  out.key("build");
  out.string(APP_BUILD);
  out.key("pos_url");
  out.string(resolve_pos_url());  // valid UTF-8 by construction
  out.key("labelAgentPort");
  out.unsigned_integer(LABEL_AGENT_PORT);
  out.end_object();
  return out.finish().value();
}

// Decodes one named argument from the argument object; the other members are skipped (checked
// only for their syntax). Each argument gets a pass of its own so that the arguments are decoded,
// and their errors reported, in the command's order whatever the order of the members.
std::expected<void, std::string> decode_argument(std::string_view command, std::string_view args_json,
                                                 std::string_view key,
                                                 json::FunctionRef<json::Status(json::Reader&)> read_value) {
  const auto failed = [&](const std::string& reason) {
    return std::unexpected("Command " + std::string(command) + ", argument `" + std::string(key) + "`: " + reason);
  };
  // Arguments are named: an array, which the reader would take for a record in array form, is
  // not an argument object.
  const std::size_t first = args_json.find_first_not_of(" \t\n\r");
  if (first != std::string_view::npos && args_json[first] == '[')
    return failed("invalid type: sequence, expected a map of named arguments");
  const json::Field fields[] = {{key}};
  json::Reader in(args_json);
  auto done = in.record("a map of named arguments", fields, [&](std::size_t) { return read_value(in); });
  if (done) done = in.finish();
  if (!done) return failed(done.error().text());
  return {};
}

// A byte array as print_raw takes it: integers 0-255, in order; an array longer than `limit` is
// refused at the first element past it.
json::Status read_bytes(json::Reader& in, std::string& bytes,
                        std::uint64_t limit = std::numeric_limits<std::uint64_t>::max()) {
  return in.sequence([&]() -> json::Status {
    if (bytes.size() >= limit)
      return std::unexpected(json::Error::custom("more than " + std::to_string(limit) + " bytes"));
    std::uint8_t byte = 0;
    auto stored = json::store(in.unsigned_integer(255, "u8"), byte);
    if (stored) bytes.push_back(static_cast<char>(byte));
    return stored;
  });
}

// One line per command that reached a printer: its name, the printer's address, the outcome and
// how long it took; never the bytes.
void log_command(std::string_view name, const std::string& target, std::chrono::steady_clock::time_point started,
                 const std::expected<void, std::string>& outcome) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  const std::string line = "command " + std::string(name) + " to " + target + ": " +
                           (outcome ? std::string("ok") : outcome.error()) + " (" + std::to_string(ms) + " ms)";
  if (outcome)
    log_info(line);
  else
    log_warning(line);
}

// The log line of a command refused for its arguments. It names the argument but not the
// reader's reason, which can quote what the page sent (receipt bytes among it).
std::string arguments_refused_line(std::string_view name, const std::string& error) {
  const auto named = error.find("`: ");
  return "command " + std::string(name) + " refused: " +
         (named == std::string::npos ? std::string("bad arguments") : error.substr(0, named + 1));
}

struct PrintRawArgs {
  std::string host;
  std::uint16_t port = 0;
  std::string data;  // bytes
};

std::expected<PrintRawArgs, std::string> decode_print_raw(std::string_view args_json) {
  PrintRawArgs args;
  const auto decode = [&](std::string_view key, json::FunctionRef<json::Status(json::Reader&)> read_value) {
    return decode_argument(PRINT_RAW, args_json, key, read_value);
  };
  auto done = decode("host", [&](json::Reader& in) { return json::store(in.string(), args.host); });
  if (done) {
    done = decode("port", [&](json::Reader& in) { return json::store(in.unsigned_integer(65535, "u16"), args.port); });
  }
  if (done) done = decode("data", [&](json::Reader& in) { return read_bytes(in, args.data); });
  if (!done) return std::unexpected(done.error());
  return args;
}

struct PrinterStatusArgs {
  std::string host;
  std::uint16_t port = 0;
};

// The same host and port, decoded the same way, as print_raw's.
std::expected<PrinterStatusArgs, std::string> decode_printer_status(std::string_view args_json) {
  PrinterStatusArgs args;
  auto done = decode_argument(PRINTER_STATUS, args_json, "host",
                              [&](json::Reader& in) { return json::store(in.string(), args.host); });
  if (done) {
    done = decode_argument(PRINTER_STATUS, args_json, "port", [&](json::Reader& in) {
      return json::store(in.unsigned_integer(65535, "u16"), args.port);
    });
  }
  if (!done) return std::unexpected(done.error());
  return args;
}

void printer_status(CommandCall& call) {
  const auto args = decode_printer_status(call.args_json);
  if (!args) {
    log_warning(arguments_refused_line(PRINTER_STATUS, args.error()));
    call.reject(json::quote(args.error()));
    return;
  }
  const auto started = std::chrono::steady_clock::now();
  const auto status = ask_receipt_printer_status(args->host, args->port);
  log_command(PRINTER_STATUS, args->host + ":" + std::to_string(args->port), started,
              status ? std::expected<void, std::string>() : std::unexpected(status.error()));
  if (!status) {
    call.reject(json::quote(status.error()));
    return;
  }
  call.resolve(receipt_printer_status_json(*status));
}

struct PrintRawToPrinterArgs {
  std::string printer;
  std::string data;  // bytes
};

// `printer` (a string) then `data` (as print_raw's). An array longer than the spooler path takes
// is refused as soon as it passes the limit, so a page cannot make the program hold more.
std::expected<PrintRawToPrinterArgs, std::string> decode_print_raw_to_printer(std::string_view args_json) {
  PrintRawToPrinterArgs args;
  auto done = decode_argument(PRINT_RAW_TO_PRINTER, args_json, "printer",
                              [&](json::Reader& in) { return json::store(in.string(), args.printer); });
  if (done) {
    done = decode_argument(PRINT_RAW_TO_PRINTER, args_json, "data", [&](json::Reader& in) {
      return read_bytes(in, args.data, MAX_RAW_PRINTER_JOB_BYTES);
    });
  }
  if (!done) return std::unexpected(done.error());
  return args;
}

void list_printers_command(CommandCall& call) {
  const auto started = std::chrono::steady_clock::now();
  const auto choices = printer_choices();
  log_command(LIST_PRINTERS, "the spooler", started,
              choices ? std::expected<void, std::string>{} : std::unexpected(choices.error()));
  if (!choices) {
    call.reject(json::quote(choices.error()));
    return;
  }
  json::JsonWriter out;
  out.begin_object();
  out.key("default");
  out.string(choices->default_printer);
  out.key("printers");
  out.begin_array();
  for (const auto& name : choices->printers) out.string(name);
  out.end_array();
  out.end_object();
  call.resolve(out.finish().value());  // the names are UTF-8: the spooler layer keeps no other
}

// Answers once the spooler holds the job. The job joins the agent's submitted jobs, so that the
// page follows it with GET /jobs/{id} on the agent of this same program, as it follows label jobs.
void print_raw_to_printer(CommandCall& call) {
  const auto args = decode_print_raw_to_printer(call.args_json);
  if (!args) {
    log_warning(arguments_refused_line(PRINT_RAW_TO_PRINTER, args.error()));
    call.reject(json::quote(args.error()));
    return;
  }
  const auto started = std::chrono::steady_clock::now();
  const auto job = spool_raw_printer_job(args->printer, args->data);
  log_command(PRINT_RAW_TO_PRINTER, "printer '" + args->printer + "'", started,
              job ? std::expected<void, std::string>{} : std::unexpected(job.error()));
  if (!job) {
    call.reject(json::quote(job.error()));
    return;
  }
  submitted_jobs().add(*job, args->printer);
  json::JsonWriter out;
  out.begin_object();
  out.key("job");
  out.unsigned_integer(*job);
  out.key("printer");
  out.string(args->printer);
  out.end_object();
  call.resolve(out.finish().value());
}

void print_raw(CommandCall& call) {
  const auto args = decode_print_raw(call.args_json);
  if (!args) {
    log_warning(arguments_refused_line(PRINT_RAW, args.error()));
    call.reject(json::quote(args.error()));
    return;
  }
  const auto started = std::chrono::steady_clock::now();
  const auto sent = send_to_lan_printer(args->host, args->port, args->data);
  log_command(PRINT_RAW, args->host + ":" + std::to_string(args->port), started, sent);
  if (!sent) {
    call.reject(json::quote(sent.error()));
    return;
  }
  call.resolve("null");
}

}  // namespace

bool handle_native_command(CommandCall& call) {
  if (call.name == DESKTOP_INFO) {
    call.resolve(desktop_info());
    return true;
  }
  if (call.name == PRINT_RAW) {
    print_raw(call);
    return true;
  }
  if (call.name == PRINTER_STATUS) {
    printer_status(call);
    return true;
  }
  if (call.name == LIST_PRINTERS) {
    list_printers_command(call);
    return true;
  }
  if (call.name == PRINT_RAW_TO_PRINTER) {
    print_raw_to_printer(call);
    return true;
  }
  return false;
}

CommandHandler native_command_handler() { return handle_native_command; }

CommandPlan plan_native_command(const CommandCall& call) {
  if (call.name != PRINTER_STATUS) return {};
  CommandPlan plan{CommandLane::status, {}};
  // Arguments that do not decode get their error from a run of their own.
  if (const auto args = decode_printer_status(call.args_json))
    plan.share_key = std::string(PRINTER_STATUS) + " " + std::to_string(args->port) + " " + args->host;
  return plan;
}

}  // namespace zelk
