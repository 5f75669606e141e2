#include "label_agent/listener.h"

#include <atomic>
#include <cstdio>
#include <memory>

#include "label_agent/server/http_server.h"
#include "label_agent/routes/blocking_work.h"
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

// A request's one reply. The first reply sent is the one written, from whichever thread sends it
// (a worker, or the pool's time-out); later ones are dropped. A request let go without any reply
// (every copy of its reply function gone) gets 500 {"ok":false}, whatever the router did.
class OneReply {
 public:
  explicit OneReply(std::function<void(AgentResponse)> respond) : respond_(std::move(respond)) {}
  OneReply(const OneReply&) = delete;
  OneReply& operator=(const OneReply&) = delete;
  ~OneReply() { send(AgentResponse{500, {}, R"({"ok":false})"}); }

  void send(AgentResponse response) {
    if (!answered_.exchange(true)) respond_(std::move(response));
  }

 private:
  std::function<void(AgentResponse)> respond_;
  std::atomic<bool> answered_{false};
};

}  // namespace

void run_label_agent(SharedPrinterName printer) { serve_label_agent("127.0.0.1", LABEL_AGENT_PORT, std::move(printer)); }

void serve_label_agent(const std::string& host, std::uint16_t port, SharedPrinterName printer,
                       const ServerLimits& limits, const SpoolerTimeLimits& spooler_limits) {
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
  // The router runs on this thread, inside the server's event loop, and passes what may block to
  // the workers. The pool is made after the server and so ends before it: the last reply a
  // worker sends still finds the server's loop.
  WorkPool pool;
  AgentWork work{pool, spooler_limits};
  (*server)->run([&printer, &work](AgentRequest& request) {
    request.respond = [reply = std::make_shared<OneReply>(std::move(request.respond))](AgentResponse response) {
      reply->send(std::move(response));
    };
    handle_request(request, printer, work);
  });
  log_error("label agent stopped: its listener on " + address + " broke");
}

}  // namespace zelk
