// Code 128 symbol characters with automatic code sets, checked against values worked out by hand
// from the standard's rules for the shortest symbol.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "label_agent/preview/code128.h"

namespace zelk {
namespace {

using Symbols = std::vector<std::uint8_t>;

TEST(Code128, SymbolCharacters) {
  constexpr std::uint8_t A = 103, B = 104, C = 105, STOP = 106, SHIFT = 98, TO_C = 99, TO_B = 100, TO_A = 101;
  struct Case {
    std::string data;
    Symbols symbols;  // without check and stop
  } cases[] = {
      {"P-77", {B, 48, 13, 23, 23}},                       // mixed: set B throughout
      {"12345678", {C, 12, 34, 56, 78}},                   // an even run of digits: set C
      {"12345", {C, 12, 34, TO_B, 21}},                    // odd: the last digit back in B
      {"12", {C, 12}},                                      // two digits alone
      {"123", {B, 17, 18, 19}},                             // too short for C to pay
      {"a1234b", {B, 65, TO_C, 12, 34, TO_B, 66}},         // four digits inside: C
      {"a12345", {B, 65, 17, TO_C, 23, 45}},               // odd run: its first digit stays in B
      {"\x01" "abc", {A, 65, TO_B, 65, 66, 67}},           // control first: A, then B for good
      {"ab\x01" "c", {B, 65, 66, SHIFT, 65, 67}},          // one control between lower case: shift
      {"\x01" "a\x02", {A, 65, SHIFT, 65, 66}},            // one lower case between controls: shift
      {"AB\x01\x02", {A, 33, 34, 65, 66}},                 // upper case and controls: A alone
      {"1234\x01", {C, 12, 34, TO_A, 65}},
      {"~\x7F", {B, 94, 95}},
  };
  for (const auto& c : cases) {
    const auto symbols = code128_symbols(c.data);
    ASSERT_TRUE(symbols) << c.data;
    Symbols expected = c.symbols;
    std::size_t check = expected.front();
    for (std::size_t i = 1; i < expected.size(); ++i) check += i * expected[i];
    expected.push_back(static_cast<std::uint8_t>(check % 103));
    expected.push_back(STOP);
    EXPECT_EQ(*symbols, expected) << testing::PrintToString(c.data);
  }
  // The check character of "P-77": 104 + 1x48 + 2x13 + 3x23 + 4x23 = 339 = 3 x 103 + 30.
  EXPECT_EQ(code128_symbols("P-77")->at(5), 30);
}

TEST(Code128, RefusesWhatItCannotEncode) {
  EXPECT_EQ(code128_symbols("").error(), "no data to encode");
  EXPECT_EQ(code128_symbols("Caf\xC3\xA9").error(), "characters outside ASCII cannot be encoded");
}

TEST(Code128, EveryCharacterSpansElevenModules) {
  std::set<std::string> patterns;
  for (int value = 0; value <= 105; ++value) {
    const auto widths = code128_widths({static_cast<std::uint8_t>(value)});
    ASSERT_EQ(widths.size(), 6u) << value;
    int modules = 0;
    for (const auto w : widths) {
      EXPECT_GE(w, 1);
      EXPECT_LE(w, 4);
      modules += w;
    }
    EXPECT_EQ(modules, 11) << value;
    patterns.insert(std::string(widths.begin(), widths.end()));
  }
  EXPECT_EQ(patterns.size(), 106u) << "two characters share a pattern";
  EXPECT_EQ(code128_widths({106}), (std::vector<std::uint8_t>{2, 3, 3, 1, 1, 1, 2}));
}

}  // namespace
}  // namespace zelk
