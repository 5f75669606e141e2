#include "label_agent/server/request_log.h"

#include <charconv>
#include <string_view>

#include "support/log.h"

namespace zelk {
namespace {

template <class Number>
void append_number(std::string& line, Number value) {
  char text[24];
  line.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

}  // namespace

RequestLogEntry request_log_entry(std::string_view method, std::string_view target, std::string_view origin) {
  return RequestLogEntry{std::string(method), address_for_log(target), std::string(origin),
                         std::chrono::steady_clock::now(), 0};
}

std::string request_log_line(const RequestLogEntry& entry, unsigned status, std::uint64_t bytes_out) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - entry.started).count();
  // One buffer for the whole line: a line is written for every request.
  std::string line;
  line.reserve(entry.method.size() + entry.path.size() + entry.origin.size() + 96);
  line.append(entry.method).append(" ").append(entry.path).append(" origin=");
  line.append(entry.origin.empty() ? std::string_view("-") : std::string_view(entry.origin));
  line.append(" status=");
  append_number(line, status);
  line.append(" in=");
  append_number(line, entry.bytes_in);
  line.append(" out=");
  append_number(line, bytes_out);
  line.append(" time=");
  // Milliseconds to a tenth, rounded half up, in whole numbers (the clock never goes back).
  const auto tenths = (static_cast<std::uint64_t>(micros) + 50) / 100;
  append_number(line, tenths / 10);
  line += '.';
  line += static_cast<char>('0' + tenths % 10);
  line.append("ms");
  return line;
}

}  // namespace zelk
