// The real transport driven with addresses on and off the shop LAN. It runs in a network
// namespace of its own whose only interface is a loopback carrying those addresses, so nothing
// can leave the machine even if a rule were broken, and a connection that should not happen is
// seen by a listener.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop/receipt/lan_printer.h"
#include "loopback_listener.h"
#include "test_support.h"
#include "zelk_tool_run.h"

namespace zelk {
namespace {

constexpr const char* IN_NAMESPACE_VARIABLE = "ZELK_TEST_IN_OWN_NETNS";
constexpr std::uint16_t PRINTER_PORT = 9100;  // the namespace is the test's own: no other user
const std::vector<std::string> ADDRESSES = {"8.8.8.8", "8.0.0.1", "172.15.0.1", "172.32.0.1", "192.169.0.1",
                                            "10.0.0.1", "192.168.0.3", "172.16.0.1", "172.31.255.255"};

// The transport's error text, or a note that it sent.
std::string error_of(const std::expected<void, std::string>& sent) { return sent ? "(sent)" : sent.error(); }

// True when the only network interface is the loopback: the test then runs in its own namespace.
bool only_loopback_interface() {
  struct if_nameindex* interfaces = if_nameindex();
  if (interfaces == nullptr) return false;
  bool only_lo = interfaces[0].if_name != nullptr && std::string(interfaces[0].if_name) == "lo" &&
                 interfaces[1].if_name == nullptr;
  if_freenameindex(interfaces);
  return only_lo;
}

void check_inside_namespace() {
  ASSERT_TRUE(only_loopback_interface()) << "not in a network namespace of its own; nothing was sent";
  std::vector<std::unique_ptr<LoopbackListener>> listeners;
  for (const auto& address : ADDRESSES) {
    listeners.push_back(std::make_unique<LoopbackListener>(address, PRINTER_PORT));
    ASSERT_TRUE(listeners.back()->listening()) << address;
  }
  const auto listener_for = [&](const std::string& address) -> LoopbackListener& {
    for (std::size_t i = 0; i < ADDRESSES.size(); ++i)
      if (ADDRESSES[i] == address) return *listeners[i];
    throw std::logic_error("no listener for " + address);
  };
  const auto nothing_arrived = [&] {
    for (std::size_t i = 0; i < ADDRESSES.size(); ++i)
      EXPECT_FALSE(listeners[i]->has_pending_connection()) << "a connection reached " << ADDRESSES[i];
  };

  for (const std::string host : {"8.8.8.8", " 172.15.0.1", "172.32.0.1 ", "192.169.0.1"})
    EXPECT_EQ(error_of(send_to_lan_printer(host, PRINTER_PORT, "x")),
              "Printer IP must be on the shop LAN (10/172/192.168)");
  EXPECT_EQ(error_of(send_to_lan_printer("printer.local", PRINTER_PORT, "x")),
            "Printer IP must be IPv4 (e.g. 192.168.0.3)");
  const ToolRun tool = run_zelk_tool({"send", "8.8.8.8", std::to_string(PRINTER_PORT)}, "x");
  EXPECT_EQ(tool.status, 1);
  EXPECT_EQ(tool.error_output, "Printer IP must be on the shop LAN (10/172/192.168)\n");
  nothing_arrived();

  struct Delivery {
    std::string host, reached;
  } deliveries[] = {
      {"  192.168.0.3  ", "192.168.0.3"},
      {"010.0.0.1", "10.0.0.1"},  // decimal ten, not the octal reading (8.0.0.1)
      {"172.16.0.1", "172.16.0.1"},
      {"172.31.255.255", "172.31.255.255"},
  };
  for (const auto& d : deliveries) {
    std::string received;
    LoopbackListener& listener = listener_for(d.reached);
    std::thread printer([&] {
      const auto connection = listener.accept_one();
      if (connection == -1) return;
      received = read_all(connection);
      close_socket(connection);
    });
    const auto sent = send_to_lan_printer(d.host, PRINTER_PORT, "receipt for " + d.host);
    printer.join();
    EXPECT_TRUE(sent) << d.host << ": " << sent.error();
    EXPECT_EQ(received, "receipt for " + d.host);
    nothing_arrived();
  }

  EXPECT_EQ(error_of(send_to_lan_printer(" 192.168.0.3 ", PRINTER_PORT + 1, "x")),
            "Connect 192.168.0.3:9101: Connection refused (os error 111)");
  EXPECT_EQ(error_of(send_to_lan_printer("10.20.30.40", PRINTER_PORT, "x")),
            "Connect 10.20.30.40:9100: Network is unreachable (os error 101)");
}

TEST(LanPrinterNetns, RulesHoldOnTheRealTransport) {
  if (std::getenv(IN_NAMESPACE_VARIABLE) != nullptr) {
    check_inside_namespace();
    return;
  }
  // Runs this same test again inside a new network namespace (root may create one directly;
  // anyone else through a user namespace).
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string script = "ip link set lo up";
  for (const auto& address : ADDRESSES) script += " && ip addr add " + address + "/32 dev lo";
  script += " && " + std::string(IN_NAMESPACE_VARIABLE) + "=1 exec '" + self +
            "' --gtest_filter=LanPrinterNetns.RulesHoldOnTheRealTransport";
  const std::string command =
      std::string("unshare ") + (::geteuid() == 0 ? "--net" : "--map-root-user --net") + " sh -c \"" + script + "\"";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << command;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the run inside the namespace failed (its output is above): " << command;
}

}  // namespace
}  // namespace zelk
