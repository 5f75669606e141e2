#include "desktop/shell/windows/webview_window.h"

#include <dwmapi.h>
#include <shlwapi.h>

#include <cmath>
#include <cwchar>
#include <optional>

#include "json/tree.h"
#include "json/writer.h"
#include "label_agent/routes/reply.h"
#include "desktop/shell/colour.h"
#include "desktop/shell/popup_rules.h"
#include "desktop/shell/windows/bridge_relay.h"
#include "desktop/shell/windows/document_print.h"
#include "desktop/shell/windows/load_failure.h"
#include "desktop/shell/windows/own_pages.h"
#include "desktop/shell/windows/system_launcher.h"
#include "desktop/shell/windows/webview2_loader.h"
#include "desktop/web/url.h"
#include "printing/spooler.h"
#include "support/log.h"
#include "support/text.h"

namespace zelk {
namespace {

constexpr const wchar_t* WINDOW_CLASS = L"ZelkWindow";
constexpr int APPLICATION_ICON = 1;  // the icon resource of the executable

// A string WebView2 handed over (freed here); nullopt when it is not valid UTF-16.
std::optional<std::string> take_text(LPWSTR text) {
  std::string out;
  const bool valid = text == nullptr || to_utf8(text, out);
  CoTaskMemFree(text);
  if (!valid) return std::nullopt;
  return out;
}

// A string WebView2 handed over (freed here); empty when it is not valid UTF-16.
std::string take_string(LPWSTR text) { return take_text(text).value_or(""); }

void register_window_class() {
  static const bool registered = [] {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = WINDOW_CLASS;
    window_class.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(APPLICATION_ICON), IMAGE_ICON,
                                                       GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    window_class.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(APPLICATION_ICON), IMAGE_ICON,
                                                         GetSystemMetrics(SM_CXSMICON),
                                                         GetSystemMetrics(SM_CYSMICON), 0));
    return RegisterClassExW(&window_class) != 0;
  }();
  (void)registered;
}

DWORD window_style(const WindowConfig& settings) {
  if (!settings.decorations) return WS_POPUP | WS_CLIPCHILDREN;
  DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  if (!settings.resizable) style &= ~WS_THICKFRAME;
  if (!settings.maximizable) style &= ~WS_MAXIMIZEBOX;
  if (!settings.minimizable) style &= ~WS_MINIMIZEBOX;
  return style;
}

DWORD window_ex_style(const WindowConfig& settings) {
  DWORD style = 0;
  if (settings.always_on_top) style |= WS_EX_TOPMOST;
  if (settings.skip_taskbar) style |= WS_EX_TOOLWINDOW;
  if (!settings.focusable) style |= WS_EX_NOACTIVATE;
  return style;
}

int scaled(double logical, UINT dpi) { return MulDiv(static_cast<int>(logical), static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }

// Whether the system asks applications for dark windows (Settings > Personalisation > Colours).
bool system_prefers_dark() {
  DWORD light = 1;
  DWORD size = sizeof light;
  const LSTATUS read = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                    L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  return read == ERROR_SUCCESS && light == 0;
}

// The configured colour as WebView2 takes it.
COREWEBVIEW2_COLOR web_view_colour(const std::string& text) {
  const Rgba colour = parse_colour(text);
  return COREWEBVIEW2_COLOR{colour.alpha, colour.red, colour.green, colour.blue};
}

// One step of the web view's set-up: unless an earlier step failed (result), subscribes fn to an
// event of source through its add method, and keeps the outcome in result. The subscriptions last
// as long as the web view, so their tokens are not kept.
template <const IID& Iid, class Source, class Interface, class Handler, class Fn>
void add_handler(HRESULT& result, Source* source,
                 HRESULT (STDMETHODCALLTYPE Interface::*add)(Handler*, EventRegistrationToken*), Fn fn) {
  if (FAILED(result)) return;
  EventRegistrationToken token{};
  result = (source->*add)(make_handler<Handler, Iid>(std::move(fn)).Get(), &token);
}

}  // namespace

WebViewWindow::WebViewWindow(WindowHost& host, WindowConfig settings, std::uint64_t popup)
    : host_(host),
      settings_(std::move(settings)),
      popup_(popup),
      self_(std::make_shared<WebViewWindow*>(this)),
      calls_(host.config(), settings_.label, host.runner(),
             [&ui = host.ui()](std::function<void()> fn) { ui.post(std::move(fn)); }) {}

std::expected<std::unique_ptr<WebViewWindow>, std::string> WebViewWindow::create(WindowHost& host,
                                                                                WindowConfig window_settings,
                                                                                std::uint64_t popup) {
  register_window_class();
  std::unique_ptr<WebViewWindow> self(new WebViewWindow(host, std::move(window_settings), popup));
  const WindowConfig& settings = self->settings_;
  const int x = settings.x ? static_cast<int>(*settings.x) : CW_USEDEFAULT;
  const int y = settings.y ? static_cast<int>(*settings.y) : CW_USEDEFAULT;
  self->window_ = CreateWindowExW(window_ex_style(settings), WINDOW_CLASS, to_wide(settings.title).c_str(),
                                  window_style(settings), x, y, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
  if (self->window_ == nullptr) {
    return std::unexpected("cannot create the window \"" + settings.label + "\" (os error " +
                           std::to_string(GetLastError()) + ")");
  }
  SetWindowLongPtrW(self->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self.get()));
  SetWindowLongPtrW(self->window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(window_procedure));
  if (!settings.closable) EnableMenuItem(GetSystemMenu(self->window_, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  if (settings.content_protected) SetWindowDisplayAffinity(self->window_, WDA_EXCLUDEFROMCAPTURE);
  self->size_for_dpi();
  self->apply_theme();
  self->calls_.attach(self.get());
  self->show();

  return self;
}

std::expected<void, std::string> WebViewWindow::start_web_view() { return create_controller(); }

std::expected<void, std::string> WebViewWindow::start_popup_web_view(ICoreWebView2NewWindowRequestedEventArgs* args,
                                                                     ICoreWebView2Deferral* deferral) {
  popup_request_ = args;
  popup_deferral_ = deferral;
  auto started = create_controller();
  if (!started) finish_popup_request(false);
  return started;
}

std::expected<void, std::string> WebViewWindow::create_controller() {
  auto created = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                              IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [self = self_](HRESULT result, ICoreWebView2Controller* controller) {
        // The window may have been closed while its web view was being made.
        if (*self != nullptr) {
          (*self)->controller_created(result, controller);
        } else if (controller != nullptr) {
          controller->Close();
        }
        return S_OK;
      });
  const HRESULT started = host_.environment()->CreateCoreWebView2Controller(window_, created.Get());
  if (FAILED(started)) return std::unexpected(webview2_failure_text(started));
  return {};
}

WebViewWindow::~WebViewWindow() {
  *self_ = nullptr;
  destroy();
}

void WebViewWindow::destroy() {
  if (window_ == nullptr) return;
  HWND window = window_;
  DestroyWindow(window);  // WM_DESTROY lets the controller go and tells the host
}

// The content area is width x height logical pixels at the window's own DPI; a centred window
// sits in the middle of its monitor's work area.
void WebViewWindow::size_for_dpi() {
  const UINT dpi = GetDpiForWindow(window_) != 0 ? GetDpiForWindow(window_) : USER_DEFAULT_SCREEN_DPI;
  RECT frame{0, 0, scaled(settings_.width, dpi), scaled(settings_.height, dpi)};
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_STYLE));
  const DWORD ex_style = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_EXSTYLE));
  AdjustWindowRectExForDpi(&frame, style, FALSE, ex_style, dpi);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  if (settings_.center && !(settings_.x && settings_.y)) {
    MONITORINFO monitor{sizeof(MONITORINFO)};
    GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& area = monitor.rcWork;
    SetWindowPos(window_, nullptr, area.left + (area.right - area.left - width) / 2,
                 area.top + (area.bottom - area.top - height) / 2, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    SetWindowPos(window_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

// The title bar follows the configured theme, or the system's light or dark setting.
void WebViewWindow::apply_theme() {
  const BOOL dark = settings_.theme ? *settings_.theme == "dark" : system_prefers_dark();
  constexpr DWORD USE_IMMERSIVE_DARK_MODE = 20;  // DWMWA_USE_IMMERSIVE_DARK_MODE, Windows 10 20H1 and later
  DwmSetWindowAttribute(window_, USE_IMMERSIVE_DARK_MODE, &dark, sizeof dark);
}

void WebViewWindow::show() {
  if (!settings_.visible) return;
  int how = settings_.focus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE;
  if (settings_.maximized) how = SW_SHOWMAXIMIZED;
  ShowWindow(window_, how);
  UpdateWindow(window_);
  if (settings_.focus && settings_.focusable) SetForegroundWindow(window_);
  if (settings_.fullscreen) toggle_full_screen();
}

void WebViewWindow::controller_created(HRESULT result, ICoreWebView2Controller* controller) {
  if (popup_ != 0) {
    // A pop-up that was closed, or whose web view failed, opens nothing; the program goes on.
    if (window_ == nullptr || FAILED(result) || controller == nullptr) {
      if (controller != nullptr) controller->Close();
      finish_popup_request(false);
      destroy();
      return;
    }
    controller_ = controller;
    const bool attached = SUCCEEDED(attach_web_view());
    finish_popup_request(attached);
    if (!attached) destroy();
    return;
  }
  if (FAILED(result) || controller == nullptr) host_.window_failed(webview2_failure_text(FAILED(result) ? result : E_FAIL));
  controller_ = controller;
  const HRESULT attached = attach_web_view();
  if (FAILED(attached)) host_.window_failed(webview2_failure_text(attached));
  host_.window_ready(settings_.label);
}

// Answers a pop-up's request: with its web view as the new window when opened, else with none
// (the request is handled, so the engine opens nothing either).
void WebViewWindow::finish_popup_request(bool opened) {
  if (popup_request_ == nullptr) return;
  if (opened) popup_request_->put_NewWindow(web_view_.Get());
  if (popup_deferral_ != nullptr) popup_deferral_->Complete();
  popup_request_.Reset();
  popup_deferral_.Reset();
}

// Sets the web view up before its first navigation: settings, the bridge, the own origin,
// navigation safety, new-window requests and keys; then loads the configured address (a pop-up's
// address is loaded by the engine once the web view is the request's new window).
HRESULT WebViewWindow::attach_web_view() {
  HRESULT result = controller_->get_CoreWebView2(web_view_.GetAddressOf());
  if (FAILED(result) || web_view_ == nullptr) return FAILED(result) ? result : E_FAIL;

  // Dropped files would otherwise take the window away from the POS page.
  if (auto controller4 = query<ICoreWebView2Controller4>(controller_.Get(), IID_ICoreWebView2Controller4)) {
    controller4->put_AllowExternalDrop(FALSE);
  }
  if (settings_.background_color) {
    if (auto controller2 = query<ICoreWebView2Controller2>(controller_.Get(), IID_ICoreWebView2Controller2)) {
      controller2->put_DefaultBackgroundColor(web_view_colour(*settings_.background_color));
    }
  }

  ComPtr<ICoreWebView2Settings> web_settings;
  result = web_view_->get_Settings(web_settings.GetAddressOf());
  if (FAILED(result)) return result;
  web_settings->put_IsScriptEnabled(settings_.javascript_disabled ? FALSE : TRUE);
  web_settings->put_IsWebMessageEnabled(TRUE);
  web_settings->put_AreHostObjectsAllowed(FALSE);
  web_settings->put_IsZoomControlEnabled(settings_.zoom_hotkeys_enabled ? TRUE : FALSE);
  web_settings->put_AreDevToolsEnabled(settings_.devtools.value_or(false) ? TRUE : FALSE);
  if (settings_.user_agent) {
    if (auto settings2 = query<ICoreWebView2Settings2>(web_settings.Get(), IID_ICoreWebView2Settings2)) {
      settings2->put_UserAgent(to_wide(*settings_.user_agent).c_str());
    }
  }
  if (!settings_.general_autofill_enabled) {
    if (auto settings4 = query<ICoreWebView2Settings4>(web_settings.Get(), IID_ICoreWebView2Settings4)) {
      settings4->put_IsGeneralAutofillEnabled(FALSE);
    }
  }

  result = web_view_->AddScriptToExecuteOnDocumentCreated(
      to_wide(bridge::webview2_document_script(host_.config().global_script_api)).c_str(), nullptr);
  if (SUCCEEDED(result)) result = start_agent_relay(web_settings.Get());
  add_handler<IID_ICoreWebView2WebMessageReceivedEventHandler>(
      result, web_view_.Get(), &ICoreWebView2::add_WebMessageReceived,
      [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) { return on_web_message(args); });
  add_handler<IID_ICoreWebView2ContentLoadingEventHandler>(
      result, web_view_.Get(), &ICoreWebView2::add_ContentLoading,
      [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
        ++document_;
        document_name_.clear();
        return S_OK;
      });
  add_handler<IID_ICoreWebView2NavigationStartingEventHandler>(
      result, web_view_.Get(), &ICoreWebView2::add_NavigationStarting,
      [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) { return on_navigation_starting(args); });
  add_handler<IID_ICoreWebView2NavigationCompletedEventHandler>(
      result, web_view_.Get(), &ICoreWebView2::add_NavigationCompleted,
      [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) { return on_navigation_completed(args); });
  add_handler<IID_ICoreWebView2NewWindowRequestedEventHandler>(
      result, web_view_.Get(), &ICoreWebView2::add_NewWindowRequested,
      [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) { return on_new_window_requested(args); });
  if (popup_ != 0) {
    add_handler<IID_ICoreWebView2DocumentTitleChangedEventHandler>(
        result, web_view_.Get(), &ICoreWebView2::add_DocumentTitleChanged,
        [this](ICoreWebView2*, IUnknown*) { return on_document_title_changed(); });
    // window.close() from the pop-up's page; the window goes once the event has returned.
    add_handler<IID_ICoreWebView2WindowCloseRequestedEventHandler>(
        result, web_view_.Get(), &ICoreWebView2::add_WindowCloseRequested, [this](ICoreWebView2*, IUnknown*) {
          PostMessageW(window_, WM_CLOSE, 0, 0);
          return S_OK;
        });
  }
  if (SUCCEEDED(result)) {
    result = web_view_->AddWebResourceRequestedFilter(own_pages_filter().c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }
  add_handler<IID_ICoreWebView2WebResourceRequestedEventHandler>(
      result, web_view_.Get(), &ICoreWebView2::add_WebResourceRequested,
      [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return on_web_resource_requested(args); });
  add_handler<IID_ICoreWebView2AcceleratorKeyPressedEventHandler>(
      result, controller_.Get(), &ICoreWebView2Controller::add_AcceleratorKeyPressed,
      [this](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) { return on_accelerator_key(args); });
  if (FAILED(result)) return result;

  fit_web_view();
  controller_->put_IsVisible(TRUE);
  if (GetForegroundWindow() == window_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  if (popup_ == 0) web_view_->Navigate(to_wide(settings_.url).c_str());
  return S_OK;
}

// The label agent relay: its document-creation script, and the relay that sends the page's
// requests with the web view's User-Agent.
//
// The runtime's local-network rule will come with permission kinds of its own (LocalNetwork,
// LoopbackNetwork), which the SDK served here (cmake/webview2.cmake) does not have yet. Once a
// served stable SDK has them, a PermissionRequested handler added here grants LoopbackNetwork to
// the pages the agent admits (check_relay_origin of the request's origin) and nothing else;
// every other request keeps the runtime's default.
HRESULT WebViewWindow::start_agent_relay(ICoreWebView2Settings* web_settings) {
  std::string user_agent;
  if (auto settings2 = query<ICoreWebView2Settings2>(web_settings, IID_ICoreWebView2Settings2)) {
    LPWSTR text = nullptr;
    if (SUCCEEDED(settings2->get_UserAgent(&text))) user_agent = take_string(text);
  }
  agent_relay_ = std::make_unique<AgentRelayWebView2>(host_.ui(), LABEL_AGENT_PORT, std::move(user_agent),
                                                      [self = self_](const std::string& json) {
                                                        WebViewWindow* window = *self;
                                                        if (window == nullptr || window->web_view_ == nullptr) return;
                                                        window->web_view_->PostWebMessageAsJson(to_wide(json).c_str());
                                                      });
  return web_view_->AddScriptToExecuteOnDocumentCreated(
      to_wide(AgentRelayWebView2::document_script(LABEL_AGENT_PORT)).c_str(), nullptr);
}

std::expected<void, std::string> WebViewWindow::navigate(const std::string& url) {
  if (web_view_ == nullptr) return std::unexpected(std::string("the web view is not ready"));
  const HRESULT result = web_view_->Navigate(to_wide(url).c_str());
  if (FAILED(result)) return std::unexpected("cannot navigate to " + url + " (" + hresult_text(result) + ")");
  return {};
}

void WebViewWindow::fit_web_view() {
  if (controller_ == nullptr) return;
  RECT client{};
  GetClientRect(window_, &client);
  controller_->put_Bounds(client);
}

// A message from the top-level document: {id, command, args, document}, or {document} alone, with
// which a new document announces its name. One longer than MAX_PAGE_MESSAGE_CHARS is dropped before
// it is parsed. The sender's address is the one WebView2 reports for the document, never anything
// the page wrote. WebView2 may deliver a message after the next document has started, so the
// sender is the document the message names, taken as it arrives.
HRESULT WebViewWindow::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR source = nullptr;
  LPWSTR json = nullptr;
  if (FAILED(args->get_Source(&source)) || FAILED(args->get_WebMessageAsJson(&json)) || json == nullptr ||
      wcsnlen(json, MAX_PAGE_MESSAGE_CHARS + 1) > MAX_PAGE_MESSAGE_CHARS) {
    CoTaskMemFree(source);
    CoTaskMemFree(json);
    return S_OK;
  }
  const std::string page_url = take_string(source);
  using json::JsonValue;
  const auto message = json::read_tree(take_string(json));
  if (!message || message->kind != JsonValue::Kind::object) return S_OK;
  if (agent_relay_ != nullptr && agent_relay_->receive(page_url, *message)) return S_OK;
  const JsonValue* id = message->find("id");
  const JsonValue* command = message->find("command");
  const JsonValue* call_args = message->find("args");
  const JsonValue* document_member = message->find("document");
  const std::string sender =
      document_member != nullptr && document_member->kind == JsonValue::Kind::string ? document_member->string : "";
  if (id == nullptr && command == nullptr && document_member != nullptr) {
    document_name_ = sender;
    return S_OK;
  }
  if (const JsonValue* form = message->find("postedForm");
      id == nullptr && command == nullptr && form != nullptr && form->kind == JsonValue::Kind::string) {
    posted_form_ = form->string;
    return S_OK;
  }
  // Without an id no answer can reach the caller; such messages do not come from the relay.
  if (id == nullptr || id->kind != JsonValue::Kind::number || command == nullptr ||
      command->kind != JsonValue::Kind::string) {
    return S_OK;
  }
  const std::string args_json = call_args != nullptr && call_args->kind == JsonValue::Kind::string ? call_args->string : "{}";
  // A call from a document that is no longer shown still runs (a print asked for is printed), but
  // its answer goes to no other document.
  const bool shown = sender == document_name_;
  calls_.handle(page_url, command->string, args_json,
                [self = self_, shown, document = document_, id = id->number_text,
                 name = command->string](bool ok, const std::string& payload) {
                  WebViewWindow* window = *self;
                  if (!shown || window == nullptr || window->web_view_ == nullptr || window->document_ != document) return;
                  window->web_view_->PostWebMessageAsJson(to_wide(answer_json(name, ok, payload, id)).c_str());
                });
  return S_OK;
}

// A file: address is never the POS page; a file dropped on the window must not replace it.
HRESULT WebViewWindow::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR uri = nullptr;
  if (FAILED(args->get_Uri(&uri))) return S_OK;
  const std::string address = take_string(uri);
  const auto url = parse_url(address);
  if (url && url->scheme == "file") {
    log_warning("window " + settings_.label + ": a navigation to a file: address was refused");
    return args->put_Cancel(TRUE);
  }
  UINT64 id = 0;
  if (SUCCEEDED(args->get_NavigationId(&id))) navigations_[id] = address;
  return S_OK;
}

HRESULT WebViewWindow::on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
  UINT64 id = 0;
  std::string address;
  if (SUCCEEDED(args->get_NavigationId(&id))) {
    if (const auto found = navigations_.find(id); found != navigations_.end()) {
      address = found->second;
      navigations_.erase(found);
    }
  }
  BOOL success = TRUE;
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  if (FAILED(args->get_IsSuccess(&success)) || success || FAILED(args->get_WebErrorStatus(&status))) return S_OK;
  int http_status = 0;
  if (auto args2 = query<ICoreWebView2NavigationCompletedEventArgs2>(args, IID_ICoreWebView2NavigationCompletedEventArgs2)) {
    args2->get_HttpStatusCode(&http_status);
  }
  // A pop-up's failed load is shown by the engine in the pop-up; the offline page is the main
  // window's.
  if (popup_ != 0) return S_OK;
  if (const auto reason = load_failure_reason(status, http_status); reason && !address.empty()) {
    host_.load_failed(settings_.label, address, *reason);
  }
  return S_OK;
}

HRESULT WebViewWindow::on_web_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  LPWSTR uri = nullptr;
  if (FAILED(args->get_Request(request.GetAddressOf())) || FAILED(request->get_Uri(&uri))) return S_OK;
  const auto page = own_page_response(take_string(uri), host_.config().csp);
  if (!page) return S_OK;
  ComPtr<IStream> content;
  content.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(page->body.data()), static_cast<UINT>(page->body.size())));
  if (content == nullptr) return E_OUTOFMEMORY;
  ComPtr<ICoreWebView2WebResourceResponse> response;
  const HRESULT created = host_.environment()->CreateWebResourceResponse(
      content.Get(), page->status, to_wide(page->reason).c_str(), to_wide(page->headers).c_str(),
      response.GetAddressOf());
  if (FAILED(created)) return created;
  return args->put_Response(response.Get());
}

// A window.open, a link or form with a target, from this window's page. Requests without a user
// gesture are refused (the engine's own pop-up blocker is off inside WebView2). Every request is
// handled here, so the engine never opens a window of its own.
HRESULT WebViewWindow::on_new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args) {
  const HRESULT handled = args->put_Handled(TRUE);
  if (FAILED(handled)) return handled;
  BOOL user_initiated = FALSE;
  if (FAILED(args->get_IsUserInitiated(&user_initiated)) || !user_initiated) return S_OK;
  LPWSTR uri = nullptr;
  LPWSTR source = nullptr;
  if (FAILED(args->get_Uri(&uri)) || FAILED(web_view_->get_Source(&source))) {
    CoTaskMemFree(uri);
    CoTaskMemFree(source);
    return S_OK;
  }
  // An address that does not convert would read as a blank one: it opens nothing.
  const auto target = take_text(uri);
  const std::string opener = take_string(source);
  // WebView2 does not say how the window's page is asked for: a form posted to it was announced.
  const bool posted_form = target && !posted_form_.empty() && *target == posted_form_;
  posted_form_.clear();
  if (!target) return S_OK;
  switch (route_popup(host_.config(), settings_.label, opener, *target, posted_form)) {
    case PopupRoute::program_window:
      log_info("window " + settings_.label + ": pop-up for " + address_for_log(*target));
      host_.open_popup(*this, args);
      break;
    case PopupRoute::system_browser:
    case PopupRoute::system_handler:
      // Started once the event has returned: the shell may take its time over it.
      host_.ui().post([url = *target] { open_with_system(url); });
      break;
    case PopupRoute::nothing:
      log_warning("window " + settings_.label + ": new window for " + address_for_log(*target) + " refused");
      break;
  }
  return S_OK;
}

// A pop-up is titled from its page.
HRESULT WebViewWindow::on_document_title_changed() {
  LPWSTR title = nullptr;
  if (web_view_ == nullptr || FAILED(web_view_->get_DocumentTitle(&title))) return S_OK;
  const std::string text = take_string(title);
  if (!text.empty()) SetWindowTextW(window_, to_wide(text).c_str());
  return S_OK;
}

// F11 switches full screen on and off.
HRESULT WebViewWindow::on_accelerator_key(ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
  COREWEBVIEW2_KEY_EVENT_KIND kind{};
  UINT key = 0;
  if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key))) return S_OK;
  if (key != VK_F11) return S_OK;
  if (kind == COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN) {
    COREWEBVIEW2_PHYSICAL_KEY_STATUS status{};
    if (SUCCEEDED(args->get_PhysicalKeyStatus(&status)) && !status.WasKeyDown) toggle_full_screen();
  }
  return args->put_Handled(TRUE);
}

void WebViewWindow::toggle_full_screen() {
  if (!full_screen_) {
    style_before_full_screen_ = GetWindowLongPtrW(window_, GWL_STYLE);
    placement_before_full_screen_.length = sizeof placement_before_full_screen_;
    GetWindowPlacement(window_, &placement_before_full_screen_);
    MONITORINFO monitor{sizeof(MONITORINFO)};
    GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor);
    SetWindowLongPtrW(window_, GWL_STYLE, (style_before_full_screen_ & ~WS_OVERLAPPEDWINDOW) | WS_POPUP);
    const RECT& area = monitor.rcMonitor;
    SetWindowPos(window_, HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
                 SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  } else {
    SetWindowLongPtrW(window_, GWL_STYLE, style_before_full_screen_);
    SetWindowPlacement(window_, &placement_before_full_screen_);
    SetWindowPos(window_, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  }
  full_screen_ = !full_screen_;
}

LRESULT CALLBACK WebViewWindow::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<WebViewWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return self->on_message(message, wparam, lparam);
}

LRESULT WebViewWindow::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SIZE:
      fit_web_view();
      return 0;
    case WM_MOVE:
      if (controller_ != nullptr) controller_->NotifyParentWindowPositionChanged();
      return 0;
    case WM_SETFOCUS:
      if (controller_ != nullptr) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      const UINT dpi = GetDpiForWindow(window_) != 0 ? GetDpiForWindow(window_) : USER_DEFAULT_SCREEN_DPI;
      const auto frame_size = [&](double width, double height) {
        RECT frame{0, 0, scaled(width, dpi), scaled(height, dpi)};
        AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_STYLE)), FALSE,
                                 static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_EXSTYLE)), dpi);
        return POINT{frame.right - frame.left, frame.bottom - frame.top};
      };
      if (settings_.min_width || settings_.min_height) {
        limits->ptMinTrackSize = frame_size(settings_.min_width.value_or(1), settings_.min_height.value_or(1));
      }
      if (settings_.max_width || settings_.max_height) {
        limits->ptMaxTrackSize = frame_size(settings_.max_width.value_or(32767), settings_.max_height.value_or(32767));
      }
      return 0;
    }
    case WM_SETTINGCHANGE:
      if (lparam != 0 && !settings_.theme && lstrcmpW(reinterpret_cast<LPCWSTR>(lparam), L"ImmersiveColorSet") == 0) {
        apply_theme();
      }
      break;
    case WM_CLOSE:
      if (!settings_.closable) return 0;
      DestroyWindow(window_);
      return 0;
    case WM_DESTROY: {
      SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      finish_popup_request(false);
      if (controller_ != nullptr) controller_->Close();
      controller_.Reset();
      web_view_.Reset();
      window_ = nullptr;
      host_.window_destroyed(settings_.label, popup_);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

std::string WebViewWindow::title() {
  const int length = GetWindowTextLengthW(window_);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window_, text.data(), length + 1)));
  std::string out;
  if (!to_utf8(text, out)) out.clear();
  return out;
}

std::pair<long, long> WebViewWindow::inner_size() {
  RECT client{};
  GetClientRect(window_, &client);
  const double scale = scale_factor();
  return {std::lround((client.right - client.left) / scale), std::lround((client.bottom - client.top) / scale)};
}

std::pair<long, long> WebViewWindow::outer_position() {
  RECT frame{};
  GetWindowRect(window_, &frame);
  return {frame.left, frame.top};
}

bool WebViewWindow::is_maximized() { return IsZoomed(window_) != FALSE; }
bool WebViewWindow::is_focused() { return GetForegroundWindow() == window_; }
bool WebViewWindow::is_visible() { return IsWindowVisible(window_) != FALSE; }

double WebViewWindow::scale_factor() {
  const UINT dpi = GetDpiForWindow(window_);
  return dpi != 0 ? static_cast<double>(dpi) / USER_DEFAULT_SCREEN_DPI : 1.0;
}

void WebViewWindow::toggle_maximize() { ShowWindow(window_, IsZoomed(window_) ? SW_RESTORE : SW_MAXIMIZE); }

// One document at a time per window: the engine would refuse a second print while the first runs.
void WebViewWindow::print_document(const PrintDocumentRequest& request, PrintDone done) {
  if (printing_) {
    done(false, json::quote(ALREADY_PRINTING_TEXT));
    return;
  }
  if (web_view_ == nullptr) {
    done(false, json::quote("The calling window is not known"));
    return;
  }
  std::string printer;
  if (request.printer) {
    printer = *request.printer;
  } else if (auto name = default_printer_name(); name && !name->empty()) {
    printer = *name;
  } else {
    done(false, json::quote(NO_DEFAULT_PRINTER_TEXT));
    return;
  }
  printing_ = true;
  print_web_view_document(web_view_.Get(), host_.environment(), printer, request,
                          [self = self_, done = std::move(done)](bool ok, const std::string& payload) {
                            if (WebViewWindow* window = *self) window->printing_ = false;
                            done(ok, payload);
                          });
}

}  // namespace zelk
