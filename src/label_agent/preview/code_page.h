// How a TSPL printer reads the bytes of a resident-font TEXT: one character per byte, in its
// default code page, 437 (the printer's power-on CODEPAGE).
#pragma once

#include <string_view>
#include <vector>

namespace zelk {

// The characters a resident font prints for these bytes: ASCII as itself, each byte from 0x80
// up as the code page 437 character of that byte (so a two-byte UTF-8 letter prints as two).
std::vector<char32_t> code_page_437_characters(std::string_view bytes);

}  // namespace zelk
