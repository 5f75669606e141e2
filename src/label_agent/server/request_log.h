// The log line of one served request: what was asked, by which page, and how it went. Only the
// path is kept of the target (a query can carry personal data), and no header but Origin.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelk {

struct RequestLogEntry {
  std::string method;
  std::string path;    // the target without its query and fragment
  std::string origin;  // the Origin header, or empty when there was none
  std::chrono::steady_clock::time_point started;  // when the head was read
  std::uint64_t bytes_in = 0;  // body bytes read
};

// Starts an entry from a request head.
RequestLogEntry request_log_entry(std::string_view method, std::string_view target, std::string_view origin);

// "GET /health origin=https://pos.zelk.app status=200 in=0 out=57 time=0.4ms"; origin=- when absent.
std::string request_log_line(const RequestLogEntry& entry, unsigned status, std::uint64_t bytes_out);

}  // namespace zelk
