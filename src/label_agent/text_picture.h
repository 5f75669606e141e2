// Label lines as pictures for the composer: which lines become pictures, each distinct text drawn
// once per job, and the BITMAP command that carries one.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "label_agent/text_bitmap.h"

namespace zelk {

// The mode of our BITMAP commands: 1 (OR) adds the picture's dots to what is already drawn, so
// its blank rows never erase the line above or below (0 would overwrite the whole rectangle).
inline constexpr int TEXT_PICTURE_BITMAP_MODE = 1;

// "BITMAP x,y,width_bytes,height,1," then the raw rows, then CR LF.
template <class Sink>
void append_bitmap_command(Sink& out, std::int32_t x, std::int32_t y, const TextBitmap& bitmap) {
  char buf[16];
  out += std::string_view("BITMAP ");
  for (const std::int32_t v : {x, y, bitmap.width_bytes, bitmap.height, std::int32_t{TEXT_PICTURE_BITMAP_MODE}}) {
    out += std::string_view(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    out += ',';
  }
  out += std::string_view(reinterpret_cast<const char*>(bitmap.rows.data()), bitmap.rows.size());
  out += std::string_view("\r\n");
}

// Whether a text holds a byte outside printable ASCII (0x20 to 0x7E).
bool has_non_ascii_text(std::string_view text);

// The pictures of one job's lines, each distinct text drawn once and kept for the whole job
// (rows repeat with qty, and the shop line comes on every label).
class TextPictures {
 public:
  // Pictures at most width_dots wide (from the text's x to the label's right edge; kept between
  // one byte and 300 mm), of at most max_chars characters of a text.
  TextPictures(double width_dots, std::size_t max_chars);
  // The picture of a text that holds a character outside printable ASCII: its first max_chars
  // characters, control characters as spaces. nullptr for plain ASCII text, and when the system
  // has no font to draw with (the line then stays a TEXT command).
  const TextBitmap* picture(std::string_view text);

 private:
  TextLineDrawer drawer_;
  std::int32_t max_width_;
  std::size_t max_chars_;
  std::unordered_map<std::string, TextBitmap> drawn_;
};

}  // namespace zelk
