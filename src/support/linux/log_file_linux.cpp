/*
 * Chooses the log folder and appends bytes to a log file that several processes may share. Each
 * append takes an exclusive lock, checks the size, rotates if needed and only then opens the log,
 * so it never writes to a file that another process has just renamed. A failure ends the append
 * without a report, and the bytes not yet written are dropped.
 */
#include "support/log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <string>

#include "support/environment.h"
#include "support/log.h"

namespace zelk {
namespace {

// The log files hold the counter's activity: readable by their owner only.
constexpr mode_t LOG_FILE_MODE = 0600;

// Closes its descriptor on every return path and accepts a negative one. Copying is deleted
// because two owners would close the same number twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

int open_for_append(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, LOG_FILE_MODE);
}

// zelk.log → zelk.1.log → … ; the oldest is dropped.
void rotate(const std::filesystem::path& current, std::size_t file_count) {
  if (file_count <= 1) {
    ::unlink(current.c_str());
    return;
  }
  ::unlink(rotated_log_path(current, file_count - 1).c_str());
  // Goes from the oldest down so that no rename overwrites a file still to be moved: with three
  // files, .1 becomes .2, then the current one becomes .1.
  for (std::size_t i = file_count - 1; i > 0; --i)
    ::rename(rotated_log_path(current, i - 1).c_str(), rotated_log_path(current, i).c_str());
}

}  // namespace

std::filesystem::path log_folder() {
  // The XDG base directory rules ignore a relative value.
  if (auto state = read_env_path("XDG_STATE_HOME"); state && state->is_absolute()) return *state / "zelk";
  if (auto home = read_env_path("HOME"); home && !home->empty()) return *home / ".local" / "state" / "zelk";
  return std::filesystem::path(".local") / "state" / "zelk";
}

void append_to_log_file(const std::filesystem::path& current, std::string_view bytes, const LogFileBounds& bounds) {
  // The lock has its own file because rotation renames the log, and a lock on the log would move
  // away with it.
  auto lock_path = current;
  lock_path += ".lock";
  const Descriptor lock(open_for_append(lock_path));
  if (lock.get() < 0) return;
  int locked;
  while ((locked = ::flock(lock.get(), LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (locked != 0) return;
  struct stat info {};
  // An empty file is not rotated, so bytes larger than the bound are still written.
  if (::stat(current.c_str(), &info) == 0 && info.st_size > 0 &&
      static_cast<std::uintmax_t>(info.st_size) + bytes.size() > bounds.max_bytes)
    rotate(current, bounds.file_count);
  const Descriptor file(open_for_append(current));
  if (file.get() < 0) return;
  while (!bytes.empty()) {
    const ssize_t n = ::write(file.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}  // the lock goes with its descriptor

}  // namespace zelk
