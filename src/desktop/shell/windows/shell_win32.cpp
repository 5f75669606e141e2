// The window shell on Win32 + WebView2: one WebView2 environment for the program (its user data
// folder per user under the local application-data folder), the windows of the configuration and
// the pop-ups their pages open, the start hook, and the message loop.
#include <windows.h>

#include <WebView2.h>
#include <objbase.h>
#include <shlobj.h>

#include <filesystem>
#include <map>
#include <memory>

#include "desktop/commands/native_commands.h"
#include "desktop/shell/popup_rules.h"
#include "desktop/shell/shell.h"
#include "desktop/shell/windows/com_handler.h"
#include "desktop/shell/windows/popup_window.h"
#include "desktop/shell/windows/ui_thread.h"
#include "desktop/shell/windows/webview2_loader.h"
#include "desktop/shell/windows/webview_window.h"
#include "support/environment.h"
#include "support/log.h"
#include "support/process.h"

namespace zelk {
namespace {

// Where WebView2 keeps cookies, storage and caches: the configured data directory, else
// <local application data>\<product>\WebView2. Never beside the executable: WebView2's default
// there fails in Program Files, and the POS login would not persist.
std::expected<std::filesystem::path, std::string> user_data_folder(const AppConfig& config) {
  for (const auto& window : config.windows) {
    if (window.create && window.data_directory) return std::filesystem::path(*window.data_directory);
  }
  std::filesystem::path base;
  if (auto local = read_env_path("LOCALAPPDATA"); local && !local->empty()) {
    base = *local;
  } else {
    PWSTR known = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known))) base = known;
    CoTaskMemFree(known);
  }
  if (base.empty()) return std::unexpected(std::string("cannot find the local application data folder"));
  return base / std::filesystem::path(config.product_name) / L"WebView2";
}

class Win32Shell final : public Shell, public ShellApp, public WindowHost {
 public:
  Win32Shell(AppConfig config, std::unique_ptr<CommandRunner> runner, StartHook start_hook,
             LoadFailedHook load_failed)
      : config_(std::move(config)),
        runner_(std::move(runner)),
        start_hook_(std::move(start_hook)),
        load_failed_(std::move(load_failed)) {}

  ~Win32Shell() override {
    ending_ = true;
    runner_.reset();  // lets the call in progress finish; calls not started are dropped
    popups_.clear();
    windows_.clear();
    ui_.drain();  // answers still queued settle now, while the shell exists
  }

  // Opens the UI thread's queue and starts creating the environment. A failure the loader gives
  // at once is the shell's build error; one the completion reports ends the program once the
  // loop runs.
  std::expected<void, std::string> open() {
    if (!ui_.open()) return std::unexpected("cannot create the shell's message window (os error " + std::to_string(GetLastError()) + ")");
    const auto create_environment = load_webview2_loader();
    if (!create_environment) return std::unexpected(create_environment.error());
    const auto folder = user_data_folder(config_);
    if (!folder) return std::unexpected(folder.error());
    auto completed = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                  IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [this](HRESULT result, ICoreWebView2Environment* environment) {
          environment_result_ = FAILED(result) ? result : (environment == nullptr ? E_FAIL : S_OK);
          environment_ = environment;
          if (running_) environment_settled();
          return S_OK;
        });
    const HRESULT started = (*create_environment)(nullptr, folder->c_str(), nullptr, completed.Get());
    if (FAILED(started)) return std::unexpected(webview2_failure_text(started));
    return {};
  }

  int run() override {
    ui_.post([this] {
      running_ = true;
      if (environment_result_) environment_settled();
    });
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    // Asked to exit with windows still open: close them now, the loop is over.
    ending_ = true;
    popups_.clear();
    windows_.clear();
    return status_;
  }

  ShellWindow* window(std::string_view label) override { return find(std::string(label)); }

  void exit(int status) override {
    ui_.post([this, status] {
      status_ = status;
      PostQuitMessage(status);
    });
  }

  // WindowHost
  const AppConfig& config() const override { return config_; }
  CommandRunner& runner() override { return *runner_; }
  const UiThread& ui() const override { return ui_; }
  ICoreWebView2Environment* environment() override { return environment_.Get(); }

  void window_ready(const std::string& label) override {
    waiting_.erase(label);
    if (waiting_.empty()) run_start_hook();
  }

  [[noreturn]] void window_failed(const std::string& reason) override { fail(reason); }

  void window_destroyed(const std::string& label, std::uint64_t popup) override {
    if (ending_) return;
    ui_.post([this, label, popup] {
      if (ending_) return;
      if (popup != 0) {
        popups_.erase(popup);
        return;
      }
      windows_.erase(label);
      waiting_.erase(label);
      // The pop-ups go with the last window of the configuration, and the program ends.
      if (windows_.empty()) {
        popups_.clear();
        PostQuitMessage(status_);
      }
    });
  }

  void load_failed(const std::string& label, const std::string& url, const std::string& reason) override {
    if (load_failed_) load_failed_(*this, label, url, reason);
  }

  // A pop-up window under the request's deferral, unless MAX_POPUP_WINDOWS are open already or
  // the window cannot be made; then nothing opens.
  void open_popup(WebViewWindow& opener, ICoreWebView2NewWindowRequestedEventArgs* args) override {
    std::size_t open = 0;
    for (const auto& [number, window] : popups_) {
      if (window->handle() != nullptr) ++open;
    }
    if (open >= MAX_POPUP_WINDOWS) return;
    ComPtr<ICoreWebView2Deferral> deferral;
    if (FAILED(args->GetDeferral(deferral.GetAddressOf())) || deferral == nullptr) return;
    ComPtr<ICoreWebView2WindowFeatures> features;
    if (FAILED(args->get_WindowFeatures(features.GetAddressOf()))) features.Reset();
    const std::uint64_t number = ++popups_made_;
    auto window = WebViewWindow::create(*this, popup_window_config(opener.settings(), opener.handle(), features.Get()),
                                        number);
    if (!window) {
      deferral->Complete();
      return;
    }
    WebViewWindow* created = window->get();
    popups_[number] = std::move(*window);
    if (!created->start_popup_web_view(args, deferral.Get())) popups_.erase(number);
  }

 private:
  WebViewWindow* find(const std::string& label) {
    const auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second.get();
  }

  [[noreturn]] static void fail(const std::string& reason) {
    exit_with_fatal_message(std::string(SHELL_START_FAILED) + ": " + reason);
  }

  // The environment exists (or failed): create the configured windows; the start hook runs once
  // all their web views exist.
  void environment_settled() {
    if (FAILED(*environment_result_)) fail(webview2_failure_text(*environment_result_));
    for (const auto& settings : config_.windows) {
      if (!settings.create) continue;
      auto window = WebViewWindow::create(*this, settings);
      if (!window) fail(window.error());
      WebViewWindow* created = window->get();
      windows_[settings.label] = std::move(*window);
      waiting_[settings.label] = true;
      if (auto started = created->start_web_view(); !started) fail(started.error());
    }
    if (waiting_.empty()) run_start_hook();
  }

  void run_start_hook() {
    if (hook_ran_) return;
    hook_ran_ = true;
    if (start_hook_) start_hook_(*this);
  }

  AppConfig config_;
  std::unique_ptr<CommandRunner> runner_;
  StartHook start_hook_;
  LoadFailedHook load_failed_;
  UiThread ui_;
  ComPtr<ICoreWebView2Environment> environment_;
  std::optional<HRESULT> environment_result_;
  std::map<std::string, std::unique_ptr<WebViewWindow>> windows_;
  std::map<std::string, bool> waiting_;  // windows whose web view is still being made
  std::map<std::uint64_t, std::unique_ptr<WebViewWindow>> popups_;  // by number, from 1
  std::uint64_t popups_made_ = 0;
  bool running_ = false;
  bool hook_ran_ = false;
  bool ending_ = false;
  int status_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<Shell>, std::string> build_shell(const AppConfig& config, CommandHandler handler,
                                                               StartHook start_hook, LoadFailedHook load_failed) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) return std::unexpected(std::string("cannot prepare COM on the main thread"));
  log_info("WebView2 runtime " + webview2_runtime_version());
  auto runner = CommandRunner::start(std::move(handler), plan_native_command);
  if (!runner) return std::unexpected(runner.error());
  auto shell = std::make_unique<Win32Shell>(config, std::move(*runner), std::move(start_hook), std::move(load_failed));
  if (auto opened = shell->open(); !opened) return std::unexpected(opened.error());
  return shell;
}

}  // namespace zelk
