/*
 * Names threads and starts them through pthreads, either with a chosen stack size or detached. The
 * first kind is waited for, so it can borrow the caller's function; the detached one outlives the
 * call and must own its function on the heap. These calls return their error code, so rc, not
 * errno, becomes the error text.
 */
#include <pthread.h>

#include <memory>

#include "support/system_error.h"
#include "support/thread.h"

namespace zelk {

void set_current_thread_name(const std::string& name) {
  // pthread_setname_np refuses names over 15 bytes instead of cutting them.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  if (rc == 0) {
    rc = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
          (*static_cast<std::function<void()>*>(arg))();
          return nullptr;
        },
        &fn);
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(system_error_text(rc));
  // fn lives in this call's frame, so returning before the thread ends would leave it a dangling
  // pointer.
  pthread_join(thread, nullptr);
  return {};
}

std::expected<void, std::string> start_detached_thread(std::move_only_function<void()> fn) {
  auto owned = std::make_unique<std::move_only_function<void()>>(std::move(fn));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  if (rc == 0) {
    rc = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
          const std::unique_ptr<std::move_only_function<void()>> work(static_cast<std::move_only_function<void()>*>(arg));
          // An exception that escapes the work ends in std::terminate here, because of the
          // noexcept.
          [&work]() noexcept { (*work)(); }();
          return nullptr;
        },
        owned.get());
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(system_error_text(rc));
  // Reached only once the thread exists; after a failed start, owned still frees the function.
  owned.release();  // the thread owns it now
  return {};
}

}  // namespace zelk
