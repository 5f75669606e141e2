// A colour of the configuration (a window's backgroundColor) as both shells hand it to their
// toolkits.
#pragma once

#include <cstdint>
#include <string_view>

namespace zelk {

struct Rgba {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;
};

// "#rrggbb" (opaque) or "#rrggbbaa", in either letter case; the configuration checked the form
// when it was read.
Rgba parse_colour(std::string_view text);

}  // namespace zelk
