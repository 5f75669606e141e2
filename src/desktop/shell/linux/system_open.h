// Handing an address to the desktop: the user's default web browser for http and https, the
// system's handler for mailto and tel (GIO, which reads the desktop's default applications).
//
// Main thread only.
#pragma once

#include <string>

namespace zelk {

// Opens url with the desktop's default handler of its scheme. A failure (no handler, a handler
// that cannot be started) is written to standard error as one line and goes no further: the page
// that asked learns nothing of it, as in a browser.
void open_in_system(const std::string& url);

}  // namespace zelk
