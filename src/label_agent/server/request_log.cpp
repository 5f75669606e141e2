#include "label_agent/server/request_log.h"

#include <charconv>

#include "support/log.h"

namespace zelk {

RequestLogEntry request_log_entry(std::string_view method, std::string_view target, std::string_view origin) {
  return RequestLogEntry{std::string(method), address_for_log(target), std::string(origin),
                         std::chrono::steady_clock::now(), 0};
}

std::string request_log_line(const RequestLogEntry& entry, unsigned status, std::uint64_t bytes_out) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - entry.started).count();
  char ms[32];
  const auto end = std::to_chars(ms, ms + sizeof ms, static_cast<double>(micros) / 1000.0, std::chars_format::fixed, 1).ptr;
  return entry.method + " " + entry.path + " origin=" + (entry.origin.empty() ? "-" : entry.origin) +
         " status=" + std::to_string(status) + " in=" + std::to_string(entry.bytes_in) +
         " out=" + std::to_string(bytes_out) + " time=" + std::string(ms, end) + "ms";
}

}  // namespace zelk
