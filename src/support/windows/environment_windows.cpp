#include <windows.h>

#include "support/environment.h"
#include "support/text.h"

namespace zelk {
namespace {

std::optional<std::wstring> read_wide(const char* name) {
  const std::wstring wname = to_wide(name);
  SetLastError(ERROR_SUCCESS);
  DWORD needed = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (needed == 0) {
    // 0 with ERROR_ENVVAR_NOT_FOUND means unset; 0 otherwise cannot happen for the size query
    // of an existing variable (it counts the terminator), but treat it as empty.
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::wstring();
  }
  std::wstring value(needed, L'\0');
  DWORD got = GetEnvironmentVariableW(wname.c_str(), value.data(), needed);
  if (got == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  value.resize(got < needed ? got : needed - 1);
  return value;
}

}  // namespace

EnvText read_env_text(const char* name) {
  EnvText out;
  const auto wide = read_wide(name);
  if (!wide) return out;
  out.set = true;
  out.valid_unicode = to_utf8(*wide, out.utf8);
  if (!out.valid_unicode) out.utf8.clear();
  return out;
}

std::optional<std::filesystem::path> read_env_path(const char* name) {
  auto wide = read_wide(name);
  if (!wide) return std::nullopt;
  return std::filesystem::path(std::move(*wide));
}

}  // namespace zelk
