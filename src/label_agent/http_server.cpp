#include "label_agent/http_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "support/system_error.h"
#include "support/thread.h"

namespace zelk {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

struct HttpServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;  // the port the acceptor listens on
  HttpServerOptions options;

  std::mutex lock;
  std::condition_variable ready;
  std::deque<AgentRequest> queue;
  bool ended = false;   // the listener broke: no new connections
  bool closed = false;  // no one takes requests any more

  // Queues a request for the agent thread. Once no one takes requests, the request is dropped
  // at once: its connection then closes instead of waiting for a reply that never comes.
  void push(AgentRequest request) {
    {
      std::lock_guard guard(lock);
      if (closed) return;  // `request` goes, and with it the reply its connection waits for
      queue.push_back(std::move(request));
    }
    ready.notify_one();
  }
  // No one takes requests any more: the queued ones are dropped (their connections close).
  void close() {
    std::deque<AgentRequest> dropped;
    {
      std::lock_guard guard(lock);
      closed = true;
      dropped.swap(queue);
    }
  }
  void end() {
    {
      std::lock_guard guard(lock);
      ended = true;
    }
    ready.notify_all();
  }
};

namespace {

// The description of a failed socket or parse operation.
std::string describe(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return system_error_text(ec.value());
  return ec.message();
}

std::string http_date() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &now);
#else
  gmtime_r(&now, &tm);
#endif
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Accept errors that pass with time: out of descriptors or memory, a connection that went away
// before it was accepted, an interrupted call. Anything else means the listener is broken.
bool is_passing_accept_error(const boost::system::error_code& ec) {
  namespace err = asio::error;
  return ec == err::no_descriptors || ec == err::no_buffer_space || ec == err::no_memory ||
         ec == err::connection_aborted || ec == err::connection_reset || ec == err::interrupted ||
         ec == err::try_again || ec == err::would_block || ec == err::network_down ||
         ec == err::network_unreachable || ec == err::timed_out || ec == err::host_unreachable ||
         ec == boost::system::errc::protocol_error || ec == boost::system::errc::operation_not_permitted ||
         ec == boost::system::errc::too_many_files_open_in_system;
}

void write_bad_request(tcp::socket& socket) {
  static constexpr char reply[] = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  boost::system::error_code ec;
  asio::write(socket, asio::buffer(reply, sizeof reply - 1), ec);
}

// Serves one connection until it closes: read a head, maybe the body, queue, wait, write.
void serve_connection(const std::shared_ptr<HttpServer::Impl>& server, tcp::socket socket) {
  boost::system::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  boost::beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::empty_body> head_parser;
    // The head parser must not reject large declared bodies: the router answers those itself.
    head_parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    head_parser.header_limit(64 * 1024);
    http::read_header(socket, buffer, head_parser, ec);
    if (ec) {
      if (ec != http::error::end_of_stream && ec != asio::error::eof && ec != asio::error::connection_reset &&
          ec.category() != boost::system::system_category())
        write_bad_request(socket);
      return;
    }
    const auto& head = head_parser.get();

    AgentRequest request;
    request.method = std::string(head.method_string());
    request.target = std::string(head.target());
    for (const auto& field : head) request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    if (const auto length = head_parser.content_length()) request.content_length = *length;
    request.chunked = head_parser.chunked();
    request.local_port = server->port;
    const bool has_body = request.chunked || request.content_length.value_or(0) > 0;
    bool keep_alive = head_parser.keep_alive();

    bool body_consumed = !has_body;
    if (has_body && server->options.wants_body && server->options.wants_body(request) &&
        request.content_length.value_or(0) <= server->options.max_body_bytes) {
      if (const auto expect = head.find(http::field::expect);
          expect != head.end() && boost::beast::iequals(expect->value(), "100-continue")) {
        static constexpr char interim[] = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::write(socket, asio::buffer(interim, sizeof interim - 1), ec);
      }
      http::request_parser<http::string_body> body_parser(std::move(head_parser));
      body_parser.body_limit(server->options.max_body_bytes);
      if (!ec) http::read(socket, buffer, body_parser, ec);
      if (ec == http::error::body_limit) {
        request.body = std::unexpected(std::string("Body too large"));
      } else if (ec) {
        request.body = std::unexpected(describe(ec));
      } else {
        request.body = std::move(body_parser.get().body());
        body_consumed = true;
      }
    }
    // A body left unread would be parsed as the next request: close after replying.
    if (!body_consumed) keep_alive = false;

    // The request holds the only reference to the promise: a request dropped unanswered breaks it,
    // and the wait below ends.
    auto promise = std::make_shared<std::promise<AgentResponse>>();
    auto reply = promise->get_future();
    request.respond = [promise = std::move(promise)](AgentResponse response) { promise->set_value(std::move(response)); };
    const unsigned version = head.version();
    const bool head_request = head.method() == http::verb::head;
    server->push(std::move(request));

    AgentResponse answer;
    try {
      answer = reply.get();
    } catch (const std::future_error&) {
      return;  // the request was dropped without a reply: nothing sensible can be sent
    }
    http::response<http::string_body> res;
    res.version(version);
    res.result(answer.status);
    for (auto& h : answer.headers) res.insert(h.name, h.value);
    res.insert(http::field::date, http_date());
    res.insert(http::field::server, "zelk-label-agent");
    const bool no_body_status = answer.status == 204 || answer.status == 304 || answer.status < 200;
    if (!no_body_status) res.insert(http::field::content_length, std::to_string(answer.body.size()));
    res.body() = std::move(answer.body);
    res.keep_alive(keep_alive);
    http::response_serializer<http::string_body> serializer(res);
    // A reply to HEAD carries the headers of the full reply and no body.
    if (head_request)
      http::write_header(socket, serializer, ec);
    else
      http::write(socket, serializer, ec);
    if (ec || !keep_alive) {
      socket.shutdown(tcp::socket::shutdown_send, ec);
      return;
    }
  }
}

void accept_loop(std::shared_ptr<HttpServer::Impl> server) {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket(server->io);
    server->acceptor.accept(socket, ec);
    if (!ec) {
      // Without a thread the connection is closed (the socket goes with the work) and the listener
      // carries on.
      (void)start_detached_thread([server, s = std::move(socket)]() mutable { serve_connection(server, std::move(s)); });
      continue;
    }
    if (is_passing_accept_error(ec)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    server->acceptor.close(ec);
    server->end();
    return;
  }
}

}  // namespace

HttpServer::HttpServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpServer::~HttpServer() { impl_->close(); }

std::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::bind(const std::string& host, std::uint16_t port,
                                                                         HttpServerOptions options) {
  auto impl = std::make_shared<Impl>();
  impl->options = std::move(options);
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (ec) return std::unexpected(describe(ec));
  const tcp::endpoint endpoint(address, port);
  auto& acceptor = impl->acceptor;
  acceptor.open(endpoint.protocol(), ec);
#ifdef _WIN32
  // Without this, a second copy could bind the same port and take connections from the first.
  if (!ec) acceptor.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true), ec);
#else
  // On Linux this only allows rebinding over TIME_WAIT connections; a second listener still fails.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) impl->port = acceptor.local_endpoint(ec).port();
  if (ec) return std::unexpected(describe(ec));
  if (auto started = start_detached_thread([impl] { accept_loop(impl); }); !started)
    return std::unexpected(started.error());
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

std::optional<AgentRequest> HttpServer::next_request() {
  std::unique_lock guard(impl_->lock);
  impl_->ready.wait(guard, [&] { return !impl_->queue.empty() || impl_->ended; });
  if (impl_->queue.empty()) {
    // The end: connections still open (keep-alive) get a close for their next request.
    impl_->closed = true;
    return std::nullopt;
  }
  AgentRequest request = std::move(impl_->queue.front());
  impl_->queue.pop_front();
  return request;
}

}  // namespace zelk
