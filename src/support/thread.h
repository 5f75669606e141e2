// Thread helpers: naming the calling thread, running work on a thread with a given stack, and
// starting a thread that no one waits for.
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

// Runs fn on a new thread that no one joins; fn owns whatever it captured and frees it when it
// ends. When the thread cannot be created, fn is destroyed unrun and the system's description of
// the error is given. An exception leaving fn ends the program, as on any std::thread.
//
// On Windows the thread is started with the system's own CreateThread. The POSIX-threads layer of
// the mingw runtime, which std::thread uses there, was seen to lose a detached thread now and then
// (created, never run) when threads start and end in quick succession; a lost connection thread
// leaves a client waiting for a reply that never comes.
std::expected<void, std::string> start_detached_thread(std::move_only_function<void()> fn);

}  // namespace zelk
