// Crash reports: the reason a process ends abnormally goes to the log file before it ends.
#pragma once

#include <filesystem>
#include <string>

namespace zelk {

// Installs the platform's fatal-error hooks (fatal signals on Linux; the unhandled-exception
// filter on Windows). They write one line, "<time> [<writer>] [critical] <reason>", straight to
// the log file with no allocation or lock, then let the process end as it would have.
void install_fatal_error_hooks(const std::filesystem::path& log_file, const std::string& writer);

// Formats a UTC time (seconds and milliseconds since 1970) as 2026-12-17T17:10:39.123Z into out
// (at least 25 bytes), using no library call, so that a signal handler may use it. Gives the length.
std::size_t format_utc_time(long long seconds, int milliseconds, char* out);

}  // namespace zelk
