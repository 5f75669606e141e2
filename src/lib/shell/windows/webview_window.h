// One window of the Windows shell: a Win32 top-level window from the window's configuration with
// a WebView2 controller in it, the bridge transport (document-creation script, WebMessageReceived,
// PostWebMessageAsJson), the application's own origin, navigation safety, F11 full screen and
// failed-load reports.
//
// UI thread only.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>

#include "lib/config/app_config.h"
#include "lib/shell/command_bridge.h"
#include "lib/shell/shell.h"
#include "lib/shell/windows/com_handler.h"
#include "lib/shell/windows/ui_thread.h"

namespace zelk {

class WebViewWindow;

// What a window needs from the shell that owns it.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual const AppConfig& config() const = 0;
  virtual CommandRunner& runner() = 0;
  virtual const UiThread& ui() const = 0;
  virtual ICoreWebView2Environment* environment() = 0;
  // The window with this label, or nullptr once it is gone.
  virtual WebViewWindow* find(const std::string& label) = 0;
  // The window's web view exists and is loading the configured address.
  virtual void window_ready(const std::string& label) = 0;
  // The web view could not be created; ends the program with a fatal message.
  [[noreturn]] virtual void window_failed(const std::string& reason) = 0;
  // The Win32 window was destroyed (closed by the user or at the end of the loop).
  virtual void window_destroyed(const std::string& label) = 0;
  // A main-frame load failed before any answer came.
  virtual void load_failed(const std::string& label, const std::string& url, const std::string& reason) = 0;
};

class WebViewWindow final : public ShellWindow, private BuiltinWindow {
 public:
  // Creates and shows the Win32 window.
  static std::expected<std::unique_ptr<WebViewWindow>, std::string> create(WindowHost& host,
                                                                          const WindowConfig& settings);
  // Starts creating the window's web view (once the host can find the window by its label);
  // window_ready or window_failed follows.
  std::expected<void, std::string> start_web_view();
  ~WebViewWindow() override;

  std::expected<void, std::string> navigate(const std::string& url) override;

  HWND handle() const { return window_; }
  void destroy();

 private:
  WebViewWindow(WindowHost& host, const WindowConfig& settings);
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT on_message(UINT message, WPARAM wparam, LPARAM lparam);

  void size_for_dpi();
  void apply_theme();
  void show();
  void controller_created(HRESULT result, ICoreWebView2Controller* controller);
  HRESULT attach_web_view();
  void fit_web_view();
  void toggle_full_screen();

  HRESULT on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
  HRESULT on_web_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_accelerator_key(ICoreWebView2AcceleratorKeyPressedEventArgs* args);

  // BuiltinWindow
  std::string title() override;
  std::pair<long, long> inner_size() override;
  std::pair<long, long> outer_position() override;
  bool is_maximized() override;
  bool is_focused() override;
  bool is_visible() override;
  double scale_factor() override;
  void toggle_maximize() override;

  WindowHost& host_;
  const WindowConfig& settings_;
  CommandBridge calls_;
  HWND window_ = nullptr;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> web_view_;
  // Counts the documents the web view has started to show: an answer meant for one document is
  // not handed to the next.
  std::uint64_t document_ = 0;
  // The name the shown document announced for itself (empty until it has); a call is answered
  // only when it carries this name, that is when its document is still the one shown.
  std::string document_name_;
  std::map<UINT64, std::string> navigations_;  // main-frame navigations under way: id -> address
  bool full_screen_ = false;
  WINDOWPLACEMENT placement_before_full_screen_{};
  LONG_PTR style_before_full_screen_ = 0;
};

}  // namespace zelk
