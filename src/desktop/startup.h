// The program's start-up: brings everything up in a fixed order and hands the main thread to the
// window shell's event loop.
#pragma once

namespace zelk {

// Called once by the process entry point on the main thread. Never returns: when the event loop
// ends, the process ends with its status.
[[noreturn]] void run();

}  // namespace zelk
