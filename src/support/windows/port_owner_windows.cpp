#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <vector>

#include "support/port_owner.h"
#include "support/text.h"

namespace zelk {
namespace {

// The owner's pid of a listener on port in one address family's table, or nullopt.
std::optional<std::uint32_t> listener_pid(ULONG family, std::uint16_t port) {
  std::vector<unsigned char> table;
  DWORD size = 0;
  DWORD result = ERROR_INSUFFICIENT_BUFFER;
  // The table can grow between the size query and the read: ask again while it does.
  for (int attempt = 0; attempt < 4 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    table.resize(size);
    result = GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, family,
                                 TCP_TABLE_OWNER_PID_LISTENER, 0);
  }
  if (result != NO_ERROR) return std::nullopt;
  if (family == AF_INET) {
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i)
      if (ntohs(static_cast<u_short>(rows->table[i].dwLocalPort)) == port) return rows->table[i].dwOwningPid;
  } else {
    const auto* rows = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table.data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i)
      if (ntohs(static_cast<u_short>(rows->table[i].dwLocalPort)) == port) return rows->table[i].dwOwningPid;
  }
  return std::nullopt;
}

// The file name of the process's executable, or empty.
std::string program_of(std::uint32_t pid) {
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return {};
  wchar_t path[MAX_PATH * 4];
  DWORD length = static_cast<DWORD>(std::size(path));
  std::string out;
  if (QueryFullProcessImageNameW(process, 0, path, &length)) {
    std::wstring_view whole(path, length);
    const auto slash = whole.find_last_of(L"\\/");
    if (!to_utf8(slash == std::wstring_view::npos ? whole : whole.substr(slash + 1), out)) out.clear();
  }
  CloseHandle(process);
  return out;
}

}  // namespace

std::optional<PortOwner> find_port_listener(std::uint16_t port) {
  for (const ULONG family : {AF_INET, AF_INET6}) {
    if (const auto pid = listener_pid(family, port)) return PortOwner{*pid, program_of(*pid)};
  }
  return std::nullopt;
}

}  // namespace zelk
