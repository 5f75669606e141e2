// Label lines as pictures for the composer: which lines become pictures, each distinct text drawn
// once per job, and the BITMAP command that carries one.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "label_agent/labels/text_bitmap.h"

namespace zelk {

// A line's picture as BITMAP sends it, rows of dots in TextBitmap's layout. Only the rows from the
// first to the last that hold a dot are kept (by the TextPictures that drew it): the blank rows
// above and below the letters are a third of a picture or more.
struct TextPicture {
  std::int32_t width_bytes = 0;
  std::int32_t height = 0;
  std::int32_t ink_top = 0;  // blank rows above `ink`; the rows below it are blank too
  std::string_view ink;
};

// Bytes of blank dots, to write the rows a TextPicture leaves out.
inline constexpr std::array<char, 1024> BLANK_DOTS = [] {
  std::array<char, 1024> dots{};
  dots.fill('\xFF');
  return dots;
}();

template <class Sink>
void append_blank_dots(Sink& out, std::size_t bytes) {
  for (; bytes > 0; bytes -= std::min(bytes, BLANK_DOTS.size()))
    out += std::string_view(BLANK_DOTS.data(), std::min(bytes, BLANK_DOTS.size()));
}

// The mode of our BITMAP commands: 1 (OR) adds the picture's dots to what is already drawn, so
// its blank rows never erase the line above or below (0 would overwrite the whole rectangle).
inline constexpr int TEXT_PICTURE_BITMAP_MODE = 1;

// "BITMAP x,y,width_bytes,height,1," then the raw rows, then CR LF.
template <class Sink>
void append_bitmap_command(Sink& out, std::int32_t x, std::int32_t y, const TextPicture& picture) {
  char buf[16];
  out += std::string_view("BITMAP ");
  for (const std::int32_t v : {x, y, picture.width_bytes, picture.height, std::int32_t{TEXT_PICTURE_BITMAP_MODE}}) {
    out += std::string_view(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    out += ',';
  }
  const std::size_t above = static_cast<std::size_t>(picture.ink_top) * picture.width_bytes;
  append_blank_dots(out, above);
  out += picture.ink;
  append_blank_dots(out, static_cast<std::size_t>(picture.height) * picture.width_bytes - above - picture.ink.size());
  out += std::string_view("\r\n");
}

// Whether a text holds a byte outside printable ASCII (0x20 to 0x7E).
bool has_non_ascii_text(std::string_view text);

// The pictures of one job's lines, each distinct text drawn once and kept for the whole job
// (rows repeat with qty, and the shop line comes on every label). A 2 MB body can name some
// 140,000 distinct texts, so their rows are kept in large blocks rather than one allocation each.
class TextPictures {
 public:
  // Pictures at most width_dots wide (from the text's x to the label's right edge; kept between
  // one byte and 300 mm), of at most max_chars characters of a text.
  TextPictures(double width_dots, std::size_t max_chars);
  // Pictures that are never drawn: every text that would get one gets the widest picture a line
  // can hold (blank), so that a job composed with them is at least as long as with the drawn ones.
  static std::unique_ptr<TextPictures> widest(double width_dots, std::size_t max_chars);
  // The picture of a text that holds a character outside printable ASCII: its first max_chars
  // characters (and "…" when it has more), control characters and line separators as spaces,
  // fitted to its band and width as TextLineDrawer::draw does. nullptr for plain ASCII text, and when the system
  // has no font to draw with (the line then stays a TEXT command). The picture lives as long as
  // this object.
  const TextPicture* picture(std::string_view text);

 private:
  // Looks texts up without copying them into a key.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  // A copy of bytes in the current block, or in a fresh one when it is full.
  std::string_view keep(std::span<const std::uint8_t> bytes);

  TextLineDrawer drawer_;
  std::int32_t max_width_;
  bool widest_ = false;
  TextPicture widest_picture_;
  std::size_t max_chars_;
  std::unordered_map<std::string, TextPicture, TextHash, std::equal_to<>> drawn_;  // no width: not drawable
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* block_next_ = nullptr;  // where the last block's free bytes start
  std::size_t block_free_ = 0;
};

}  // namespace zelk
