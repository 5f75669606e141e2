// The program's log file, shared by the window program and the `zelk` tool's agent: one line per
// event, written off the caller's thread. A slow or full disk never holds the caller: lines wait
// in a bounded queue, the oldest are dropped when it is full, and a line that cannot be written
// is skipped. Nothing here ever fails its caller.
//
// Never log print bodies, label texts, receipt bytes, request bodies, cookies or query strings:
// pass addresses through address_for_log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zelk {

// Rotation bounds: the current file plus LOG_FILE_COUNT - 1 older ones, each at most
// LOG_FILE_MAX_BYTES (5 MiB of history in all).
inline constexpr std::uintmax_t LOG_FILE_MAX_BYTES = 1024 * 1024;
inline constexpr std::size_t LOG_FILE_COUNT = 5;
// Lines waiting to be written (each slot keeps its room for the next line); beyond this the
// oldest waiting lines are dropped. Lines reach the file within about 50 ms, together when many
// come at once.
inline constexpr std::size_t LOG_QUEUE_LINES = 1024;
// The longest message kept in one line; a longer one is cut, so a line always fits a file.
inline constexpr std::size_t LOG_MESSAGE_MAX_BYTES = 2048;

// The folder of the log files: %LOCALAPPDATA%\Zelk\logs on Windows; $XDG_STATE_HOME/zelk on
// Linux ($HOME/.local/state/zelk when XDG_STATE_HOME is unset or not absolute).
std::filesystem::path log_folder();
// The current log file, zelk.log in log_folder().
std::filesystem::path log_file_path();
// The log files from the newest to the oldest: zelk.log, zelk.1.log … zelk.4.log.
std::filesystem::path rotated_log_path(const std::filesystem::path& current, std::size_t index);

// Opens the log for this process (program names the writer in each line) and installs the crash
// reports: an uncaught exception or a fatal signal (on Windows, an unhandled exception) writes its
// reason before the process ends. Call once, early, from the main thread. Before it is called,
// and when the folder cannot be made, the log functions do nothing.
void start_log(std::string_view program);

void log_info(std::string_view message);
void log_warning(std::string_view message);
void log_error(std::string_view message);

// Waits (at most about a second) until the lines logged so far are written.
void flush_log();

// A web address as it may be logged: without its query and fragment, which can carry tokens and
// personal data.
std::string address_for_log(std::string_view address);

}  // namespace zelk
