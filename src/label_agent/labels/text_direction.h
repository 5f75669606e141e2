// The reading direction of a label line, decided the same way for every platform's text stack.
#pragma once

#include <string_view>

namespace zelk {

enum class TextDirection { left_to_right, right_to_left };

// The paragraph direction of UTF-8 text as the Unicode bidirectional algorithm's rules P2 and P3
// give it: that of the first strongly directional character (text inside isolates skipped), and
// left to right when there is none. Hebrew, Arabic and the other right-to-left scripts' letters
// and RLM are right to left; digits, punctuation, symbols, spaces and combining marks have no
// direction; every other letter (and LRM) is left to right.
TextDirection paragraph_direction(std::string_view utf8);

}  // namespace zelk
