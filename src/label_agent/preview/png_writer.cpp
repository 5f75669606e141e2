/*
 * Turns a picture of one byte a pixel into a complete PNG held in memory. The rows are packed and
 * filtered into one buffer, compressed as a whole by stb, then framed as chunks, each with its
 * length and checksum. Bad dimensions, too much data and a failed compression all give the same
 * error text.
 */
#include "label_agent/preview/png_writer.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace zelk {
namespace {

constexpr int BIT_DEPTH = 2;
constexpr std::uint8_t COLOUR_TYPE_GREY = 0;
constexpr std::uint8_t FILTER_UP = 2;  // each row as its difference from the row above
constexpr int COMPRESSION_QUALITY = 5;  // the shortest match search the compressor offers

// Table-driven CRC-32 as PNG requires it, starting from all ones and inverted at the end; the
// table is built once, on the first call.
std::uint32_t crc32(std::string_view bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char b : bytes) c = table[(c ^ static_cast<std::uint8_t>(b)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// PNG integers go high byte first: 258 becomes 00 00 01 02.
void append_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void append_chunk(std::string& out, std::string_view type, std::string_view data) {
  append_u32(out, static_cast<std::uint32_t>(data.size()));
  // Taken after the length is written, because the checksum covers the type and data but not the
  // length.
  const std::size_t start = out.size();
  out += type;
  out += data;
  append_u32(out, crc32(std::string_view(out).substr(start)));
}

}  // namespace

std::expected<std::string, std::string> encode_preview_png(const PreviewImage& image) {
  constexpr std::string_view FAILED = "Could not write the preview picture";
  if (image.width <= 0 || image.height <= 0) return std::unexpected(std::string(FAILED));
  // Rounded up to whole bytes: 5 pixels are 10 bits and take 2 bytes.
  const std::size_t row_bytes = (static_cast<std::size_t>(image.width) * BIT_DEPTH + 7) / 8;

  // The rows packed four pixels a byte, the first in the high bits, each after its filter byte.
  std::string rows;
  rows.reserve((row_bytes + 1) * image.height);
  // The row above the first counts as zeros, so the first row is stored unchanged.
  std::string packed(row_bytes, '\0'), above(row_bytes, '\0');
  for (int y = 0; y < image.height; ++y) {
    std::fill(packed.begin(), packed.end(), '\0');
    const std::uint8_t* pixel = image.pixels.data() + static_cast<std::size_t>(y) * image.width;
    for (int x = 0; x < image.width; ++x) {
      // Rounds to the nearest multiple of 85: 127 gives 1, 128 gives 2, and 255 gives 3, so a
      // level always fits its two bits.
      const unsigned level = (pixel[x] + 42u) / 85u;
      packed[x / 4] = static_cast<char>(packed[x / 4] | level << (6 - 2 * (x % 4)));
    }
    rows += static_cast<char>(FILTER_UP);
    // The difference wraps modulo 256, which a decoder undoes by adding; a row equal to the one
    // above becomes zeros.
    for (std::size_t i = 0; i < row_bytes; ++i) rows += static_cast<char>(packed[i] - above[i]);
    // This row becomes the next one's reference; the old buffer is cleared before pixels are ORed
    // into it.
    packed.swap(above);
  }
  // The compressor takes its length as an int.
  if (rows.size() > static_cast<std::size_t>(INT32_MAX)) return std::unexpected(std::string(FAILED));
  int compressed_size = 0;
  const std::unique_ptr<unsigned char, decltype(&std::free)> compressed(
      stbi_zlib_compress(reinterpret_cast<unsigned char*>(rows.data()), static_cast<int>(rows.size()), &compressed_size,
                         COMPRESSION_QUALITY),
      &std::free);
  if (!compressed) return std::unexpected(std::string(FAILED));

  std::string header;
  append_u32(header, static_cast<std::uint32_t>(image.width));
  append_u32(header, static_cast<std::uint32_t>(image.height));
  header += static_cast<char>(BIT_DEPTH);
  header += static_cast<char>(COLOUR_TYPE_GREY);
  header += std::string(3, '\0');  // deflate, adaptive filtering, no interlace
  std::string png = "\x89PNG\r\n\x1A\n";
  append_chunk(png, "IHDR", header);
  append_chunk(png, "IDAT", std::string_view(reinterpret_cast<const char*>(compressed.get()),
                                             static_cast<std::size_t>(compressed_size)));
  append_chunk(png, "IEND", "");
  return png;
}

}  // namespace zelk
