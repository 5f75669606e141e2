// Code 128 (ISO/IEC 15417) with automatic choice of code sets A, B and C, for drawing the
// barcodes of a label preview module for module as the printer draws them.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

// The symbol characters for the data: a start character, the data (with the code set changes
// and shifts that give the shortest symbol by the standard's rules), the check character and the
// stop character. Data must be 1 or more ASCII characters (0 to 127); anything else gives an
// error text naming the problem.
std::expected<std::vector<std::uint8_t>, std::string> code128_symbols(std::string_view data);

// The bar and space widths, in modules, of the symbol characters in order, starting with a bar:
// six per character and seven for the stop character (which ends in the 2-module termination
// bar). Each character spans 11 modules and the stop character 13.
std::vector<std::uint8_t> code128_widths(const std::vector<std::uint8_t>& symbols);

}  // namespace zelk
