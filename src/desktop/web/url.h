// Absolute URLs as web browsers read them (the WHATWG URL Standard's basic parser without a base
// URL): the clean-up of the input, scheme, userinfo, host (domain, IPv4 in every accepted form,
// IPv6, opaque host), port, path (list or opaque), query and fragment with their
// percent-encoding, and the serialization.
//
// Non-ASCII domain names go through UTS #46 processing: ICU on Linux, the system's IdnToAscii on
// Windows (whose rules differ from UTS #46 in some corners). ASCII domain names never reach
// either; they are lower-cased, and a label that starts with "xn--" must hold valid Punycode.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

struct Url {
  std::string scheme;  // lower case, without ':'
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialized: domain, dotted IPv4, "[IPv6]", opaque host, or ""
  std::optional<std::uint16_t> port;  // null when absent or the scheme's default
  bool opaque_path = false;           // the path is path_segments[0] as it stands (no '/' joins)
  std::vector<std::string> path_segments;
  std::optional<std::string> query;     // without '?'
  std::optional<std::string> fragment;  // without '#'

  bool special() const;
  std::string pathname() const;  // the serialized path
  std::string href() const;      // the whole URL serialized
};

// Parses text as an absolute URL. The error says briefly why it does not parse.
std::expected<Url, std::string> parse_url(std::string_view input);

// The port of a special scheme (http 80, https 443, ws 80, wss 443, ftp 21), else nullopt.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace zelk
