// The point-of-sale address in force.
#pragma once

#include <string>

namespace zelk {

// The environment variable that overrides the POS address.
inline constexpr const char* POS_URL_OVERRIDE_VARIABLE = "ZELK_DESKTOP_URL";

// ZELK_DESKTOP_URL exactly as set (nothing trimmed or checked; the empty text included) when its
// value is valid Unicode, else DEFAULT_POS_URL. Reads the environment afresh on every call.
std::string resolve_pos_url();

}  // namespace zelk
