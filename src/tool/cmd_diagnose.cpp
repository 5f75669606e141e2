// `zelk diagnose [--port N] [--zip FILE]`: a report a shop can paste into a support ticket: the
// program and system, whether the label agent answers (and what holds its port), the label
// printer and the spooler's printers, the fonts for label text, the browser policy and the end of
// the log. With --zip the report and the log files go into one zip. The exit status is 1 when
// something is wrong, and the report ends with what to do about it.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "build_settings.h"
#include "desktop/config/browser_policy.h"
#include "label_agent/labels/font_coverage.h"
#include "label_agent/routes/reply.h"
#include "label_agent/setting/printer_setting.h"
#include "printing/spooler.h"
#include "support/crash_report.h"
#include "support/files.h"
#include "support/log.h"
#include "support/os_info.h"
#include "support/port_owner.h"
#include "support/zip_writer.h"
#include "tool/command.h"

namespace zelk::tool {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// How long the agent has to answer GET /health: it answers at once when it runs.
constexpr std::chrono::seconds HEALTH_TIMEOUT{3};
// The most of a health answer read: the agent's is under 200 bytes.
constexpr std::uint32_t HEALTH_ANSWER_MAX_BYTES = 64 * 1024;
constexpr std::size_t LOG_TAIL_LINES = 50;

struct Report {
  std::string text;
  std::vector<std::string> problems;  // each: what is wrong, then what to do

  void line(const std::string& s) { text += s + "\n"; }
  void problem(const std::string& s) { problems.push_back(s); }
};

// GET /health on the loopback port: the answer's body on 200, else the reason it did not come.
std::expected<std::string, std::string> ask_health(std::uint16_t port) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  http::request<http::empty_body> request{http::verb::get, "/health", 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  request.set(http::field::connection, "close");
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(HEALTH_ANSWER_MAX_BYTES);
  std::expected<std::string, std::string> outcome = std::unexpected(std::string("no answer"));
  const auto failed = [&outcome](const char* step, const boost::system::error_code& ec) {
    outcome = std::unexpected(std::string(step) + ": " + ec.message());
  };
  stream.expires_after(HEALTH_TIMEOUT);
  stream.async_connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port),
                       [&](boost::system::error_code ec) {
                         if (ec) return failed("connect", ec);
                         http::async_write(stream, request, [&](boost::system::error_code wec, std::size_t) {
                           if (wec) return failed("send", wec);
                           http::async_read(stream, buffer, parser, [&](boost::system::error_code rec, std::size_t) {
                             if (rec) return failed("answer", rec);
                             if (parser.get().result_int() != 200)
                               outcome = std::unexpected("answered HTTP " + std::to_string(parser.get().result_int()));
                             else
                               outcome = parser.get().body();
                           });
                         });
                       });
  io.run();
  return outcome;
}

void check_agent(Report& report, std::uint16_t port) {
  report.line("");
  report.line("Label agent on 127.0.0.1:" + std::to_string(port));
  const auto health = ask_health(port);
  // The agent's own answer names its service; anything else on the port is another program.
  const bool agent = health && health->find("\"service\":\"zelk-label\"") != std::string::npos;
  report.line(agent ? "  answers: yes, " + *health
                    : "  answers: no (" + (health ? std::string("not the label agent's answer") : health.error()) + ")");
  const auto owner = find_port_listener(port);
  std::string holder = "nothing listens on the port";
  if (owner) {
    // Another user's process (Linux), or one the system does not name, is only known to be there.
    holder = (owner->program.empty() ? std::string("a program that cannot be named from here") : owner->program) +
             (owner->pid != 0 ? " (pid " + std::to_string(owner->pid) + ")" : std::string());
  }
  report.line("  held by: " + holder);
  if (agent) return;
  if (owner)
    report.problem("Port " + std::to_string(port) + " is held by " + holder +
                   ", which is not the label agent: close that program (or end that process), then start Zelk Counter again.");
  else
    report.problem("The label agent is not running: start Zelk Counter (or `zelk agent`).");
}

void check_printers(Report& report) {
  report.line("");
  const std::string chosen = load_label_printer_setting();
  report.line("Label printer (setting " + label_printer_setting_path().string() + ")");
  if (chosen.empty()) {
    report.line("  chosen: none");
    report.problem("No label printer is chosen: choose one in the POS page's label settings.");
  } else {
    report.line("  chosen: '" + chosen + "'");
    const auto status = spooler_printer_status(chosen);
    if (!status) {
      report.line("  state: unknown (" + status.error() + ")");
      report.problem("The spooler cannot tell the label printer's state: " + status.error());
    } else {
      std::string reasons;
      for (const auto& r : status->reasons) reasons += (reasons.empty() ? "" : ", ") + r;
      report.line("  state: " + status->state + (status->accepting ? ", accepting jobs" : ", not accepting jobs") +
                  ", " + std::to_string(status->jobs) + " job(s) waiting" + (reasons.empty() ? "" : ", " + reasons));
      if (status->state == "missing")
        report.problem("The chosen label printer '" + chosen +
                       "' is not in the spooler: install it, or choose another in the POS page's label settings.");
      else if (status->state == "stopped" || status->state == "offline" || !status->accepting)
        report.problem("The label printer '" + chosen + "' is " + status->state +
                       ": switch it on, check its cable or network, and resume it in the system's printer settings.");
    }
  }
  const auto printers = list_printers();
  if (!printers) {
    report.line("Spooler printers: unknown (" + printers.error() + ")");
    report.problem("The spooler does not list its printers: " + printers.error());
    return;
  }
  report.line("Spooler printers (" + std::to_string(printers->size()) + "):");
  for (const auto& name : *printers) report.line("  " + name);
}

void check_fonts(Report& report) {
  report.line("");
  report.line("Fonts for \"image\" label text");
  for (const auto& [script, font] : script_fonts()) {
    report.line("  " + script + ": " + (font.empty() ? std::string("no font") : font));
    if (font.empty() && script == "Latin") report.problem("No font has Latin letters: install a font (e.g. DejaVu Sans).");
  }
}

void list_browser_policy(Report& report) {
  report.line("");
  report.line("Browser policy");
  for (const auto& line : browser_policy_report()) report.line("  " + line);
}

// The last lines of the current log file (the file ends with a line break).
void log_tail(Report& report) {
  report.line("");
  const auto path = log_file_path();
  const auto text = read_whole_file(path);
  if (!text) {
    report.line("Log: " + path.string() + " does not exist yet");
    return;
  }
  std::size_t start = text->size();
  for (std::size_t lines = 0; start > 0 && lines <= LOG_TAIL_LINES;) {
    if ((*text)[--start] == '\n') ++lines;
  }
  if (start > 0) ++start;  // past the line break before the first line shown
  report.line("Last " + std::to_string(LOG_TAIL_LINES) + " log lines (" + path.string() + "):");
  report.text.append(*text, start);
}

Report make_report(std::uint16_t port) {
  Report report;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  char time[32];
  const std::size_t n = format_utc_time(now.count(), 0, time);
  report.line("Zelk Counter diagnosis, " + std::string(time, n));
  report.line("Version: " + std::string(APP_VERSION) + " (build " + std::string(APP_BUILD) + ")");
  report.line("System: " + os_description());
  report.line("Log folder: " + log_folder().string());
  check_agent(report, port);
  check_printers(report);
  check_fonts(report);
  list_browser_policy(report);
  log_tail(report);
  report.line("");
  if (report.problems.empty()) {
    report.line("No problem found.");
  } else {
    report.line("Problems found (" + std::to_string(report.problems.size()) + "):");
    for (const auto& p : report.problems) report.line("  - " + p);
  }
  return report;
}

// The report and every log file that exists, in one zip.
std::expected<void, std::string> write_bundle(const std::string& path, const std::string& report) {
  std::vector<ZipEntry> entries{{"diagnosis.txt", report}};
  const auto current = log_file_path();
  for (std::size_t i = 0; i < LOG_FILE_COUNT; ++i) {
    const auto file = rotated_log_path(current, i);
    if (auto bytes = read_whole_file(file)) entries.push_back({"logs/" + file.filename().string(), std::move(*bytes)});
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  const auto zip = make_zip(entries, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                            local.tm_min, local.tm_sec);
  return replace_file_contents(path, zip);
}

int run_diagnose(const std::vector<std::string>& args) {
  std::uint16_t port = LABEL_AGENT_PORT;
  std::string zip_path;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    if (i + 1 >= args.size() || (args[i] != "--port" && args[i] != "--zip")) {
      print_error("Usage: zelk diagnose [--port N] [--zip FILE]");
      return 2;
    }
    const auto& value = args[i + 1];
    if (args[i] == "--zip") {
      zip_path = value;
      continue;
    }
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
    if (ec != std::errc() || end != value.data() + value.size() || port == 0) {
      print_error("zelk diagnose: bad port " + value);
      return 2;
    }
  }
  const Report report = make_report(port);
  if (!write_stdout_bytes(report.text)) {
    print_error(stdout_write_error(errno));
    return 1;
  }
  if (!zip_path.empty()) {
    if (auto written = write_bundle(zip_path, report.text); !written) {
      print_error("zelk diagnose: cannot write " + zip_path + ": " + written.error());
      return 1;
    }
    print_error("Diagnosis written to " + zip_path + ": attach this file to your support request.");
  }
  if (!report.problems.empty()) {
    print_error("zelk diagnose: " + std::to_string(report.problems.size()) +
                " problem(s) found; see \"Problems found\" at the end of the report.");
    return 1;
  }
  return 0;
}

const bool registered =
    register_command({"diagnose", "[--port N] [--zip FILE]", "report what support needs to know; --zip bundles the logs",
                      run_diagnose});

}  // namespace
}  // namespace zelk::tool
