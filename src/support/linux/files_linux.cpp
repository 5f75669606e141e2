/*
 * Reads whole files, creates folder chains and replaces files through direct system calls. Writing
 * functions report a failure as the system's text for errno, saved before clean-up calls can
 * change it. A replacement flushes the temporary file before renaming it: in the other order, a
 * power loss could leave the target's name on incomplete content.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/files.h"
#include "support/system_error.h"

namespace zelk {
namespace {

// Call it straight after the failed call, before anything else can change errno.
std::unexpected<std::string> last_error() { return std::unexpected(system_error_text(errno)); }

}  // namespace

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) { ::close(fd); return std::nullopt; }
    // The end is found by reading, not from the file's size, so /proc files, which report size 0,
    // are read whole too.
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

std::expected<void, std::string> create_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  const auto parent = folder.parent_path();
  // With only "a" present, "a/b/c" makes "a/b" first. The root is its own parent, which the second
  // test keeps from recursing forever.
  if (!parent.empty() && parent != folder) {
    if (auto made = create_folders(parent); !made) return made;
  }
  if (::mkdir(folder.c_str(), 0777) != 0) {
    // EEXIST is no error only when what exists is a folder (another process may have made it).
    const int err = errno;
    if (err != EEXIST || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return std::unexpected(system_error_text(err));
  }
  return {};
}

std::expected<void, std::string> replace_file_contents(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path temp = path;
  // The process id keeps two processes from writing the same temporary file, and the shared folder
  // keeps the rename within one file system.
  temp += "." + std::to_string(::getpid()) + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return last_error();
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return std::unexpected(system_error_text(err));
    }
    // A write may take fewer bytes than offered; the next round goes on from here.
    done += static_cast<std::size_t>(n);
  }
  // The descriptor is closed whether or not the flush worked; the first error is the one told.
  int err = ::fsync(fd) == 0 ? 0 : errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(system_error_text(err));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(system_error_text(err));
  }
  // Make the rename itself durable.
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // A failure from here on is not reported, since the new content is already in place.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace zelk
