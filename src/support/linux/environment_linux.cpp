/*
 * Reads variables through getenv, keeping unset and empty apart; a value that is not valid UTF-8
 * is reported as set, with utf8 left empty.
 */
#include <cstdlib>

#include "support/environment.h"
#include "support/text.h"

namespace zelk {

EnvText read_env_text(const char* name) {
  EnvText out;
  const char* value = std::getenv(name);
  if (value == nullptr) return out;
  out.set = true;
  out.valid_unicode = is_valid_utf8(value);
  if (out.valid_unicode) out.utf8 = value;
  return out;
}

std::optional<std::filesystem::path> read_env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace zelk
