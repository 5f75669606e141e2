#include "label_agent/labels/text_picture.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "support/text.h"

namespace zelk {
namespace {

constexpr std::int32_t MIN_PICTURE_WIDTH = 8;
constexpr std::int32_t MAX_PICTURE_WIDTH = 2400;  // 300 mm, the widest label a printer takes
// Blocks of picture rows: 256 KiB hold over a thousand pictures of a 38 mm label's names, and the
// largest picture (300 bytes x 16 rows) wastes at most a few per cent of one.
constexpr std::size_t PICTURE_BLOCK_BYTES = 256 * 1024;

// Characters that would start a new line or paragraph in a text stack (C0 and C1 controls with
// DEL, NEL among them, and the Unicode line and paragraph separators): a picture is one line, so
// they are drawn as spaces, and the text after them stays on it.
bool breaks_lines(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029; }

// The text a picture shows: the first max_chars characters and "…" when there are more, line
// breaking characters as spaces, a byte that is not UTF-8 as U+FFFD.
std::string picture_text(std::string_view text, std::size_t max_chars) {
  std::string out;
  std::size_t chars = 0;
  std::size_t i = 0;
  for (; i < text.size() && chars < max_chars; ++chars) {
    char32_t cp = 0;
    std::size_t len = decode_utf8(text, i, cp);
    if (len == 0) {
      cp = 0xFFFD;
      len = 1;
    }
    append_utf8(out, breaks_lines(cp) ? U' ' : cp);
    i += len;
  }
  if (i < text.size()) append_utf8(out, U'\u2026');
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

std::string_view TextPictures::keep(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > block_free_) {
    const std::size_t size = std::max(PICTURE_BLOCK_BYTES, bytes.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    block_next_ = blocks_.back().get();
    block_free_ = size;
  }
  char* at = block_next_;
  std::copy(bytes.begin(), bytes.end(), at);
  block_next_ += bytes.size();
  block_free_ -= bytes.size();
  return {at, bytes.size()};
}

std::unique_ptr<TextPictures> TextPictures::widest(double width_dots, std::size_t max_chars) {
  auto pictures = std::make_unique<TextPictures>(width_dots, max_chars);
  pictures->widest_ = true;
  return pictures;
}

const TextPicture* TextPictures::picture(std::string_view text) {
  if (!has_non_ascii_text(text)) return nullptr;
  if (widest_) {
    widest_picture_ = TextPicture{(max_width_ + 7) / 8, TEXT_PICTURE_HEIGHT_DOTS, 0, {}};
    return &widest_picture_;
  }
  auto found = drawn_.find(text);
  if (found == drawn_.end()) {
    const TextBitmap bitmap = drawer_.draw(picture_text(text, max_chars_), max_width_).bitmap;
    TextPicture picture{bitmap.width_bytes, bitmap.height, 0, {}};
    if (!bitmap.empty()) {
      const std::span<const std::uint8_t> rows(bitmap.rows);
      const auto width = static_cast<std::size_t>(bitmap.width_bytes);
      const auto blank_row = [&](std::int32_t y) {
        const auto row = rows.subspan(static_cast<std::size_t>(y) * width, width);
        return std::all_of(row.begin(), row.end(), [](std::uint8_t b) { return b == 0xFF; });
      };
      std::int32_t end = bitmap.height;
      while (picture.ink_top < end && blank_row(picture.ink_top)) ++picture.ink_top;
      while (end > picture.ink_top && blank_row(end - 1)) --end;
      picture.ink = keep(rows.subspan(static_cast<std::size_t>(picture.ink_top) * width,
                                      static_cast<std::size_t>(end - picture.ink_top) * width));
    }
    found = drawn_.emplace(std::string(text), picture).first;
  }
  return found->second.width_bytes == 0 ? nullptr : &found->second;
}

}  // namespace zelk
