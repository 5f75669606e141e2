#include "label_agent/server/http_server.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <limits>
#include <list>
#include <optional>
#include <thread>
#include <vector>

#include "label_agent/server/reply_head.h"
#include "label_agent/server/request_log.h"
#include "label_agent/server/server_socket.h"
#include "support/log.h"
#include "support/system_error.h"

namespace zelk {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// The largest request head read; a longer one gets 400.
constexpr std::uint32_t MAX_HEAD_BYTES = 64 * 1024;
// Bytes asked of the socket per read: a head fits in one; a body or a drain reads in larger steps.
constexpr std::size_t HEAD_READ_BYTES = 4096;
constexpr std::size_t BODY_READ_BYTES = 64 * 1024;
// How long the listener rests after an accept error that passes with time (out of descriptors,
// for instance) before it tries again.
constexpr std::chrono::milliseconds ACCEPT_PAUSE{50};

// The description of a failed socket or parse operation.
std::string describe(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return system_error_text(ec.value());
  return ec.message();
}

// Accept errors that say this process (or the system) has no descriptor left: closing a
// connection makes room at once.
bool is_out_of_descriptors(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system;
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

// How often deadlines are checked: a fraction of the shortest limit, so that a connection is
// closed at most a fifth of its limit late.
Clock::duration sweep_period(const ServerLimits& limits) {
  const auto shortest = std::min({limits.head_time, limits.body_time, limits.idle_time, limits.write_time,
                                  limits.drain_time});
  return std::clamp<std::chrono::milliseconds>(shortest / 5, std::chrono::milliseconds(5),
                                               std::chrono::milliseconds(500));
}

struct Connection;

}  // namespace

struct HttpServer::Impl {
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer sweep{io};
  asio::steady_timer accept_pause{io};
  // When the sweep was due: a sweep that runs late shows that the loop was held that long.
  Clock::time_point sweep_due;
  // The thread that runs the loop: replies may come from others, and are carried over to it.
  std::thread::id loop_thread;
  tcp protocol = tcp::v4();  // the acceptor's
  std::uint16_t port = 0;    // the port the acceptor listens on
  HttpServerOptions options;
  const std::function<void(AgentRequest&)>* handler = nullptr;
  // Every open connection, the one that made progress longest ago first.
  std::list<std::shared_ptr<Connection>> connections;
  bool ended = false;
  std::time_t date_second = -1;
  std::string date_text;

  void accept_next();
  void add_connection(tcp::socket socket);
  // Closes the connection that made progress longest ago, leaving alone those whose request is
  // being handled; false when there is none to close.
  bool evict_longest_idle();
  void sweep_deadlines();
  void end();
  const std::string& http_date();
};

namespace {

enum class Phase {
  head,      // reading a request head
  idle,      // between requests on a kept-alive connection, nothing received yet
  body,      // reading the body of a request that will be handled
  handling,  // the request is with the handler
  writing,   // writing the reply
  draining,  // the reply is out; reading and dropping what the client still sends, then closing
};

// A handler's reply on its way back to its connection. The reply may come from any thread (a
// worker's); it is written on the loop's thread, and the connection is let go there too, so that
// only the loop ever touches a connection.
class LoopReply {
 public:
  explicit LoopReply(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
  LoopReply(const LoopReply&) = delete;
  LoopReply& operator=(const LoopReply&) = delete;
  ~LoopReply();
  void send(AgentResponse response);

 private:
  std::shared_ptr<Connection> connection_;
};

struct Connection : std::enable_shared_from_this<Connection> {
  Connection(HttpServer::Impl& server, tcp::socket socket) : server(server), socket(std::move(socket)) {}

  HttpServer::Impl& server;
  tcp::socket socket;
  std::list<std::shared_ptr<Connection>>::iterator place;
  bool open = true;
  Phase phase = Phase::head;
  Clock::time_point deadline;
  boost::beast::flat_buffer buffer;
  std::optional<http::request_parser<http::empty_body>> head;
  std::optional<http::request_parser<http::string_body>> body;
  AgentRequest request;
  unsigned version = 11;
  bool head_request = false;
  bool keep_alive = true;
  bool body_unread = false;  // the client sent (or is sending) bytes that were not read
  // The reply being written: its head (a buffer kept from one reply to the next) and the handler's
  // body (let go once written: a preview's can be large).
  std::string reply_head;
  std::string reply_body;
  std::uint64_t drained = 0;
  RequestLogEntry logged;  // the request being served, for its log line

  void enter(Phase next, std::chrono::milliseconds limit) {
    phase = next;
    deadline = Clock::now() + limit;
  }

  // Moves the connection to the end of the list: it is the most recently active one.
  void touch() { server.connections.splice(server.connections.end(), server.connections, place); }

  void close() {
    if (!open) return;
    open = false;
    boost::system::error_code ignored;
    socket.close(ignored);
    server.connections.erase(place);  // may drop the last reference but one: `this` lives on in the caller's handler
  }

  void start() {
    enter(Phase::head, server.options.limits.head_time);
    read();
  }

  void read() {
    const std::size_t size = phase == Phase::head || phase == Phase::idle ? HEAD_READ_BYTES : BODY_READ_BYTES;
    socket.async_read_some(buffer.prepare(size), [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
      self->on_read(ec, n);
    });
  }

  void on_read(boost::system::error_code ec, std::size_t n) {
    if (!open) return;
    buffer.commit(n);
    if (n > 0) {
      touch();
      // The head limit runs from the first byte of a request that follows an idle spell.
      if (phase == Phase::idle) enter(Phase::head, server.options.limits.head_time);
    }
    if (phase == Phase::draining) {
      drained += buffer.size();
      buffer.consume(buffer.size());
      if (ec || drained > server.options.limits.drain_bytes)
        close();
      else
        read();
      return;
    }
    if (ec == asio::error::eof) {
      end_of_input();
    } else if (ec) {
      close();  // reset or broken: nothing can be delivered
    } else if (phase == Phase::body) {
      parse_body();
    } else {
      parse_head();
    }
  }

  // The client closed its sending side.
  void end_of_input() {
    if (phase == Phase::body) {
      boost::system::error_code ec;
      body->put_eof(ec);
      if (!ec) ec = http::error::partial_message;
      // The client can still read a reply: it gets the reason the body could not be read.
      hand_over_body(std::unexpected(describe(ec)));
    } else if (head && head->got_some()) {
      bad_request();
    } else {
      close();
    }
  }

  void parse_head() {
    if (!head) {
      head.emplace();
      // The head parser must not reject large declared bodies: the router answers those itself.
      head->body_limit(std::numeric_limits<std::uint64_t>::max());
      head->header_limit(MAX_HEAD_BYTES);
    }
    if (buffer.size() == 0) return read();
    boost::system::error_code ec;
    buffer.consume(head->put(buffer.data(), ec));
    if (ec == http::error::need_more) return read();
    if (ec) return bad_request();
    on_head();
  }

  void on_head() {
    const auto& h = head->get();
    request = AgentRequest{};
    request.method = std::string(h.method_string());
    request.target = std::string(h.target());
    for (const auto& field : h) request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    if (const auto length = head->content_length()) request.content_length = *length;
    request.chunked = head->chunked();
    request.local_port = server.port;
    const auto origin = h.find(http::field::origin);
    logged = request_log_entry(request.method, request.target,
                               origin != h.end() ? std::string_view(origin->value().data(), origin->value().size()) : "");
    version = h.version();
    head_request = h.method() == http::verb::head;
    keep_alive = head->keep_alive();
    body_unread = false;
    const bool has_body = request.chunked || request.content_length.value_or(0) > 0;
    const auto& options = server.options;
    if (!has_body || !options.wants_body || !options.wants_body(request) ||
        request.content_length.value_or(0) > options.max_body_bytes) {
      // A body left unread would be parsed as the next request: close after replying.
      if (has_body) keep_alive = false;
      body_unread = has_body;
      head.reset();
      return hand_over();
    }
    const auto expect = h.find(http::field::expect);
    const bool wants_continue = expect != h.end() && boost::beast::iequals(expect->value(), "100-continue");
    body.emplace(std::move(*head));
    head.reset();
    body->body_limit(options.max_body_bytes);
    body->eager(true);
    enter(Phase::body, options.limits.body_time);
    if (!wants_continue) return parse_body();
    static constexpr char interim[] = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(socket, asio::buffer(interim, sizeof interim - 1),
                      [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                        if (!self->open) return;
                        if (ec) return self->close();
                        self->parse_body();
                      });
  }

  void parse_body() {
    while (!body->is_done()) {
      if (buffer.size() == 0) return read();
      boost::system::error_code ec;
      buffer.consume(body->put(buffer.data(), ec));
      if (ec == http::error::need_more) return read();
      if (ec == http::error::body_limit) return hand_over_body(std::unexpected(std::string("Body too large")));
      if (ec) return hand_over_body(std::unexpected(describe(ec)));
    }
    hand_over_body(std::move(body->get().body()));
  }

  void hand_over_body(std::expected<std::string, std::string> bytes) {
    if (!bytes) {
      // The rest of the body may still be on its way.
      keep_alive = false;
      body_unread = true;
    }
    if (bytes) logged.bytes_in = bytes->size();
    request.body = std::move(bytes);
    body.reset();
    hand_over();
  }

  // Gives the request to the handler; its reply is written once the handler (or the worker it
  // passed the request to) has sent it. The connection has no deadline meanwhile: the wait is
  // the agent's, not the client's, and the work it waits for is bounded where it runs.
  void hand_over() {
    phase = Phase::handling;
    deadline = Clock::time_point::max();
    request.respond = [reply = std::make_shared<LoopReply>(shared_from_this())](AgentResponse response) {
      reply->send(std::move(response));
    };
    // The request leaves the connection, so that its reply function (which holds the connection)
    // goes when the handler is done with it.
    AgentRequest handed = std::move(request);
    (*server.handler)(handed);
  }

  void write_reply(AgentResponse answer) {
    if (!open) return;
    const bool no_body_status = answer.status == 204 || answer.status == 304 || answer.status < 200;
    ReplyHeadFrame frame;
    frame.version = version;
    frame.keep_alive = keep_alive;
    frame.date = server.http_date();
    if (!no_body_status) frame.content_length = answer.body.size();
    write_reply_head(reply_head, answer.status, answer.headers, frame);
    log_info(request_log_line(logged, answer.status, head_request ? 0 : answer.body.size()));
    reply_body.swap(answer.body);
    enter(Phase::writing, server.options.limits.write_time);
    const std::array<asio::const_buffer, 2> out{asio::buffer(reply_head),
                                                // A reply to HEAD carries the headers of the full reply and no body.
                                                head_request ? asio::const_buffer() : asio::buffer(reply_body)};
    asio::async_write(socket, out,
                      [self = shared_from_this()](boost::system::error_code ec, std::size_t) { self->on_written(ec); });
  }

  void on_written(boost::system::error_code ec) {
    if (!open) return;
    std::string().swap(reply_body);
    if (ec) return close();
    touch();
    // A client that sent all it meant to (it asked for the close) can be closed on at once.
    if (!keep_alive) return body_unread || buffer.size() > 0 ? drain() : close();
    // A pipelined request may be in the buffer already.
    if (buffer.size() > 0) {
      enter(Phase::head, server.options.limits.head_time);
      return parse_head();
    }
    enter(Phase::idle, server.options.limits.idle_time);
    read();
  }

  void bad_request() {
    static constexpr char text[] = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    head.reset();
    log_warning("malformed request head from a client: replied 400");
    keep_alive = false;
    body_unread = true;  // the rest of what the client sends is not a request
    enter(Phase::writing, server.options.limits.write_time);
    asio::async_write(socket, asio::buffer(text, sizeof text - 1),
                      [self = shared_from_this()](boost::system::error_code ec, std::size_t) { self->on_written(ec); });
  }

  // Closing with unread bytes in the receive buffer would reset the connection and could destroy
  // the reply before the client reads it: say that nothing more comes, then read and drop what
  // the client still sends until it closes (or the drain limits are reached).
  void drain() {
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    drained = buffer.size();
    buffer.consume(buffer.size());
    enter(Phase::draining, server.options.limits.drain_time);
    read();
  }
};

LoopReply::~LoopReply() {
  HttpServer::Impl& server = connection_->server;
  if (std::this_thread::get_id() != server.loop_thread)
    asio::post(server.io, [connection = std::move(connection_)] {});
}

void LoopReply::send(AgentResponse response) {
  asio::dispatch(connection_->server.io, [connection = connection_, response = std::move(response)]() mutable {
    connection->write_reply(std::move(response));
  });
}

}  // namespace

void HttpServer::Impl::accept_next() {
  async_accept_uninherited(acceptor, protocol, [this](boost::system::error_code ec, tcp::socket socket) {
    if (ended) return;
    if (!ec) {
      add_connection(std::move(socket));
      return accept_next();
    }
    // Out of descriptors below the connection cap: the longest idle connection makes room, as it
    // would at the cap, so that a new client is still served.
    if (is_out_of_descriptors(ec) && evict_longest_idle()) return accept_next();
    if (is_passing_accept_error(ec)) {
      accept_pause.expires_after(ACCEPT_PAUSE);
      accept_pause.async_wait([this](boost::system::error_code wait_ec) {
        if (!wait_ec && !ended) accept_next();
      });
      return;
    }
    end();
  });
}

void HttpServer::Impl::add_connection(tcp::socket socket) {
  // Full: the connection that made progress longest ago makes room for the new one.
  if (connections.size() >= options.limits.max_connections) evict_longest_idle();
  auto connection = std::make_shared<Connection>(*this, std::move(socket));
  connection->place = connections.insert(connections.end(), connection);
  connection->start();
}

bool HttpServer::Impl::evict_longest_idle() {
  const auto idle = std::find_if(connections.begin(), connections.end(),
                                 [](const auto& connection) { return connection->phase != Phase::handling; });
  if (idle == connections.end()) return false;
  (*idle)->close();
  return true;
}

void HttpServer::Impl::sweep_deadlines() {
  const auto period = sweep_period(options.limits);
  sweep_due = Clock::now() + period;
  sweep.expires_at(sweep_due);
  sweep.async_wait([this, period](boost::system::error_code ec) {
    if (ec || ended) return;
    const auto now = Clock::now();
    // The loop was held (by a slow handler, or the machine): that time belongs to no connection,
    // so every deadline moves on by it rather than closing connections that could not be served.
    if (const auto held = now - sweep_due; held > period)
      for (const auto& connection : connections)
        if (connection->deadline != Clock::time_point::max()) connection->deadline += held;
    std::vector<std::shared_ptr<Connection>> late;
    for (const auto& connection : connections)
      if (connection->deadline < now) late.push_back(connection);
    // A connection closed by a limit gets no reply: a client that stalls is not reading either.
    for (const auto& connection : late) connection->close();
    sweep_deadlines();
  });
}

void HttpServer::Impl::end() {
  ended = true;
  boost::system::error_code ignored;
  acceptor.close(ignored);
  sweep.cancel();
  accept_pause.cancel();
  // Connections still open (keep-alive) are closed rather than left waiting for a reply.
  const std::vector<std::shared_ptr<Connection>> open(connections.begin(), connections.end());
  for (const auto& connection : open) connection->close();
}

const std::string& HttpServer::Impl::http_date() {
  const std::time_t now = std::time(nullptr);
  if (now != date_second) {
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &now);
#else
    gmtime_r(&now, &tm);
#endif
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    date_second = now;
    date_text = buf;
  }
  return date_text;
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpServer::~HttpServer() = default;

std::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::bind(const std::string& host, std::uint16_t port,
                                                                         HttpServerOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (ec) return std::unexpected(describe(ec));
  const tcp::endpoint endpoint(address, port);
  auto& acceptor = impl->acceptor;
  ec = open_uninherited_acceptor(acceptor, endpoint);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) impl->port = acceptor.local_endpoint(ec).port();
  impl->protocol = endpoint.protocol();
  if (ec) return std::unexpected(describe(ec));
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

void HttpServer::run(const std::function<void(AgentRequest&)>& handler) {
  impl_->handler = &handler;
  impl_->loop_thread = std::this_thread::get_id();
  impl_->accept_next();
  impl_->sweep_deadlines();
  impl_->io.run();
}

}  // namespace zelk
