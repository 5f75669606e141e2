// Appending one line to the shared, size-rotated log file. Both programs of a counter may write
// the same file at once, so each line is appended under an exclusive lock on a lock file beside
// it (zelk.log.lock, never rotated), and the size is read from the file itself, not counted per
// process: whichever process finds the file full rotates it, and the other appends to the new
// file on its next line. A file is opened for one line and closed again, so no process holds a
// rotated file open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace zelk {

struct LogFileBounds {
  std::uintmax_t max_bytes;  // a file is rotated before a line would take it past this
  std::size_t file_count;    // files kept, the current one included
};

// Appends the bytes (one or more whole lines), rotating first when they would not fit. Errors
// are ignored: a line that cannot be written is lost.
void append_to_log_file(const std::filesystem::path& current, std::string_view bytes, const LogFileBounds& bounds);

}  // namespace zelk
