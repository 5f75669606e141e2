// Base64 (RFC 4648, standard alphabet, with padding), the form bytes take inside JSON texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelk {

std::string base64_encode(std::string_view bytes);

// The decoded bytes, or nullopt when text is not canonical padded base64 (wrong length, a
// character outside the alphabet, misplaced padding, or non-zero bits left over in the last
// character).
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace zelk
