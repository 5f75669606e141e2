#include "support/port_owner.h"

#include <charconv>
#include <filesystem>
#include <sstream>
#include <string_view>

#include "support/files.h"

namespace zelk {
namespace {

constexpr std::string_view TCP_LISTEN_STATE = "0A";

// The inode of the listening socket on port in one of /proc/net/tcp{,6}, or 0. Each line reads
// "sl local_address rem_address st … inode", the address as HEX_ADDRESS:HEX_PORT.
unsigned long listening_inode(const char* table, std::uint16_t port) {
  const auto text = read_whole_file(table);
  if (!text) return 0;
  std::istringstream lines(*text);
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    const auto colon = local.rfind(':');
    unsigned value = 0;
    if (colon == std::string::npos || state != TCP_LISTEN_STATE) continue;
    const auto [end, ec] = std::from_chars(local.data() + colon + 1, local.data() + local.size(), value, 16);
    if (ec == std::errc() && value == port) return inode;
  }
  return 0;
}

// The first process with a descriptor on the socket inode.
std::optional<PortOwner> process_with_socket(unsigned long inode) {
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  std::error_code ec;
  for (std::filesystem::directory_iterator proc("/proc", ec), end; !ec && proc != end; proc.increment(ec)) {
    const std::string name = proc->path().filename().string();
    std::uint32_t pid = 0;
    const auto [last, bad] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (bad != std::errc() || last != name.data() + name.size()) continue;
    std::error_code fd_ec;
    for (std::filesystem::directory_iterator fd(proc->path() / "fd", fd_ec), fd_end; !fd_ec && fd != fd_end;
         fd.increment(fd_ec)) {
      std::error_code link_ec;
      if (std::filesystem::read_symlink(fd->path(), link_ec).native() != wanted) continue;
      auto comm = read_whole_file(proc->path() / "comm").value_or("");
      while (!comm.empty() && comm.back() == '\n') comm.pop_back();
      return PortOwner{pid, comm};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<PortOwner> find_port_listener(std::uint16_t port) {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    const unsigned long inode = listening_inode(table, port);
    if (inode == 0) continue;
    if (auto owner = process_with_socket(inode)) return owner;
    return PortOwner{};  // another user's process: the socket is visible, its owner is not
  }
  return std::nullopt;
}

}  // namespace zelk
