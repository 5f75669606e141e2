/*
 * Turns an address pattern's text into scheme, host, port and path, and tests parsed URLs against
 * them. Parsing splits the text by hand, then runs a sample address built from it through
 * parse_url, so that the stored port and a host without stars have the same form as the fields of
 * a Url. Matching can therefore compare scheme and port as plain strings and leave only host and
 * path to the glob.
 */
#include "desktop/web/url_pattern.h"

namespace zelk {
namespace {

// "*" matches any run of characters; everything else compares exactly. Linear in practice:
// on a mismatch only the last star is moved on.
bool glob_matches(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, star_text = 0;
  while (t < text.size()) {
    // Tested before the literal case, so that a '*' in the pattern stays a wildcard even when the
    // text holds a '*' here.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Let the last star take one more character and retry: "*ab" on "aab" fails at the second
      // 'a', then matches with the star holding the first.
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool is_plain_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool is_plain_path_char(char c) {
  // '%', '?' and '#' are refused, so only a star can cover a percent-encoded byte of a path.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~!$&'()+,;=:@/*").find(c) != std::string_view::npos;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

}  // namespace

std::expected<UrlPattern, std::string> UrlPattern::parse(std::string_view text) {
  const auto bad = [&](const std::string& why) {
    return std::unexpected("address pattern \"" + std::string(text) + "\": " + why);
  };
  UrlPattern pattern;
  pattern.text_ = std::string(text);

  const std::size_t colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return bad("expected scheme://host/path");
  pattern.scheme_ = lower_ascii(text.substr(0, colon));
  const std::string_view rest = text.substr(colon + 3);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return bad("missing path");
  std::string_view authority = rest.substr(0, slash);
  pattern.path_ = std::string(rest.substr(slash));
  for (const char c : pattern.path_) {
    if (!is_plain_path_char(c)) return bad("unsupported character in path");
  }

  // The port is what follows the last ':' outside IPv6 brackets.
  const std::size_t port_colon = authority.rfind(':');
  // In "[::1]" a ']' follows the last ':', so there is no port; in "[::1]:8080" none does.
  if (port_colon != std::string_view::npos && authority.find(']', port_colon) == std::string_view::npos) {
    pattern.port_ = std::string(authority.substr(port_colon + 1));
    authority = authority.substr(0, port_colon);
    if (pattern.port_.empty() || pattern.port_.find_first_not_of("0123456789") != std::string::npos) {
      return bad("invalid port");
    }
  }
  if (authority.empty()) return bad("missing host");

  // The pattern with every star filled in must be a valid address of the scheme; that checks the
  // scheme, the port's range and, for a host without stars, gives its canonical form.
  std::string filled = pattern.scheme_ + "://";
  for (const char c : authority) filled += c == '*' ? std::string("x") : std::string(1, c);
  if (!pattern.port_.empty()) filled += ":" + pattern.port_;
  filled += "/";
  const auto sample = parse_url(filled);
  if (!sample || !sample->host || sample->host->empty()) return bad("invalid host or port");
  if (!default_port(sample->scheme)) return bad("the scheme must be http, https, ws, wss or ftp");
  // For https, "443" becomes "" here, just as parse_url leaves a default port null; "08080"
  // becomes "8080".
  pattern.port_ = sample->port ? std::to_string(*sample->port) : std::string();
  if (authority.find('*') == std::string_view::npos) {
    pattern.host_ = *sample->host;
  } else {
    pattern.host_ = lower_ascii(authority);
    for (const char c : pattern.host_) {
      if (c != '*' && !is_plain_host_char(c)) return bad("unsupported character in host");
    }
  }
  return pattern;
}

bool UrlPattern::matches(const Url& url) const {
  if (url.scheme != scheme_ || !url.host || url.opaque_path) return false;
  const std::string port = url.port ? std::to_string(*url.port) : std::string();
  // Stars also run across '.' and '/': "*.example.net" takes "a.b.example.net", but not
  // "example.net", which lacks the dot.
  return port == port_ && glob_matches(host_, *url.host) && glob_matches(path_, url.pathname());
}

}  // namespace zelk
