/*
 * Reads hex pairs at fixed offsets into colour channels.
 */
#include "desktop/shell/colour.h"

#include <charconv>

namespace zelk {

Rgba parse_colour(std::string_view text) {
  const auto channel = [&](std::size_t at) {
    std::uint8_t value = 0;
    // A missing pair leaves its channel 0.
    if (text.size() < at + 2) return value;
    std::from_chars(text.data() + at, text.data() + at + 2, value, 16);
    return value;
  };
  // "#ff8000" gives 255, 128, 0 and alpha 255.
  return Rgba{channel(1), channel(3), channel(5), text.size() == 9 ? channel(7) : std::uint8_t{255}};
}

}  // namespace zelk
