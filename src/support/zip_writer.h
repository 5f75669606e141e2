// A zip archive made in memory, files stored uncompressed: enough for the diagnosis bundle (a
// report and at most a few MiB of log), readable by every unzip tool and Windows' Explorer, with
// no compression library to carry into the Windows build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelk {

struct ZipEntry {
  std::string name;   // the path inside the archive, UTF-8, '/' between folders
  std::string bytes;  // the file's content
};

// The whole archive. Each file's time is the given local time (its MS-DOS form, which starts in
// 1980). Files and the archive must stay under 4 GiB (no ZIP64); the diagnosis bundle is bounded far below.
std::string make_zip(const std::vector<ZipEntry>& entries, int year, int month, int day, int hour, int minute,
                     int second);

// The CRC-32 of zip archives (the ISO-HDLC polynomial, reflected).
std::uint32_t zip_crc32(const std::string& bytes);

}  // namespace zelk
