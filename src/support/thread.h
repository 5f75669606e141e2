// Thread helpers: naming the calling thread and running work on a thread with a given stack.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace zelk {

// Names the calling thread for debuggers and process tools. Linux limits names to 15 bytes, so
// longer names are cut there; Windows keeps the full name.
void set_current_thread_name(const std::string& name);

// Runs fn on a new thread whose stack is stack_bytes large and waits for it to finish. Gives the
// system's description of the error when the thread cannot be created.
std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> fn);

}  // namespace zelk
