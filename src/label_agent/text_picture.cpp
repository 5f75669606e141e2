#include "label_agent/text_picture.h"

#include <algorithm>
#include <cmath>

#include "support/text.h"

namespace zelk {
namespace {

constexpr std::int32_t MIN_PICTURE_WIDTH = 8;
constexpr std::int32_t MAX_PICTURE_WIDTH = 2400;  // 300 mm, the widest label a printer takes

// The text a picture shows: the first max_chars characters, control characters as spaces, a
// byte that is not UTF-8 as U+FFFD.
std::string picture_text(std::string_view text, std::size_t max_chars) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size() && chars < max_chars; ++chars) {
    char32_t cp = 0;
    std::size_t len = decode_utf8(text, i, cp);
    if (len == 0) {
      cp = 0xFFFD;
      len = 1;
    }
    append_utf8(out, cp < 0x20 || cp == 0x7F ? U' ' : cp);
    i += len;
  }
  return out;
}

}  // namespace

bool has_non_ascii_text(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7E; });
}

TextPictures::TextPictures(double width_dots, std::size_t max_chars)
    : max_width_(std::isnan(width_dots) ? MIN_PICTURE_WIDTH
                                        : static_cast<std::int32_t>(std::clamp<double>(
                                              width_dots, MIN_PICTURE_WIDTH, MAX_PICTURE_WIDTH))),
      max_chars_(max_chars) {}

const TextBitmap* TextPictures::picture(std::string_view text) {
  if (!has_non_ascii_text(text)) return nullptr;
  auto found = drawn_.find(std::string(text));
  if (found == drawn_.end()) found = drawn_.emplace(std::string(text), drawer_.draw(picture_text(text, max_chars_), max_width_)).first;
  return found->second.empty() ? nullptr : &found->second;
}

}  // namespace zelk
