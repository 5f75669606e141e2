#include "label_agent/preview/png_writer.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace zelk {
namespace {

void append_bytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

}  // namespace

std::expected<std::string, std::string> encode_preview_png(const PreviewImage& image) {
  std::string png;
  if (image.width <= 0 || image.height <= 0 ||
      !stbi_write_png_to_func(append_bytes, &png, image.width, image.height, 1, image.pixels.data(), image.width))
    return std::unexpected("Could not write the preview picture");
  return png;
}

}  // namespace zelk
