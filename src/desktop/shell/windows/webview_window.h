// One window of the Windows shell: a Win32 top-level window from the window's configuration, or a
// pop-up a page opened, with a WebView2 controller in it, the bridge transport (document-creation
// script, WebMessageReceived, PostWebMessageAsJson), the label agent relay
// (agent_relay_webview2.h), the application's own origin, navigation safety, new-window requests,
// F11 full screen and failed-load reports.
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

#include "desktop/config/app_config.h"
#include "desktop/shell/command_bridge.h"
#include "desktop/shell/shell.h"
#include "desktop/shell/windows/agent_relay_webview2.h"
#include "desktop/shell/windows/com_handler.h"
#include "desktop/shell/windows/ui_thread.h"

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
  // The window's web view exists and is loading the configured address.
  virtual void window_ready(const std::string& label) = 0;
  // The web view could not be created; ends the program with a fatal message.
  [[noreturn]] virtual void window_failed(const std::string& reason) = 0;
  // The Win32 window was destroyed (closed by the user or at the end of the loop). popup: the
  // pop-up's number, 0 for a window of the configuration.
  virtual void window_destroyed(const std::string& label, std::uint64_t popup) = 0;
  // A main-frame load failed before any answer came (windows of the configuration only).
  virtual void load_failed(const std::string& label, const std::string& url, const std::string& reason) = 0;
  // A page of opener asked for a new window that opens in the program (args is handled already):
  // the host opens a pop-up for it, or nothing when it cannot.
  virtual void open_popup(WebViewWindow& opener, ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

class WebViewWindow final : public ShellWindow, private BuiltinWindow {
 public:
  // Creates and shows the Win32 window. popup: 0 for a window of the configuration, else the
  // pop-up's number in the host.
  static std::expected<std::unique_ptr<WebViewWindow>, std::string> create(WindowHost& host, WindowConfig settings,
                                                                          std::uint64_t popup = 0);
  // Starts creating the web view of a window of the configuration; window_ready or window_failed
  // follows, and the web view loads the configured address.
  std::expected<void, std::string> start_web_view();
  // Starts creating the web view of a pop-up for the new-window request args under its deferral:
  // once the web view is set up it becomes the request's new window, which the engine loads, and
  // the deferral completes. Should the web view fail, the deferral completes with no new window
  // and the pop-up closes.
  std::expected<void, std::string> start_popup_web_view(ICoreWebView2NewWindowRequestedEventArgs* args,
                                                        ICoreWebView2Deferral* deferral);
  ~WebViewWindow() override;

  std::expected<void, std::string> navigate(const std::string& url) override;

  HWND handle() const { return window_; }
  const WindowConfig& settings() const { return settings_; }
  void destroy();

 private:
  WebViewWindow(WindowHost& host, WindowConfig settings, std::uint64_t popup);
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT on_message(UINT message, WPARAM wparam, LPARAM lparam);

  void size_for_dpi();
  void apply_theme();
  void show();
  std::expected<void, std::string> create_controller();
  void controller_created(HRESULT result, ICoreWebView2Controller* controller);
  void finish_popup_request(bool opened);
  HRESULT attach_web_view();
  HRESULT start_agent_relay(ICoreWebView2Settings* web_settings);
  void fit_web_view();
  void toggle_full_screen();

  HRESULT on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
  HRESULT on_web_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_accelerator_key(ICoreWebView2AcceleratorKeyPressedEventArgs* args);
  HRESULT on_new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args);
  HRESULT on_document_title_changed();

  // BuiltinWindow
  std::string title() override;
  std::pair<long, long> inner_size() override;
  std::pair<long, long> outer_position() override;
  bool is_maximized() override;
  bool is_focused() override;
  bool is_visible() override;
  double scale_factor() override;
  void toggle_maximize() override;
  void print_document(const PrintDocumentRequest& request, PrintDone done) override;

  WindowHost& host_;
  const WindowConfig settings_;
  const std::uint64_t popup_;
  // Points at the window while it exists, and at nothing after: callbacks that may come later
  // (web view creation, answers from the command thread) hold it.
  std::shared_ptr<WebViewWindow*> self_;
  CommandBridge calls_;
  HWND window_ = nullptr;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> web_view_;
  // A pop-up's request while its web view is being made.
  ComPtr<ICoreWebView2NewWindowRequestedEventArgs> popup_request_;
  ComPtr<ICoreWebView2Deferral> popup_deferral_;
  // Counts the documents the web view has started to show: an answer meant for one document is
  // not handed to the next.
  std::uint64_t document_ = 0;
  // The name the shown document announced for itself (empty until it has); a call is answered
  // only when it carries this name, that is when its document is still the one shown.
  std::string document_name_;
  // The address of a form the shown document is sending with POST to a new window, as its relay
  // announced it just before: the new-window request that follows names the address alone.
  std::string posted_form_;
  // The page's requests to the label agent, once the web view exists.
  std::unique_ptr<AgentRelayWebView2> agent_relay_;
  std::map<UINT64, std::string> navigations_;  // main-frame navigations under way: id -> address
  bool full_screen_ = false;
  bool printing_ = false;  // a print_document of this window's web view is under way
  WINDOWPLACEMENT placement_before_full_screen_{};
  LONG_PTR style_before_full_screen_ = 0;
};

}  // namespace zelk
