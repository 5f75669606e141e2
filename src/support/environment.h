// Reading the process environment the same way on every platform.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zelk {

// A variable's value as text. On Windows it is read through the wide API, so it sees changes
// made with SetEnvironmentVariableW and tells an empty variable from an unset one.
struct EnvText {
  bool set = false;          // the variable exists (its value may be empty)
  bool valid_unicode = false;  // the value is valid UTF-8 (Linux) or UTF-16 (Windows)
  std::string utf8;          // the value when valid_unicode
};
EnvText read_env_text(const char* name);

// A variable's value as a path, byte for byte (Linux) or unit for unit (Windows); nullopt when unset.
std::optional<std::filesystem::path> read_env_path(const char* name);

}  // namespace zelk
