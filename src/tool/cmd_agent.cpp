// `zelk agent [--port N]`: the label agent alone, in the foreground, as the desktop program runs it
// (same listener, log lines and setting file). Ctrl+C or SIGTERM ends it.
#include <charconv>

#include "label_agent/listener.h"
#include "label_agent/setting/printer_setting.h"
#include "label_agent/routes/reply.h"
#include "support/log.h"
#include "tool/command.h"

namespace zelk::tool {
namespace {

int run_agent(const std::vector<std::string>& args) {
  std::uint16_t port = LABEL_AGENT_PORT;
  if (args.size() == 2 && args[0] == "--port") {
    const auto& text = args[1];
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc() || end != text.data() + text.size() || port == 0) {
      print_error("zelk agent: bad port " + text);
      return 2;
    }
  } else if (!args.empty()) {
    print_error("Usage: zelk agent [--port N]");
    return 2;
  }
  start_log("zelk agent");
  SharedPrinterName printer(load_label_printer_setting());
  log_info("label printer '" + printer.read() + "'");
  serve_label_agent("127.0.0.1", port, std::move(printer));
  return 1;  // serving ends only when the listener could not be bound or broke
}

const bool registered = register_command({"agent", "[--port N]", "run the label agent in the foreground", run_agent});

}  // namespace
}  // namespace zelk::tool
