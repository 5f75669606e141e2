/*
 * Runs the real shell on the calling thread while a driver thread plays the test's steps, and
 * talks to the test double through two functions looked up in its DLL. run_with_double loads the
 * DLL first and notes how long its log already is; the shell's start hook then starts the driver,
 * which hands the steps a DoubleControl that skips that much. When the steps return, the driver
 * asks the loop to end, and a watchdog does so if that takes too long. Both threads are joined
 * before the shell is destroyed, since both use it.
 */
#include "desktop/double_harness.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <sstream>
#include <thread>

#include "desktop/webview2_double/double_control.h"
#include "json/writer.h"
#include "desktop/config/pos_url.h"
#include "desktop/pages/start_page.h"

namespace zelk {

DoubleControl::DoubleControl(std::size_t log_start) : log_start_(log_start) {
  // Finds a DLL that is already loaded and does not load it, so the double must be in the process
  // by now.
  HMODULE module = GetModuleHandleW(L"WebView2Loader.dll");
  if (module != nullptr) {
    log_ = reinterpret_cast<void*>(GetProcAddress(module, "zelk_double_log"));
    raise_ = reinterpret_cast<void*>(GetProcAddress(module, "zelk_double_raise"));
  }
  EXPECT_NE(log_, nullptr) << "the shell did not load the test double";
}

std::vector<std::string> DoubleControl::log() const {
  if (log_ == nullptr) return {};
  const auto read = reinterpret_cast<ZelkDoubleLogFunction>(log_);
  // Called without a buffer, the function gives the log's length; the second call fills a text of
  // that size.
  std::string text(static_cast<std::size_t>(read(nullptr, 0)), '\0');
  text.resize(static_cast<std::size_t>(read(text.data(), static_cast<int>(text.size()))));
  text.erase(0, std::min(log_start_, text.size()));
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> DoubleControl::lines_starting(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& line : log()) {
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

std::vector<std::string> DoubleControl::wait_for(const std::string& prefix, std::size_t count,
                                                 std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto lines = lines_starting(prefix);
    // The log is read before the clock is checked, so even a zero limit gets one look. Callers
    // must check the size of the result.
    if (lines.size() >= count || std::chrono::steady_clock::now() > deadline) return lines;
    Sleep(10);
  }
}

std::string DoubleControl::raise(const std::string& spec) const {
  if (raise_ == nullptr) return "<no double>";
  const auto call = reinterpret_cast<ZelkDoubleRaiseFunction>(raise_);
  std::string out(65536, '\0');
  const int length = call(spec.c_str(), out.data(), static_cast<int>(out.size()));
  if (length < 0) return "<no web view>";
  // A longer result is cut to the buffer: a length of 70000 leaves 65536 characters.
  out.resize(static_cast<std::size_t>(length) < out.size() ? static_cast<std::size_t>(length) : out.size());
  return out;
}

int run_with_double(const AppConfig& config, CommandHandler handler,
                    const std::function<void(ShellApp& app, const DoubleControl& webview)>& steps,
                    LoadFailedHook load_failed) {
  // The double stays loaded for the whole test program; this run's log starts where the last ended.
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::wstring loader = std::wstring(self).substr(0, std::wstring(self).find_last_of(L'\\') + 1) + L"WebView2Loader.dll";
  HMODULE module = LoadLibraryExW(loader.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  const auto read_log = module != nullptr ? reinterpret_cast<ZelkDoubleLogFunction>(GetProcAddress(module, "zelk_double_log")) : nullptr;
  const std::size_t log_start = read_log != nullptr ? static_cast<std::size_t>(read_log(nullptr, 0)) : 0;

  std::thread driver;
  auto shell = build_shell(
      config, std::move(handler),
      [&](ShellApp& app) {
        open_pos_in_main_window(app, resolve_pos_url());
        // app and steps are held by reference, which works because this thread is joined before
        // run_with_double returns. A failed ASSERT in steps only leaves steps, so the exit below
        // still happens.
        driver = std::thread([&app, &steps, log_start] {
          {
            DoubleControl webview(log_start);
            steps(app, webview);
          }
          app.exit(0);
        });
      },
      std::move(load_failed));
  EXPECT_TRUE(shell.has_value()) << shell.error();
  if (!shell) return -1;
  auto* app = dynamic_cast<ShellApp*>(shell->get());
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    // 6000 waits of 10 ms make the 60 seconds; done is looked at before each, so a normal run ends
    // the watchdog quickly.
    for (int waited = 0; waited < 6000 && !done; ++waited) Sleep(10);
    if (!done) app->exit(124);
  });
  const int status = (*shell)->run();
  done = true;
  watchdog.join();
  // Not joinable when the start hook never ran.
  if (driver.joinable()) driver.join();
  shell->reset();
  return status;
}

// args_json travels as a JSON string, not an object: id 1, "window.title" and "{}" give
// {"id":1,"command":"window.title","args":"{}"}. extra_members goes in unchanged, so it must bring
// its own leading comma.
std::string web_message(const std::string& source, int id, const std::string& command, const std::string& args_json,
                        const std::string& extra_members) {
  return "message\t" + source + "\t{\"id\":" + std::to_string(id) + ",\"command\":" + json::quote(command) +
         ",\"args\":" + json::quote(args_json) + extra_members + "}";
}

}  // namespace zelk
