/*
 * Builds a zip archive in memory in one pass over the entries. Each local header, name and content
 * goes straight to the output, while the matching central record, with the offset of that header,
 * collects in a second string. The central directory follows the last entry, and the end record
 * then gives its size and position.
 */
#include "support/zip_writer.h"

#include <array>

namespace zelk {
namespace {

constexpr std::uint32_t LOCAL_HEADER_SIGNATURE = 0x04034b50;
constexpr std::uint32_t CENTRAL_HEADER_SIGNATURE = 0x02014b50;
constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
constexpr std::uint16_t VERSION_NEEDED = 20;  // 2.0: folders and the UTF-8 name flag
constexpr std::uint16_t UTF8_NAMES = 0x0800;
constexpr std::uint16_t STORED = 0;

void put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>((value >> 8) & 0xff);
}

// Low half first, so 0x04034b50 is written as the bytes 50 4b 03 04 on any host.
void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xffff);
  put16(out, value >> 16);
}

constexpr std::array<std::uint32_t, 256> crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    // One step per bit: 128 shifts down to 1 in seven steps, and the eighth gives 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

}  // namespace

std::uint32_t zip_crc32(const std::string& bytes) {
  static constexpr auto table = crc_table();
  std::uint32_t crc = 0xffffffffu;
  for (const unsigned char b : bytes) crc = table[(crc ^ b) & 0xff] ^ (crc >> 8);
  // The final inversion cancels the starting value for empty input, whose CRC is 0.
  return crc ^ 0xffffffffu;
}

std::string make_zip(const std::vector<ZipEntry>& entries, int year, int month, int day, int hour, int minute,
                     int second) {
  // Seconds have five bits and count in twos: 13:45:30 gives 26624 + 1440 + 15 = 28079.
  const std::uint32_t dos_time = (static_cast<std::uint32_t>(hour) << 11) | (static_cast<std::uint32_t>(minute) << 5) |
                                 (static_cast<std::uint32_t>(second) / 2);
  // A year before 1980 becomes 1980, with month and day kept.
  const std::uint32_t dos_date = (static_cast<std::uint32_t>(year < 1980 ? 0 : year - 1980) << 9) |
                                 (static_cast<std::uint32_t>(month) << 5) | static_cast<std::uint32_t>(day);
  std::string out;
  std::string central;
  for (const auto& entry : entries) {
    // Taken before the local header is appended, since the central record must point at its first
    // byte.
    const auto offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t crc = zip_crc32(entry.bytes);
    const auto size = static_cast<std::uint32_t>(entry.bytes.size());
    // The fields the local and the central header share, from "version needed" to "extra length".
    std::string common;
    put16(common, VERSION_NEEDED);
    put16(common, UTF8_NAMES);
    put16(common, STORED);
    put16(common, dos_time);
    put16(common, dos_date);
    put32(common, crc);
    put32(common, size);  // stored: compressed and plain sizes are the same
    put32(common, size);
    put16(common, static_cast<std::uint32_t>(entry.name.size()));
    put16(common, 0);
    put32(out, LOCAL_HEADER_SIGNATURE);
    out += common;
    out += entry.name;
    out += entry.bytes;
    put32(central, CENTRAL_HEADER_SIGNATURE);
    put16(central, VERSION_NEEDED);  // made by: MS-DOS attributes, version 2.0
    central += common;
    put16(central, 0);  // comment length
    put16(central, 0);  // disk number
    put16(central, 0);  // internal attributes
    put32(central, 0);  // external attributes
    put32(central, offset);
    central += entry.name;
  }
  const auto central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, END_SIGNATURE);
  put16(out, 0);
  put16(out, 0);
  // Entries on this disk, then in total: equal in a single-disk archive.
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  return out;
}

}  // namespace zelk
