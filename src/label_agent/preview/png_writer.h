// PNG files of label previews.
#pragma once

#include <expected>
#include <string>

#include "label_agent/preview/tspl_preview.h"

namespace zelk {

// The picture as an 8-bit greyscale PNG file. The same picture always gives the same bytes.
std::expected<std::string, std::string> encode_preview_png(const PreviewImage& image);

}  // namespace zelk
