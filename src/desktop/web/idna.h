// The platform's UTS #46 ToASCII for a domain name that holds non-ASCII characters, with the
// options the URL Standard uses (non-transitional, bidi and joiner checks, no STD3 rules, no
// hyphen or DNS length checks). Used by the URL parser only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelk {

// The ASCII form of a UTF-8 domain name, or nullopt when processing reports an error.
std::optional<std::string> idna_to_ascii(std::string_view utf8_domain);

}  // namespace zelk
