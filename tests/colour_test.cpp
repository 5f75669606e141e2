// The configuration's colours as both shells hand them to their toolkits.
#include "desktop/shell/colour.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

TEST(Colour, ReadsEachHexPairAndAnOptionalAlpha) {
  struct Case {
    const char* text;
    int red, green, blue, alpha;
  };
  for (const Case& c : {Case{"#102030", 0x10, 0x20, 0x30, 255}, Case{"#A0b0C080", 0xa0, 0xb0, 0xc0, 0x80},
                        Case{"#ffffff00", 255, 255, 255, 0}, Case{"#000000", 0, 0, 0, 255}}) {
    const Rgba colour = parse_colour(c.text);
    EXPECT_EQ(colour.red, c.red) << c.text;
    EXPECT_EQ(colour.green, c.green) << c.text;
    EXPECT_EQ(colour.blue, c.blue) << c.text;
    EXPECT_EQ(colour.alpha, c.alpha) << c.text;
  }
}

}  // namespace
}  // namespace zelk
