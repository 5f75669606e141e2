/*
 * Reads whole files, creates chains of folders and replaces file contents through Win32 calls. The
 * reader answers a failed call with nullopt, the other two with the system's text for the error.
 * Replacement writes a temporary file beside the target and moves it over the target only once its
 * bytes are flushed.
 */
#include <windows.h>

#include <string>

#include "support/files.h"
#include "support/system_error.h"

namespace zelk {
namespace {

std::unexpected<std::string> last_error() { return std::unexpected(system_error_text(last_system_error())); }

}  // namespace

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes;
  char buf[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buf, sizeof buf, &got, nullptr)) { CloseHandle(file); return std::nullopt; }
    // A successful read of 0 bytes is the end of the file; an empty file therefore gives an empty
    // string, not nullopt.
    if (got == 0) break;
    bytes.append(buf, got);
  }
  CloseHandle(file);
  return bytes;
}

std::expected<void, std::string> create_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  const DWORD attrs = GetFileAttributesW(folder.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return {};
  const auto parent = folder.parent_path();
  // Parents are made first: for C:\a\b the call recurses to C:\a and stops there, because its
  // parent is the root.
  if (!parent.empty() && parent != folder && parent != folder.root_path()) {
    if (auto made = create_folders(parent); !made) return made;
  }
  if (!CreateDirectoryW(folder.c_str(), nullptr)) {
    // ERROR_ALREADY_EXISTS is no error only when what exists is a folder.
    const DWORD err = GetLastError();
    // err is already saved, as this call may overwrite the last error. Another process may have
    // made the folder since the first check.
    const DWORD now = GetFileAttributesW(folder.c_str());
    if (err != ERROR_ALREADY_EXISTS || now == INVALID_FILE_ATTRIBUTES || !(now & FILE_ATTRIBUTE_DIRECTORY))
      return std::unexpected(system_error_text(static_cast<int>(err)));
  }
  return {};
}

std::expected<void, std::string> replace_file_contents(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path temp = path;
  // The process id keeps two processes from writing the same temporary file, and staying in the
  // target's folder keeps the move on one volume.
  temp += L"." + std::to_wstring(GetCurrentProcessId()) + L".tmp";
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  DWORD written = 0;
  // Empty contents skip the write, leaving written at 0, which equals the size.
  const bool ok = (bytes.empty() || WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) &&
                  written == bytes.size() && FlushFileBuffers(file);
  // Taken before CloseHandle and DeleteFileW, which may change the last error.
  const DWORD err = ok ? ERROR_SUCCESS : GetLastError();
  CloseHandle(file);
  if (!ok) {
    DeleteFileW(temp.c_str());
    return std::unexpected(system_error_text(static_cast<int>(err)));
  }
  if (!MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD move_err = GetLastError();
    DeleteFileW(temp.c_str());
    return std::unexpected(system_error_text(static_cast<int>(move_err)));
  }
  return {};
}

}  // namespace zelk
