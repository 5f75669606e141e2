/*
 * Exercises the sending of receipt bytes to a network printer, from the target checks to the TCP
 * exchange. The rule tests call the checks directly and open no socket. The transport tests work
 * on a free loopback port, usually with a thread that plays the printer while the test thread
 * calls send_to_lan_printer; the thread is joined before its plain variables are read. Together
 * they pin down when a send counts as done, namely when the peer has taken the bytes, and that
 * failures come back as text naming the stage, the address and the cause.
 */
#include "desktop/receipt/lan_printer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "loopback_listener.h"
#include "test_support.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#endif

namespace zelk {
namespace {

// The texts are spelled out here and compared in full, so a change of wording in the checks fails
// these tests.
constexpr const char* MISSING = "Printer IP missing";
constexpr const char* BAD_PORT = "Printer port invalid";
constexpr const char* NO_BYTES = "No slip bytes";
constexpr const char* NOT_IPV4 = "Printer IP must be IPv4 (e.g. 192.168.0.3)";
constexpr const char* NOT_LAN = "Printer IP must be on the shop LAN (10/172/192.168)";

#ifdef _WIN32
using test_socket = SOCKET;
#else
using test_socket = int;
#endif

// An empty error selects the accepting branch of the test. Rejected rows stop after error, and the
// default initializers fill the last two members.
struct RuleCase {
  std::string host;
  std::uint16_t port;
  std::string data;
  std::string error;             // empty: the checks pass
  Ipv4Address address{};         // when they pass: where the connection goes
  std::string addr_text{};       // and how the messages name it
};

TEST(LanPrinterRules, ChecksRunInOrderWithTheirTexts) {
  const std::vector<RuleCase> cases = {
      // Order: host, port, bytes, format, range.
      {"", 0, "", MISSING},
      {"  \t\n ", 9100, "x", MISSING},
      {"\xC2\xA0\xE3\x80\x80", 9100, "x", MISSING},  // U+00A0, U+3000
      {"192.168.0.3", 0, "", BAD_PORT},
      {"printer.local", 0, "x", BAD_PORT},
      {"192.168.0.3", 9100, "", NO_BYTES},
      {"anything at all", 1, "", NO_BYTES},
      {"8.8.8.8", 9100, "", NO_BYTES},
      // Format rule.
      {"printer.local", 9100, "x", NOT_IPV4},
      {"192.168.0", 9100, "x", NOT_IPV4},
      {"192.168.0.3.1", 9100, "x", NOT_IPV4},
      {"192.168.0.256", 9100, "x", NOT_IPV4},
      {"+255.1.1.1", 9100, "x", NOT_IPV4},
      {"192.168.01234.3", 9100, "x", NOT_IPV4},
      {"0172.016.0.1", 9100, "x", NOT_IPV4},
      {"192..0.3", 9100, "x", NOT_IPV4},
      {".192.168.0", 9100, "x", NOT_IPV4},
      {"192.168.0.3.", 9100, "x", NOT_IPV4},
      {"+.168.0.3", 9100, "x", NOT_IPV4},
      {"++1.168.0.3", 9100, "x", NOT_IPV4},
      {"1+1.168.0.3", 9100, "x", NOT_IPV4},
      {"192.-1.0.3", 9100, "x", NOT_IPV4},
      {"-0.168.0.3", 9100, "x", NOT_IPV4},
      {"192.168.0.3a", 9100, "x", NOT_IPV4},
      {"192.168. 0.3", 9100, "x", NOT_IPV4},
      {"192.168.0.3:9100", 9100, "x", NOT_IPV4},
      {"0x0a.0.0.1", 9100, "x", NOT_IPV4},
      {"\xEF\xBC\x91" "0.0.0.1", 9100, "x", NOT_IPV4},  // full-width digit one
      {"3232235523", 9100, "x", NOT_IPV4},
      {"::1", 9100, "x", NOT_IPV4},
      // Range rule.
      {"172.15.0.1", 9100, "x", NOT_LAN},
      {"172.32.0.1", 9100, "x", NOT_LAN},
      {"192.169.0.1", 9100, "x", NOT_LAN},
      {"191.168.0.1", 9100, "x", NOT_LAN},
      {"8.8.8.8", 9100, "x", NOT_LAN},
      {"11.0.0.1", 9100, "x", NOT_LAN},
      {"0.0.0.0", 9100, "x", NOT_LAN},
      {"169.254.0.1", 9100, "x", NOT_LAN},
      {"255.255.255.255", 9100, "x", NOT_LAN},
      {"+12.0.0.1", 9100, "x", NOT_LAN},
      // Accepted; messages use the trimmed text, the connection the decimal values.
      {"  192.168.0.3  ", 9100, "x", "", {192, 168, 0, 3}, "192.168.0.3:9100"},
      {"\t10.1.2.3\r\n", 1, "x", "", {10, 1, 2, 3}, "10.1.2.3:1"},
      {"172.16.0.1", 65535, "x", "", {172, 16, 0, 1}, "172.16.0.1:65535"},
      {"172.31.255.255", 9100, "x", "", {172, 31, 255, 255}, "172.31.255.255:9100"},
      {"10.0.0.255", 9100, "x", "", {10, 0, 0, 255}, "10.0.0.255:9100"},
      {"10.0.0.0", 9100, "x", "", {10, 0, 0, 0}, "10.0.0.0:9100"},
      {"127.0.0.1", 9100, "x", "", {127, 0, 0, 1}, "127.0.0.1:9100"},
      {"+10.0.0.1", 9100, "x", "", {10, 0, 0, 1}, "+10.0.0.1:9100"},
      {"192.168.007.+12", 9100, "x", "", {192, 168, 7, 12}, "192.168.007.+12:9100"},
      {"010.0.0.1", 9100, "x", "", {10, 0, 0, 1}, "010.0.0.1:9100"},
      {"127.0.0.010", 9100, "x", "", {127, 0, 0, 10}, "127.0.0.010:9100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("host '" + c.host + "' port " + std::to_string(c.port) + " bytes " + std::to_string(c.data.size()));
    const auto target = check_lan_printer_target(c.host, c.port, c.data);
    if (c.error.empty()) {
      // The checks below read through target, so a rejected row has to end the test here.
      ASSERT_TRUE(target) << target.error();
      EXPECT_EQ(target->address, c.address);
      EXPECT_EQ(target->addr_text, c.addr_text);
    } else {
      ASSERT_FALSE(target);
      EXPECT_EQ(target.error(), c.error);
    }
  }
}

TEST(LanPrinterRules, RangeRuleLooksAtTheFirstTwoPartsOnly) {
  for (const int c : {0, 1, 254, 255}) {
    for (const int d : {0, 1, 254, 255}) {
      // Braced initialization refuses to narrow an int to a byte, hence the explicit cast.
      const auto u = [](int v) { return static_cast<std::uint8_t>(v); };
      EXPECT_TRUE(is_shop_lan_ipv4({10, u(c), u(c), u(d)}));
      EXPECT_TRUE(is_shop_lan_ipv4({127, u(d), u(c), u(d)}));
      EXPECT_TRUE(is_shop_lan_ipv4({172, 16, u(c), u(d)}));
      EXPECT_TRUE(is_shop_lan_ipv4({172, 31, u(c), u(d)}));
      EXPECT_TRUE(is_shop_lan_ipv4({192, 168, u(c), u(d)}));
      EXPECT_FALSE(is_shop_lan_ipv4({172, 15, u(c), u(d)}));
      EXPECT_FALSE(is_shop_lan_ipv4({172, 32, u(c), u(d)}));
      EXPECT_FALSE(is_shop_lan_ipv4({192, 167, u(c), u(d)}));
      // With c at 0 the address starts with 9.168, otherwise with 128.168: just outside the
      // accepted 10 and 127, and a second part of 168 must not help.
      EXPECT_FALSE(is_shop_lan_ipv4({u(c) == 0 ? u(9) : u(128), 168, u(c), u(d)}));
    }
  }
}

TEST(LanPrinterRules, EveryPartValueFrom0To255Parses) {
  for (int v = 0; v <= 255; ++v) {
    const auto u8 = static_cast<std::uint8_t>(v);
    const std::string plain = std::to_string(v);
    // The parentheses around the expected address keep the macro from splitting its braces at the
    // commas.
    EXPECT_EQ(parse_printer_ipv4(plain + "." + plain + "." + plain + "." + plain), (Ipv4Address{u8, u8, u8, u8}));
    // The sign uses up one of the three characters: +99 parses, while +100 is refused although 100
    // is in range.
    if (plain.size() < 3) EXPECT_EQ(parse_printer_ipv4("+" + plain + ".0.0.0"), (Ipv4Address{u8, 0, 0, 0}));
    else EXPECT_FALSE(parse_printer_ipv4("+" + plain + ".0.0.0"));
  }
  EXPECT_FALSE(parse_printer_ipv4("256.0.0.0"));
  EXPECT_FALSE(parse_printer_ipv4("999.0.0.0"));
}

std::string receipt_bytes(std::size_t size) {
  // The fixed seed gives the same bytes on every run, and each call starts over, so a shorter
  // receipt is a prefix of a longer one.
  std::mt19937 random(20240611);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; i += 4) {
    const auto word = random();
    // Each 32-bit word yields four bytes, lowest first. The second condition cuts the last word
    // short: for size 6 the second word gives only two bytes.
    for (std::size_t k = 0; k < 4 && i + k < size; ++k) bytes[i + k] = static_cast<char>((word >> (8 * k)) & 0xFF);
  }
  return bytes;
}

// Accepts one connection on another thread and keeps everything it reads.
struct ReceivingPrinter {
  // The thread starts inside the constructor and writes through this and listener, so the listener
  // must outlive it. Call finish exactly once: destroying a thread that was not joined ends the
  // process.
  explicit ReceivingPrinter(LoopbackListener& listener, std::size_t chunk = 65536)
      : thread([this, &listener, chunk] {
          const auto connection = listener.accept_one();
          if (connection == -1) return;
          accepted = true;
          received = read_all(connection, chunk);
          close_socket(connection);
        }) {}
  std::string finish() {
    // Joining first makes the thread's writes to received visible here and guarantees that they
    // are over.
    thread.join();
    return received;
  }
  bool accepted = false;
  std::string received;
  // Must stay the last member. Members are initialized in declaration order, and the thread writes
  // accepted and received, which have to exist before it starts.
  std::thread thread;
};

TEST(LanPrinterTransport, DeliversBytesExactlyToAPrinterOnLoopback) {
  const std::uint16_t port = free_loopback_port();
  LoopbackListener listener("127.0.0.1", port);
  ASSERT_TRUE(listener.listening());
  // The first receipt contains a zero byte, so its length of 12 is given; without it the string
  // would end after V, at 10 bytes.
  const std::string receipts[] = {std::string("\x1b@hello\n\x1dV\0\xff", 12), std::string(1, '\0'), receipt_bytes(4096)};
  for (const std::string& data : receipts) {
    ReceivingPrinter printer(listener);
    const auto sent = send_to_lan_printer(" 127.0.0.1\t", port, data);
    EXPECT_TRUE(sent) << sent.error();
    EXPECT_EQ(printer.finish(), data);
  }
}

TEST(LanPrinterTransport, DeliversAMegabyteToASlowReader) {
  const std::uint16_t port = free_loopback_port();
  // A small receive buffer and small reads: the sender is held back again and again.
  LoopbackListener listener("127.0.0.1", port, 16, 4096);
  ASSERT_TRUE(listener.listening());
  const std::string data = receipt_bytes(1024 * 1024);
  ReceivingPrinter printer(listener, 61);
  const auto sent = send_to_lan_printer("127.0.0.1", port, data);
  EXPECT_TRUE(sent) << sent.error();
  const std::string received = printer.finish();
  EXPECT_EQ(received.size(), data.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print a megabyte of binary data; the
  // size check above gives the readable hint.
  EXPECT_TRUE(received == data);
}

// Receipt printers talk back: status bytes as soon as a connection is accepted, and more while
// they print. This one does that, reads at a printer's pace through a small buffer, and closes
// when it reads the end of the receipt.
TEST(LanPrinterTransport, ATalkingSlowPrinterTakesEveryByteBeforeTheSendCounts) {
  const std::uint16_t port = free_loopback_port();
  LoopbackListener listener("127.0.0.1", port, 16, 4096);
  ASSERT_TRUE(listener.listening());
  const std::string data = receipt_bytes(300000);
  // Atomic because the test thread reads it while the printer thread may still be running.
  // received itself may only be read after the join.
  std::atomic<std::size_t> received_count{0};
  std::string received;
  std::thread printer([&] {
    const auto connection = listener.accept_one();
    if (connection == -1) return;
    const auto s = static_cast<test_socket>(connection);
    ::send(s, "\x14\x00\x00\x0f", 4, 0);
    char chunk[512];
    // With at most 512 bytes a read, 300000 bytes need at least 586 reads. Each is followed by a
    // pause of 200 microseconds or more, so the printer lags at least a tenth of a second behind a
    // sender that only fills buffers.
    for (int reads = 0;; ++reads) {
      const auto n = ::recv(s, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      received.append(chunk, static_cast<std::size_t>(n));
      received_count = received.size();
      // Sends status again on reads 0, 64, 128 and so on. Bytes the sender leaves unread can turn
      // its close into a reset, which may cost the printer the end of the receipt.
      if (reads % 64 == 0) ::send(s, "\x14\x00\x00\x0f", 4, 0);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    close_socket(connection);
  });
  const auto sent = send_to_lan_printer("127.0.0.1", port, data);
  // Has to be taken before the join. Afterwards the printer would have caught up, and an early
  // return of the send would go unnoticed.
  const std::size_t count_at_return = received_count;
  printer.join();
  EXPECT_TRUE(sent) << sent.error();
  EXPECT_EQ(count_at_return, data.size()) << "the send counted before the printer had every byte";
  EXPECT_TRUE(received == data);
}

// A printer that reads everything but never closes its side: the wait for its close is bounded,
// and the send counts because every byte was taken.
TEST(LanPrinterTransport, APrinterThatNeverClosesEndsTheWaitWithSuccess) {
  const std::uint16_t port = free_loopback_port();
  LoopbackListener listener("127.0.0.1", port);
  ASSERT_TRUE(listener.listening());
  const std::string data = receipt_bytes(100000);
  // Declared outside the thread so that the socket stays open after the thread ends; it is closed
  // only once the send has returned.
  std::intptr_t connection = -1;
  std::string received;
  std::thread printer([&] {
    connection = listener.accept_one();
    if (connection != -1) received = read_all(connection);  // ends at the sender's half-close
  });
  const auto start = std::chrono::steady_clock::now();
  const auto sent = send_to_lan_printer("127.0.0.1", port, data);
  const auto waited = std::chrono::steady_clock::now() - start;
  printer.join();
  if (connection != -1) close_socket(connection);
  EXPECT_TRUE(sent) << sent.error();
  EXPECT_TRUE(received == data);
  // The wait is the bounded one, not forever (a test that hangs is stopped by CTest's time limit).
  EXPECT_LT(waited, std::chrono::milliseconds(3 * LAN_SEND_TIMEOUT_MS));
}

// A printer that resets the connection after reading part of the receipt: its system may have
// acknowledged the rest, but the printer never read it, so the send must fail.
TEST(LanPrinterTransport, APrinterResettingPartWayGivesAWriteError) {
  const std::uint16_t port = free_loopback_port();
  LoopbackListener listener("127.0.0.1", port);
  ASSERT_TRUE(listener.listening());
  const std::string data = receipt_bytes(20000);
  std::string first_bytes;
  std::thread printer([&] {
    const auto connection = listener.accept_one();
    if (connection == -1) return;
    // Reads 1000 of the 20000 bytes, which leaves 19000 that the printer never takes before it
    // resets.
    first_bytes = read_exactly(connection, 1000);
    // SO_LINGER with a zero time: the close sends a reset.
    const linger abort_on_close{1, 0};
    ::setsockopt(static_cast<test_socket>(connection), SOL_SOCKET, SO_LINGER,
                 reinterpret_cast<const char*>(&abort_on_close), sizeof abort_on_close);
    close_socket(connection);
  });
  const auto sent = send_to_lan_printer("127.0.0.1", port, data);
  // Join before the first ASSERT: a failing one returns from the test, and destroying a thread
  // still joinable would end the process.
  printer.join();
  EXPECT_EQ(first_bytes, data.substr(0, 1000));
  ASSERT_FALSE(sent) << "a receipt cut short was reported as printed";
  const std::string prefix = "Write 127.0.0.1:" + std::to_string(port) + ": ";
  ASSERT_TRUE(sent.error().starts_with(prefix)) << sent.error();
  // Depending on when the reset arrives, the system may name a different cause, so only the form
  // of the text is checked.
  EXPECT_THAT(sent.error().substr(prefix.size()), IsSystemErrorText());
}

TEST(LanPrinterTransport, LeadingZerosConnectToTheDecimalAddress) {
  const std::uint16_t port = free_loopback_port();
  LoopbackListener decimal("127.0.0.10", port);
  LoopbackListener octal("127.0.0.8", port);
  ASSERT_TRUE(decimal.listening() && octal.listening());
  ReceivingPrinter printer(decimal);
  const auto sent = send_to_lan_printer("127.0.0.010", port, "x");
  EXPECT_TRUE(sent) << sent.error();
  EXPECT_EQ(printer.finish(), "x");
  EXPECT_FALSE(octal.has_pending_connection());
}

TEST(LanPrinterTransport, ClosedPortGivesConnectionRefused) {
  // Nothing listens on this port, so the system refuses the connection at once instead of letting
  // it time out.
  const std::uint16_t port = free_loopback_port();
  const auto sent = send_to_lan_printer("  127.0.0.1 ", port, "x");
  ASSERT_FALSE(sent);
  const std::string prefix = "Connect 127.0.0.1:" + std::to_string(port) + ": ";
  ASSERT_TRUE(sent.error().starts_with(prefix)) << sent.error();
  const std::string cause = sent.error().substr(prefix.size());
  EXPECT_THAT(cause, IsSystemErrorText());
#ifdef _WIN32
  // Windows words its messages in the system's language, so only the error number is compared
  // here.
  EXPECT_TRUE(cause.ends_with(" (os error 10061)")) << cause;
#else
  EXPECT_EQ(cause, "Connection refused (os error 111)");
#endif
}


// Starts a non-blocking connect to 127.0.0.1:port; true when it completed within the wait.
bool connect_completes(test_socket s, std::uint16_t port, int wait_ms) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
#ifdef _WIN32
  u_long on = 1;
  // In non-blocking mode connect returns at once, so its result is ignored and the poll below sets
  // the time limit.
  ioctlsocket(s, FIONBIO, &on);
  ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
  WSAPOLLFD p{s, POLLWRNORM, 0};
  return ::WSAPoll(&p, 1, wait_ms) > 0;
#else
  ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK);
  ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
  pollfd p{s, POLLOUT, 0};
  // Poll reports the socket as writable once the handshake is over; zero means the wait ran out,
  // which the caller takes as a full backlog.
  return ::poll(&p, 1, wait_ms) > 0;
#endif
}

TEST(LanPrinterTransport, ConnectGivesUpAfterFourSecondsWhenNoOneAnswers) {
  // A listener that never accepts, its backlog filled: the system answers no further connection
  // attempt, as with a printer that is switched off.
  const std::uint16_t port = free_loopback_port();
  LoopbackListener listener("127.0.0.1", port, 0);
  ASSERT_TRUE(listener.listening());
  // The sockets stay open until the send has returned, because closing one could free a place in
  // the backlog.
  std::vector<test_socket> fillers;
  bool full = false;
  // How many connections a backlog of 0 still admits depends on the system, so sockets are added
  // until one gets no answer, with 16 as the limit.
  while (!full && fillers.size() < 16) {
    fillers.push_back(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    // A loopback handshake is answered at once unless the backlog is full; the second is a
    // generous bound, not a measurement.
    full = !connect_completes(fillers.back(), port, 1000);
  }
  ASSERT_TRUE(full) << "the listener's backlog never filled";

  const auto start = std::chrono::steady_clock::now();
  const auto sent = send_to_lan_printer("127.0.0.1", port, "x");
  const auto waited = std::chrono::steady_clock::now() - start;
  for (const auto s : fillers) close_socket(static_cast<std::intptr_t>(s));
  ASSERT_FALSE(sent);
  // The time limit here is the sender's own, so the text carries no system error number, unlike a
  // refused connection.
  EXPECT_EQ(sent.error(), "Connect 127.0.0.1:" + std::to_string(port) + ": connection timed out");
  EXPECT_GE(waited, std::chrono::milliseconds(LAN_CONNECT_TIMEOUT_MS));
}

TEST(LanPrinterTransport, SendGivesUpWhenThePrinterStopsReading) {
  const std::uint16_t port = free_loopback_port();
  LoopbackListener listener("127.0.0.1", port, 16, 4096);
  ASSERT_TRUE(listener.listening());
  // Far more than the system buffers on both ends of a loopback connection hold.
  const std::string data = receipt_bytes(16 * 1024 * 1024);
  // Reading this much first proves that the connection worked, so the failure has to come from the
  // write stage.
  constexpr std::size_t READ_BEFORE_STALL = 100000;
  std::intptr_t connection = -1;
  std::string first_bytes;
  std::thread printer([&] {
    connection = listener.accept_one();
    // The thread ends here but leaves the socket open. With neither a close nor a reset to notice,
    // the sender can only detect that its bytes no longer move.
    if (connection != -1) first_bytes = read_exactly(connection, READ_BEFORE_STALL);
  });
  const auto start = std::chrono::steady_clock::now();
  const auto sent = send_to_lan_printer("127.0.0.1", port, data);
  const auto waited = std::chrono::steady_clock::now() - start;
  printer.join();
  if (connection != -1) close_socket(connection);

  EXPECT_EQ(first_bytes, data.substr(0, READ_BEFORE_STALL));
  ASSERT_FALSE(sent);
  const std::string prefix = "Write 127.0.0.1:" + std::to_string(port) + ": ";
  ASSERT_TRUE(sent.error().starts_with(prefix)) << sent.error();
  const std::string cause = sent.error().substr(prefix.size());
#ifdef _WIN32
  EXPECT_TRUE(cause.ends_with(" (os error 10060)")) << cause;
#else
  EXPECT_EQ(cause, "Connection timed out (os error 110)");
#endif
  // Only a lower bound: the sender must allow the stalled printer the full timeout before it gives
  // up.
  EXPECT_GE(waited, std::chrono::milliseconds(LAN_SEND_TIMEOUT_MS));
}

}  // namespace
}  // namespace zelk
