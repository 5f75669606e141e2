/*
 * Sends relayed requests to the agent over loopback from one thread that runs an io_context. start
 * and cancel only post work to that thread, so the in_flight map and the exchanges need no lock.
 * An Exchange moves through send, on_connected, on_written and on_read to on_response, goes round
 * a second time when a preflight came first, and ends in finish. Each pending operation holds a
 * shared_ptr to its exchange, while the map holds only weak ones, so an exchange lives as long as
 * it has something under way.
 */
#include "desktop/web/agent_relay_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <map>
#include <optional>
#include <thread>

#include "desktop/web/url.h"
#include "support/thread.h"

namespace zelk {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// The longest answer head read from the agent: the agent's own heads are a few hundred bytes.
constexpr std::uint32_t MAX_REPLY_HEAD_BYTES = 64 * 1024;

std::string cancelled_text() { return "The request was cancelled"; }

}  // namespace

struct AgentRelayClient::Impl {
  class Exchange;

  Impl(std::uint16_t port, std::string agent) : agent_port(port), user_agent(std::move(agent)) {}

  const std::uint16_t agent_port;
  const std::string user_agent;
  asio::io_context io;
  // Keeps io.run() from returning while no request is under way; without it the thread would end
  // as soon as it ran out of work. It is initialized from io and so must be declared after it.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  // The requests under way by key; the client's thread only.
  std::map<std::string, std::weak_ptr<Exchange>> in_flight;
  std::thread thread;
};

// One page request: the preflight when one is needed, then the request itself, each on a
// connection of its own. Ends by calling done exactly once. The client's thread only.
class AgentRelayClient::Impl::Exchange : public std::enable_shared_from_this<Exchange> {
 public:
  // The socket is bound to the client's io_context, which makes its completion handlers run on the
  // client's thread.
  Exchange(Impl& client, std::string key, std::string origin, AgentRelayRequest request, Done done)
      : client_(client),
        key_(std::move(key)),
        origin_(std::move(origin)),
        request_(std::move(request)),
        done_(std::move(done)),
        socket_(client.io) {}

  // Call it only on an object already owned by a shared_ptr, since the handlers use
  // shared_from_this. A plain GET goes straight out, whereas a DELETE or a POST with content type
  // application/json sends OPTIONS first.
  void begin() {
    if (cors::needs_preflight(request_.method, request_.headers)) {
      preflight_ = true;
      send("OPTIONS", cors::preflight_headers(origin_, request_.method, request_.headers), nullptr);
      return;
    }
    send_request();
  }

  // Does not call done itself. Closing the socket makes the pending operation complete with an
  // error, and unreachable then reads cancelled_ to choose the text, so the flag is set before the
  // close.
  void cancel() {
    cancelled_ = true;
    error_code ignored;
    socket_.close(ignored);
  }

  const std::string& key() const { return key_; }

 private:
  void send_request() {
    preflight_ = false;
    cors::Headers headers = request_.headers;
    // Supplies the default only when the page set no Accept of its own.
    if (!cors::header_value(headers, "Accept")) headers.insert(headers.begin(), {"Accept", "*/*"});
    // Decoding dropped any Origin header the page wrote, so this is the only one sent.
    headers.push_back({"Origin", origin_});
    send(request_.method, headers, request_.body ? &*request_.body : nullptr);
  }

  // The agent listens on 127.0.0.1 only, under both of its names; the Host header keeps the name
  // the page used.
  void send(const std::string& method, const cors::Headers& headers, const std::string* body) {
    // Withdrawn between the preflight and the request.
    if (cancelled_) {
      finish(relay_failure_json(cancelled_text()));
      return;
    }
    const auto url = parse_url(request_.url);
    if (!url || !url->host) {
      finish(relay_failure_json("Invalid address " + request_.url));
      return;
    }
    // The same message object serves the preflight and the request, so it is emptied to keep the
    // OPTIONS headers out of the second message.
    message_ = {};
    message_.version(11);
    message_.method_string(method);
    message_.target(url->pathname() + (url->query ? "?" + *url->query : ""));
    message_.set(http::field::host, *url->host + ":" + std::to_string(client_.agent_port));
    // insert keeps repeated names as separate lines; set, used for the user agent below, replaces
    // a field of that name copied from the page.
    for (const auto& header : headers) message_.insert(header.name, header.value);
    if (!client_.user_agent.empty()) message_.set(http::field::user_agent, client_.user_agent);
    if (body != nullptr) {
      message_.body() = *body;
      // Sets Content-Length from the body. It is skipped without a body, so such a request carries
      // no length header.
      message_.prepare_payload();
    }
    head_only_ = method == "HEAD";
    error_code ignored;
    // After a preflight the socket may still be open; once closed, async_connect opens it afresh
    // for the new connection.
    socket_.close(ignored);
    const tcp::endpoint agent(asio::ip::make_address_v4("127.0.0.1"), client_.agent_port);
    socket_.async_connect(agent, [self = shared_from_this()](const error_code& error) { self->on_connected(error); });
  }

  void on_connected(const error_code& error) {
    if (error) {
      unreachable(error);
      return;
    }
    error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    // The write refers to message_ rather than copying it, so the message must stay a member that
    // is untouched until on_written.
    http::async_write(socket_, message_, [self = shared_from_this()](const error_code& error, std::size_t) {
      self->on_written(error);
    });
  }

  void on_written(const error_code& error) {
    if (error) {
      unreachable(error);
      return;
    }
    // A parser handles a single message, so each answer gets a new one, and bytes left from the
    // previous connection are discarded.
    buffer_.clear();
    parser_.emplace();
    parser_->header_limit(MAX_REPLY_HEAD_BYTES);
    // An announced length over the limit is refused at once, a longer body once the limit is read.
    parser_->body_limit(MAX_RELAY_REPLY_BYTES);
    // An answer to HEAD may announce a length although no body follows; without this the read
    // would wait for bytes that do not come.
    if (head_only_) parser_->skip(true);
    http::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](const error_code& error, std::size_t) {
      self->on_read(error);
    });
  }

  void on_read(const error_code& error) {
    if (error == http::error::body_limit) {
      // One byte over the limit is certain to be refused, so error() holds a value and the wording
      // stays in one place.
      finish(relay_failure_json(check_relay_reply_size(std::uint64_t{MAX_RELAY_REPLY_BYTES} + 1).error()));
      return;
    }
    if (error) {
      unreachable(error);
      return;
    }
    error_code ignored;
    socket_.close(ignored);
    const auto& answer = parser_->get();
    cors::Headers headers;
    // Copies each field into strings of its own, because the parser that owns the originals is
    // replaced if a second request follows.
    for (const auto& field : answer) headers.push_back({std::string(field.name_string()), std::string(field.value())});
    on_response(static_cast<int>(answer.result_int()), std::string(answer.reason()), std::move(headers),
                std::move(parser_->get().body()));
  }

  // An accepted preflight leads to the real request, and its body is ignored. The answer to that
  // request ends the exchange.
  void on_response(int status, std::string reason, const cors::Headers& headers, std::string body) {
    if (preflight_) {
      if (auto refused = relay_preflight_refusal(status, headers, origin_, request_)) {
        finish(*refused);
        return;
      }
      send_request();
      return;
    }
    finish(relay_answer_json(status, std::move(reason), headers, origin_, request_, std::move(body)));
  }

  void unreachable(const error_code& error) {
    finish(relay_failure_json(cancelled_ ? cancelled_text() : "The label agent could not be reached: " + error.message()));
  }

  // Every way through the exchange ends here, a cancelled one included.
  void finish(const std::string& json) {
    // Keeps done_ to a single call should a second path arrive here.
    if (finished_) return;
    finished_ = true;
    error_code ignored;
    socket_.close(ignored);
    // The key may by now belong to a newer exchange that withdrew this one, so the entry is erased
    // only if it still points here. Otherwise the newer request could no longer be cancelled or
    // counted.
    if (const auto found = client_.in_flight.find(key_);
        found != client_.in_flight.end() && found->second.lock() == shared_from_this()) {
      client_.in_flight.erase(found);
    }
    done_(json);
  }

  Impl& client_;
  std::string key_;
  std::string origin_;
  AgentRelayRequest request_;
  Done done_;
  tcp::socket socket_;
  http::request<http::string_body> message_;
  boost::beast::flat_buffer buffer_;
  std::optional<http::response_parser<http::string_body>> parser_;
  bool preflight_ = false;
  bool head_only_ = false;
  bool cancelled_ = false;
  bool finished_ = false;
};

AgentRelayClient::AgentRelayClient(std::uint16_t agent_port, std::string user_agent)
    : impl_(std::make_unique<Impl>(agent_port, std::move(user_agent))) {
  // The thread uses a bare pointer to Impl, which stays valid because the destructor joins the
  // thread before impl_ is released.
  impl_->thread = std::thread([impl = impl_.get()] {
    set_current_thread_name("zelk-agent-relay");
    impl->io.run();
  });
}

// stop() makes run() return without waiting for pending operations; their handlers are destroyed
// with the io_context, uncalled. It must not run on the client's own thread, for instance from a
// Done, because a thread cannot join itself.
AgentRelayClient::~AgentRelayClient() {
  impl_->work.reset();
  impl_->io.stop();
  impl_->thread.join();
}

void AgentRelayClient::start(std::string key, std::string origin, AgentRelayRequest request, Done done) {
  asio::post(impl_->io, [impl = impl_.get(), key = std::move(key), origin = std::move(origin),
                         request = std::move(request), done = std::move(done)]() mutable {
    // A page that reuses an id while its first request is under way withdraws the first.
    if (const auto found = impl->in_flight.find(key); found != impl->in_flight.end()) {
      if (const auto earlier = found->second.lock()) earlier->cancel();
    } else if (impl->in_flight.size() >= MAX_RELAY_REQUESTS_IN_FLIGHT) {
      done(relay_failure_json(relay_too_many_requests_text()));
      return;
    }
    auto exchange = std::make_shared<Impl::Exchange>(*impl, key, std::move(origin), std::move(request), std::move(done));
    // Stored before begin(), which can finish at once on a bad address and erase the entry. In the
    // other order a dead entry would stay behind and use up a place under the limit.
    impl->in_flight[key] = exchange;
    exchange->begin();
  });
}

void AgentRelayClient::cancel(std::string key) {
  // A key that is unknown or already finished is ignored. The entry itself is left for finish to
  // remove.
  asio::post(impl_->io, [impl = impl_.get(), key = std::move(key)] {
    if (const auto found = impl->in_flight.find(key); found != impl->in_flight.end()) {
      if (const auto exchange = found->second.lock()) exchange->cancel();
    }
  });
}

}  // namespace zelk
