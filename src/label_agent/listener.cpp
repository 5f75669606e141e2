#include "label_agent/listener.h"

#include <cstdio>

#include "label_agent/server/http_server.h"
#include "label_agent/routes/reply.h"
#include "label_agent/routes/router.h"
#include "support/log.h"
#include "support/process.h"

namespace zelk {
namespace {

// One line on standard error, flushed at once: the Windows C runtime buffers stderr when it is a
// file or a pipe, and a service manager or script waits for this line. When the process has no
// such stream the write fails quietly.
void log_line(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void run_label_agent(SharedPrinterName printer) { serve_label_agent("127.0.0.1", LABEL_AGENT_PORT, std::move(printer)); }

void serve_label_agent(const std::string& host, std::uint16_t port, SharedPrinterName printer,
                       const ServerLimits& limits) {
  const std::string address = host + ":" + std::to_string(port);
  raise_open_file_limit();
  HttpServerOptions options;
  options.wants_body = request_wants_body;
  options.max_body_bytes = MAX_BODY_BYTES;
  options.limits = limits;
  auto server = HttpServer::bind(host, port, std::move(options));
  if (!server) {
    log_line("Zelk label agent bind " + address + ": " + server.error());
    log_error("label agent cannot listen on " + address + ": " + server.error());
    return;
  }
  log_line("Zelk label agent listening on http://" + address);
  log_info("label agent listening on http://" + address);
  // The handlers run on this thread, inside the server's event loop.
  (*server)->run([&printer](AgentRequest& request) {
    bool answered = false;
    auto respond = std::move(request.respond);
    request.respond = [&answered, &respond](AgentResponse response) {
      if (answered) return;
      answered = true;
      respond(std::move(response));
    };
    handle_request(request, printer);
    // Every request gets exactly one reply, whatever the router did.
    if (!answered) request.respond(AgentResponse{500, {}, R"({"ok":false})"});
  });
  log_error("label agent stopped: its listener on " + address + " broke");
}

}  // namespace zelk
