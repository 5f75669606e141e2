/*
 * Appends log lines to a file that several processes may write, rotating it when full.
 * append_to_log_file holds an exclusive lock on a separate file while it measures, rotates and
 * appends, so the size it read cannot be outdated by another process using the same lock.
 */
#include <windows.h>

#include <string>

#include "support/environment.h"
#include "support/log.h"
#include "support/log_file.h"

namespace zelk {
namespace {

// Owns one file handle and closes it at the end of the scope; copying is barred so that it is
// closed only once. CreateFileW reports failure as INVALID_HANDLE_VALUE, not null.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Shared for reading, writing and renaming: a reader (or the other program) never stops a rotation.
HANDLE open_for_append(const std::filesystem::path& path) {
  return CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// zelk.log → zelk.1.log → … ; the oldest is dropped.
void rotate(const std::filesystem::path& current, std::size_t file_count) {
  if (file_count <= 1) {
    DeleteFileW(current.c_str());
    return;
  }
  DeleteFileW(rotated_log_path(current, file_count - 1).c_str());
  // Runs from the oldest down so that each target name is already free. With 5 files, 4 is
  // deleted, then 3 becomes 4, 2 becomes 3, 1 becomes 2 and the current file becomes 1.
  for (std::size_t i = file_count - 1; i > 0; --i)
    MoveFileExW(rotated_log_path(current, i - 1).c_str(), rotated_log_path(current, i).c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

std::filesystem::path log_folder() {
  if (auto local = read_env_path("LOCALAPPDATA"); local && !local->empty()) return *local / "Zelk" / "logs";
  return std::filesystem::path(L"Zelk") / L"logs";
}

void append_to_log_file(const std::filesystem::path& current, std::string_view bytes, const LogFileBounds& bounds) {
  auto lock_path = current;
  lock_path += L".lock";
  const Handle lock(open_for_append(lock_path));
  if (lock.get() == INVALID_HANDLE_VALUE) return;
  OVERLAPPED whole{};
  // Waits until the other holder is done. The range starts at offset 0 and may extend past the end
  // of the file, so the lock file can stay empty.
  if (!LockFileEx(lock.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) return;
  WIN32_FILE_ATTRIBUTE_DATA info{};
  if (GetFileAttributesExW(current.c_str(), GetFileExInfoStandard, &info)) {
    const std::uintmax_t size = (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // With a limit of 1048576, a size of 1048000 and 600 new bytes rotate the file. An empty file
    // is never rotated, even for bytes over the limit.
    if (size > 0 && size + bytes.size() > bounds.max_bytes) rotate(current, bounds.file_count);
  }
  {
    // The inner block closes the log file before the lock is released.
    const Handle file(open_for_append(current));
    if (file.get() != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
  }
  OVERLAPPED again{};
  UnlockFileEx(lock.get(), 0, MAXDWORD, MAXDWORD, &again);
}

}  // namespace zelk
