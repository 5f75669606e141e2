#include <cerrno>
#include <cstring>
#include <string>

#include "support/system_error.h"

namespace zelk {

std::string system_error_text(int code) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  std::string out = (text && *text) ? text : "Unknown error";
  return out + " (os error " + std::to_string(code) + ")";
}

int last_system_error() { return errno; }

}  // namespace zelk
