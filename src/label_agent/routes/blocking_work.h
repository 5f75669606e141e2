// How an endpoint runs work that may block (a spooler call, composing, previewing, drawing text
// pictures) without holding the agent's event loop: it hands the request to run_blocking, whose
// body runs on one of the agent's workers (label_agent/work/work_pool.h) and replies through the
// request as any endpoint does. The loop meanwhile goes on serving every other connection.
//
// An endpoint with blocking work of its own needs one line in the router:
//   run_blocking(work, request, cors, {"print job", work.limits.print, printer_name},
//                [=](AgentRequest& request) { my_endpoint(request, ...); });
//
// Replies that run_blocking sends itself:
// - 503 {"error":"Busy: try again","ok":false} with Retry-After, at once, when the pool cannot
//   take the work (its queue is full, or every spooler worker is stuck on a call past its bound);
// - 500 {"error":"Spooler did not answer within 20 s: list printers","ok":false} when spooler work
//   has not replied within its bound. A call still running goes on to its end on its worker and
//   its late reply is dropped; work that had not started is dropped unrun.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "label_agent/server/http_message.h"
#include "label_agent/work/work_pool.h"

namespace zelk {

// The longest a page waits for the spooler. CUPS itself gives up on a silent server after 30 s,
// and winspool on an unreachable network printer after tens of seconds; a page should learn
// sooner that the printer is out of reach.
inline constexpr std::chrono::milliseconds LIST_PRINTERS_TIME_LIMIT = std::chrono::seconds(20);
// A print composes the job (a 2 MB "image" job takes about a second) while the spooler takes it.
inline constexpr std::chrono::milliseconds PRINT_TIME_LIMIT = std::chrono::seconds(30);
// Job and printer status are polled: a poll that takes long is worth less than the next one.
inline constexpr std::chrono::milliseconds STATUS_TIME_LIMIT = std::chrono::seconds(10);

// The bounds one agent gives its spooler calls; tests pass short ones.
struct SpoolerTimeLimits {
  std::chrono::milliseconds list_printers = LIST_PRINTERS_TIME_LIMIT;  // also choosing a printer
  std::chrono::milliseconds print = PRINT_TIME_LIMIT;
  std::chrono::milliseconds status = STATUS_TIME_LIMIT;
};

// The agent's workers and the bounds of its spooler calls, for the router.
struct AgentWork {
  WorkPool& pool;
  SpoolerTimeLimits limits;
};

// What a piece of blocking work is.
struct BlockingWork {
  // The spooler operation, as the time-out text names it ("list printers"); empty for work that
  // does not call the spooler (composing a preview), which has no bound and never hangs.
  std::string operation;
  std::optional<std::chrono::milliseconds> spooler_time;  // the bound of a spooler operation
  // Work in the same non-empty lane runs one piece at a time, in the order the requests came.
  std::string lane;
};

// The seconds Retry-After gives with a Busy reply.
inline constexpr std::string_view BUSY_RETRY_AFTER = "1";

// Runs body on a worker with the request; see the top of this file for the replies it sends.
void run_blocking(AgentWork& work, AgentRequest& request, const std::vector<HttpHeader>& cors, BlockingWork what,
                  std::function<void(AgentRequest&)> body);

// "Spooler did not answer within 20 s: list printers" (whole seconds as "N s", else "N ms").
std::string spooler_time_out_text(std::string_view operation, std::chrono::milliseconds limit);

}  // namespace zelk
