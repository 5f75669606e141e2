/*
 * Describes the system in one line, from the distribution's name and uname; either may be missing,
 * and "Linux" stands in when both are.
 */
#include "support/os_info.h"

#include <sys/utsname.h>
#include <string_view>

#include "support/files.h"

namespace zelk {
namespace {

// PRETTY_NAME from os-release, without its quotes; empty when there is none.
std::string distribution_name() {
  const auto text = read_whole_file("/etc/os-release");
  if (!text) return {};
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    // On a last line without a line break, end is npos and substr takes all that is left.
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.starts_with("PRETTY_NAME=")) continue;
    line.remove_prefix(12);
    // The length test keeps a lone quote from counting as both the opening and the closing one.
    if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') && line.back() == line.front())
      line = line.substr(1, line.size() - 2);
    return std::string(line);
  }
  return {};
}

}  // namespace

std::string os_description() {
  std::string text = distribution_name();
  utsname names{};
  if (::uname(&names) == 0) {
    if (!text.empty()) text += ", ";
    text += std::string(names.sysname) + " " + names.release + " " + names.machine;
  }
  return text.empty() ? "Linux" : text;
}

}  // namespace zelk
