// PNG files of label previews.
#pragma once

#include <expected>
#include <string>

#include "label_agent/preview/tspl_preview.h"

namespace zelk {

// The picture as a greyscale PNG file with two bits a pixel: its three grey levels (ink, grey,
// paper) are exactly the levels 0, 170 and 255 that two bits hold, and the file is a quarter of
// the work to compress. Other values go to the nearest of the four levels. The same picture
// always gives the same bytes.
std::expected<std::string, std::string> encode_preview_png(const PreviewImage& image);

}  // namespace zelk
