#include "label_agent/routes/blocking_work.h"

#include <memory>

#include "label_agent/routes/reply.h"

namespace zelk {
namespace {

// A request that only carries a reply function: what the pool's refusal and time-out replies
// are sent through, while the request itself is with the worker (or was dropped).
AgentRequest reply_only(const std::function<void(AgentResponse)>& respond) {
  AgentRequest request;
  request.respond = respond;
  return request;
}

}  // namespace

std::string spooler_time_out_text(std::string_view operation, std::chrono::milliseconds limit) {
  const auto count = limit.count();
  const std::string amount = count % 1000 == 0 ? std::to_string(count / 1000) + " s" : std::to_string(count) + " ms";
  return "Spooler did not answer within " + amount + ": " + std::string(operation);
}

void run_blocking(AgentWork& work, AgentRequest& request, const std::vector<HttpHeader>& cors, BlockingWork what,
                  std::function<void(AgentRequest&)> body) {
  // The request's reply function answers once (the listener's guard): whichever of the worker
  // and the time-out replies first is the reply the page gets.
  const auto respond = request.respond;
  PoolJob job;
  job.lane = std::move(what.lane);
  job.spooler = what.spooler_time.has_value();
  job.time_limit = what.spooler_time;
  if (job.time_limit) {
    job.overdue = [respond, cors, text = spooler_time_out_text(what.operation, *what.spooler_time)] {
      auto late = reply_only(respond);
      json_reply(late, 500, ResultObject::failure(text), cors);
    };
  }
  job.run = [request = std::move(request), body = std::move(body)]() mutable { body(request); };
  if (work.pool.submit(std::move(job))) return;
  auto busy = reply_only(respond);
  auto headers = cors;
  headers.push_back({"Retry-After", std::string(BUSY_RETRY_AFTER)});
  json_reply(busy, 503, ResultObject::failure("Busy: try again"), headers);
}

}  // namespace zelk
