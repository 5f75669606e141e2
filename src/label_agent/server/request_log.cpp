#include "label_agent/server/request_log.h"

#include <charconv>
#include <string_view>
#include <utility>

#include "support/log.h"

namespace zelk {

RequestLogEntry request_log_entry(std::string_view method, std::string_view target, std::string_view origin) {
  return RequestLogEntry{std::string(method), address_for_log(target), std::string(origin),
                         std::chrono::steady_clock::now(), 0};
}

std::string request_log_line(const RequestLogEntry& entry, unsigned status, std::uint64_t bytes_out) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - entry.started).count();
  // One buffer for the whole line: a line is written for every request.
  char numbers[96];
  char* at = numbers;
  const auto number = [&](std::string_view name, auto value) {
    const std::string_view written(at, static_cast<std::size_t>(std::to_chars(at, numbers + sizeof numbers, value).ptr - at));
    at += written.size();
    return std::pair{name, written};
  };
  const auto status_text = number(" status=", status);
  const auto in_text = number(" in=", entry.bytes_in);
  const auto out_text = number(" out=", bytes_out);
  const std::string_view ms(at, static_cast<std::size_t>(
                                    std::to_chars(at, numbers + sizeof numbers, static_cast<double>(micros) / 1000.0,
                                                  std::chars_format::fixed, 1).ptr - at));
  const std::string_view origin = entry.origin.empty() ? std::string_view("-") : std::string_view(entry.origin);
  std::string line;
  line.reserve(entry.method.size() + entry.path.size() + origin.size() + 64 + (at - numbers));
  line.append(entry.method).append(" ").append(entry.path).append(" origin=").append(origin);
  for (const auto& [name, value] : {status_text, in_text, out_text}) line.append(name).append(value);
  line.append(" time=").append(ms).append("ms");
  return line;
}

}  // namespace zelk
