// Address patterns of the page capability, such as "https://*.example.net/*".
//
// A pattern is "scheme://host[:port]/path". The scheme and port compare exactly (a pattern
// without a port admits only the scheme's default port, as does one that names the default
// port). In the host and the path, "*" matches any run of characters (none included); every
// other character compares exactly, the host without regard to ASCII case. User name, password,
// query and fragment of the address are not looked at.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "desktop/web/url.h"

namespace zelk {

class UrlPattern {
 public:
  // Parses a pattern; the error names what is wrong with it.
  static std::expected<UrlPattern, std::string> parse(std::string_view text);

  bool matches(const Url& url) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string scheme_;
  std::string host_;  // lower case; may hold '*'
  std::string port_;  // decimal, or "" for the default port
  std::string path_;  // may hold '*'
};

}  // namespace zelk
