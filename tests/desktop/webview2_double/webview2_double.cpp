// A test double of WebView2Loader.dll: it stands in for the WebView2 loader and runtime, which
// cannot run here, so that tests drive the real Windows shell through the real Win32 calls up to
// that edge. It is built from the SDK's own header: every object derives from the header's
// interfaces, so the compiler checks each method against the runtime's method order; methods the
// shell does not use return E_NOTIMPL. It records what the shell calls and lets tests raise the
// runtime's events (see double_control.h). It is never shipped.
#include <windows.h>

#include <WebView2.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/webview2_double/double_control.h"

namespace {

using Microsoft::WRL::ComPtr;

// A length of -1 makes WideCharToMultiByte count the terminator, so the result is one shorter than
// size: a single U+00E9 needs 2 bytes plus the terminator, size is 3 and out holds 2. Null gives
// an empty string, which lets callers pass the shell's optional pointers straight in.
std::string utf8(LPCWSTR text) {
  if (text == nullptr) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  // Size 1 means only a terminator, so there is nothing to convert. Otherwise the call writes size
  // bytes, and its last one, the zero, lands on the string's own terminator.
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

// The reverse of utf8, with the same measure-then-convert steps. It reads up to the first zero
// byte, so text with an embedded zero is cut there.
std::wstring wide(const std::string& text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(size > 0 ? size - 1 : 0, L'\0');
  if (size > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
  return out;
}

// A string handed to the shell, which frees it with CoTaskMemFree.
HRESULT give(const std::string& text, LPWSTR* out) {
  // Nothing is allocated before this check, so a null out costs the caller nothing to clean up.
  if (out == nullptr) return E_POINTER;
  const std::wstring value = wide(text);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc((value.size() + 1) * sizeof(wchar_t)));
  // After a failed allocation *out is already null, so the caller has no stale pointer to free.
  if (*out == nullptr) return E_OUTOFMEMORY;
  // The extra element is the terminator. For "ab" the block is 3 wide characters, 6 bytes on
  // Windows, and all 3 are copied.
  std::copy(value.c_str(), value.c_str() + value.size() + 1, *out);
  return S_OK;
}

// An unset variable and an empty one look the same to callers. The value is looked up on each
// call, not cached.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The call log.
std::mutex log_mutex;
// Grows for as long as the DLL is loaded; a new environment does not clear it. Guarded by
// log_mutex, since the UI thread appends while a test thread reads.
std::string log_text;

// Adds one line to the log in memory and, when a log file is named, to that file. The lock covers
// both, so lines keep the same order in each. The mutex is not recursive: nothing called from here
// may call record again.
void record(const std::string& line) {
  std::lock_guard lock(log_mutex);
  log_text += line + "\n";
  const std::string file = env("ZELK_WEBVIEW2_DOUBLE_LOG");
  if (!file.empty()) {
    // Opened and closed for each line, so that a test watching from another process finds every
    // finished line on disk even if the shell ends abruptly. Binary mode keeps "\n" as one byte.
    // When the file cannot be opened, the line stays in log_text only.
    if (FILE* out = std::fopen(file.c_str(), "ab")) {
      std::fwrite(line.data(), 1, line.size(), out);
      std::fputc('\n', out);
      std::fclose(out);
    }
  }
}

// Any nonzero BOOL is logged as "1", so a caller that passes something other than TRUE still gives
// the same log line.
std::string flag(BOOL value) { return value ? "1" : "0"; }

// A COM object answering for the listed interfaces.
template <class Interface>
class Object : public Interface {
 public:
  // The list must name each interface version the object answers for, older ones included, because
  // QueryInterface compares ids exactly and knows nothing of inheritance between them.
  explicit Object(std::vector<const IID*> iids) : iids_(std::move(iids)) {}
  virtual ~Object() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    // The order follows the COM rule: reject a null out, clear *out, then look for a match, so
    // that a failed query leaves null behind.
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *out = static_cast<Interface*>(this);
    } else {
      // The same pointer serves each listed id because the interface versions derive from one
      // another in a single line. An Interface with a second, unrelated base would need its own
      // cast here.
      for (const IID* iid : iids_) {
        if (IsEqualIID(riid, *iid)) *out = static_cast<Interface*>(this);
      }
    }
    // An id that is not listed fails just as it would on a runtime too old to know it, so the
    // shell's handling of missing interfaces can run here too.
    if (*out == nullptr) return E_NOINTERFACE;
    // The pointer handed out carries its own reference, which the caller must release.
    this->AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // The count is kept in a local because the member is gone after delete this. The virtual
  // destructor makes the delete reach the derived class.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::vector<const IID*> iids_;
  // Starts at 1, the creator's reference. make gives that one to a ComPtr, so a new object must
  // not be given an AddRef of its own on creation. Atomic, since references may be dropped on
  // different threads.
  std::atomic<ULONG> references_{1};
};

// Attach takes over the reference the constructor started with; assigning the raw pointer instead
// would add a second one and the object would never be freed. Callers that hand the object to the
// shell then use Detach, which passes that single reference on.
template <class T, class... Args>
ComPtr<T> make(Args&&... args) {
  ComPtr<T> out;
  out.Attach(new T(std::forward<Args>(args)...));
  return out;
}

// Event handlers the shell added, in order.
template <class Handler>
struct Handlers {
  // Holds a reference to the owner's tag, not a copy, so the owner must declare its tag_ before
  // its Handlers members and must not move in memory. Owners are made on the heap by make and stay
  // put.
  explicit Handlers(const std::string& tag) : tag(tag) {}
  const std::string& tag;  // the owner's log prefix
  std::vector<ComPtr<Handler>> list;
  HRESULT add(Handler* handler, EventRegistrationToken* token, const char* name) {
    // Checked before anything is stored, so a refused registration leaves neither a handler nor a
    // log line.
    if (handler == nullptr || token == nullptr) return E_POINTER;
    list.emplace_back(handler);
    // Tokens are the position counted from 1: the first handler gets 1, the second 2. They stay
    // unique because handlers are never taken out; the remove methods return E_NOTIMPL.
    token->value = static_cast<INT64>(list.size());
    record(tag + "add_" + name);
    return S_OK;
  }
};

// The UI thread's message window: the double answers from the UI thread, as the runtime does.
constexpr UINT RUN_WORK = WM_APP + 1;
// Null until an environment has been asked for. It belongs to the thread that opened it, so work
// sent or posted to it runs on that thread, from whichever thread it came.
HWND ui_window = nullptr;

// Runs the std::function whose address is in lparam. wparam tells who owns it: 1 from post_ui, 0
// from zelk_double_raise.
LRESULT CALLBACK ui_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == RUN_WORK) {
    auto* work = reinterpret_cast<std::function<void()>*>(lparam);
    (*work)();
    if (wparam != 0) delete work;  // posted work is owned by the message; sent work by the sender
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Must be called on the shell's UI thread, since a window's messages are handled by the thread
// that created it. Later calls do nothing, so a second environment shares the first one's window.
void open_ui_window() {
  if (ui_window != nullptr) return;
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = ui_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"ZelkWebView2Double";
  RegisterClassExW(&window_class);
  // HWND_MESSAGE makes a message-only window: it is never shown and gets no broadcasts, so it does
  // not disturb the shell's own windows.
  ui_window = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
}

// Runs work later on the UI thread, from its message loop.
void post_ui(std::function<void()> work) {
  // The function is moved to the heap because the caller has returned by the time the message is
  // handled. The 1 tells ui_procedure to delete it after the run.
  PostMessageW(ui_window, RUN_WORK, 1, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(work))));
}

// ---------------------------------------------------------------------------------------------
// Event arguments

class WebMessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  // The json text is passed on exactly as the test wrote it and is not parsed, so a test can also
  // send malformed JSON to the shell.
  WebMessageArgs(std::string source, std::string json)
      : Object({&IID_ICoreWebView2WebMessageReceivedEventArgs}), source_(std::move(source)), json_(std::move(json)) {}
  // ICoreWebView2WebMessageReceivedEventArgs
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override { return give(source_, value); }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override { return give(json_, value); }
  // Only the JSON form is available; a shell that asked for the string form would get an error
  // here.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR*) override { return E_NOTIMPL; }

 private:
  std::string source_, json_;
};

// Lives for one raise: every handler gets this same object, so a later handler sees the cancel
// value an earlier one set, and WebView::raise reads the final value once all have returned.
class NavigationStartingArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationStartingArgs(std::string uri, UINT64 id)
      : Object({&IID_ICoreWebView2NavigationStartingEventArgs}), uri_(std::move(uri)), id_(id) {}
  // ICoreWebView2NavigationStartingEventArgs
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override { *value = cancel; return S_OK; }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override { cancel = value; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override { *id = id_; return S_OK; }
  // Public so that WebView::raise can report it. It stays FALSE, "cancel=0", when no handler sets
  // it.
  BOOL cancel = FALSE;

 private:
  std::string uri_;
  UINT64 id_;
};

// The content-loading spec has no fields of its own, so the answers are fixed: not an error page,
// navigation id 0. A handler cannot match this event to a navigation by its id.
class ContentLoadingArgs final : public Object<ICoreWebView2ContentLoadingEventArgs> {
 public:
  ContentLoadingArgs() : Object({&IID_ICoreWebView2ContentLoadingEventArgs}) {}
  // ICoreWebView2ContentLoadingEventArgs
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) override { *value = FALSE; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override { *id = 0; return S_OK; }
};

// Success and error status come from separate fields of the spec and are not checked against each
// other; a test has to give a pair that makes sense.
class NavigationCompletedArgs final : public Object<ICoreWebView2NavigationCompletedEventArgs> {
 public:
  NavigationCompletedArgs(UINT64 id, BOOL success, COREWEBVIEW2_WEB_ERROR_STATUS status)
      : Object({&IID_ICoreWebView2NavigationCompletedEventArgs}), id_(id), success_(success), status_(status) {}
  // ICoreWebView2NavigationCompletedEventArgs
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override { *value = success_; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override { *value = status_; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override { *id = id_; return S_OK; }

 private:
  UINT64 id_;
  BOOL success_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
};

// Completing it only leaves a log line. The raise has reported its result by the time a deferred
// answer arrives, so tests look for "Deferral.Complete" in the log. The tag is a copy, which keeps
// the object usable after its web view is gone.
class Deferral final : public Object<ICoreWebView2Deferral> {
 public:
  explicit Deferral(std::string tag) : Object({&IID_ICoreWebView2Deferral}), tag_(std::move(tag)) {}
  // ICoreWebView2Deferral
  HRESULT STDMETHODCALLTYPE Complete() override { record(tag_ + "Deferral.Complete"); return S_OK; }

 private:
  std::string tag_;
};

// The features string's size, when it gave one.
class WindowFeatures final : public Object<ICoreWebView2WindowFeatures> {
 public:
  // width and height are handed out even when has_size is false, so a handler has to ask
  // get_HasSize before it relies on them. Position is always absent.
  WindowFeatures(bool has_size, UINT32 width, UINT32 height)
      : Object({&IID_ICoreWebView2WindowFeatures}), has_size_(has_size), width_(width), height_(height) {}
  // ICoreWebView2WindowFeatures
  HRESULT STDMETHODCALLTYPE get_HasPosition(BOOL* value) override { *value = FALSE; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_HasSize(BOOL* value) override { *value = has_size_; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Left(UINT32* value) override { *value = 0; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Top(UINT32* value) override { *value = 0; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Height(UINT32* value) override { *value = height_; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Width(UINT32* value) override { *value = width_; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_ShouldDisplayMenuBar(BOOL* value) override { *value = TRUE; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_ShouldDisplayStatus(BOOL* value) override { *value = TRUE; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_ShouldDisplayToolbar(BOOL* value) override { *value = TRUE; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_ShouldDisplayScrollBars(BOOL* value) override { *value = TRUE; return S_OK; }

 private:
  BOOL has_size_;
  UINT32 width_, height_;
};

// Declared ahead because it searches the controllers, whose class needs WebView, which in turn
// needs NewWindowArgs.
void adopt_new_window(ICoreWebView2* window, const std::string& uri);

// May outlive the raise: a handler that took a deferral can keep a reference and call
// put_NewWindow or put_Handled later. Calls made after the handler has returned show up in the
// log, no longer in the raise's result.
class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindowArgs(std::string tag, std::string uri, BOOL user_initiated, ComPtr<WindowFeatures> features)
      : Object({&IID_ICoreWebView2NewWindowRequestedEventArgs}),
        tag_(std::move(tag)),
        uri_(std::move(uri)),
        user_initiated_(user_initiated),
        features_(std::move(features)) {}
  // ICoreWebView2NewWindowRequestedEventArgs
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  // Keeps a reference to the window and at once looks up which controller it belongs to, so that
  // web view takes on the requested address as its source. Works the same during the handler and
  // after a deferral.
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override { new_window = window; adopt_new_window(window, uri_); return S_OK; }
  // Gives null when no window was set, which is why the AddRef is conditional.
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override { *window = new_window.Get(); if (new_window) new_window->AddRef(); return S_OK; }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override { handled = value; record(tag_ + "put_Handled " + flag(value)); return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override { *value = handled; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { *value = user_initiated_; return S_OK; }
  // Each call makes a new Deferral, and Detach hands its only reference to the shell. The log line
  // comes first, so "GetDeferral" precedes any "Deferral.Complete" of this request.
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override { record(tag_ + "GetDeferral"); *deferral = make<Deferral>(tag_).Detach(); return S_OK; }
  // features_ is never null here: WebView::raise makes one for each request, with get_HasSize
  // FALSE when the spec gave no size.
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** features) override { *features = features_.Get(); features_->AddRef(); return S_OK; }
  BOOL handled = FALSE;
  ComPtr<ICoreWebView2> new_window;

 private:
  std::string tag_, uri_;
  BOOL user_initiated_;
  ComPtr<WindowFeatures> features_;
};

// A plain GET for the address in the spec. Headers and content are refused, so the shell's handler
// can decide by address and method alone.
class ResourceRequest final : public Object<ICoreWebView2WebResourceRequest> {
 public:
  explicit ResourceRequest(std::string uri) : Object({&IID_ICoreWebView2WebResourceRequest}), uri_(std::move(uri)) {}
  // ICoreWebView2WebResourceRequest
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return give("GET", method); }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Content(IStream**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders**) override { return E_NOTIMPL; }

 private:
  std::string uri_;
};

// Carries what the shell answered from CreateWebResourceResponse back to the raise. The getters
// mostly refuse, since the test reads the response through describe and not through COM.
class ResourceResponse final : public Object<ICoreWebView2WebResourceResponse> {
 public:
  ResourceResponse(IStream* content, int status, std::string reason, std::string headers)
      : Object({&IID_ICoreWebView2WebResourceResponse}),
        content_(content),
        status_(status),
        reason_(std::move(reason)),
        headers_(std::move(headers)) {}
  // ICoreWebView2WebResourceResponse
  HRESULT STDMETHODCALLTYPE get_Content(IStream**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* value) override { *value = status_; return S_OK; }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR) override { return E_NOTIMPL; }
  // "<status> <reason>\n<headers>\n\n<body>"
  std::string describe() {
    std::string body;
    if (content_ != nullptr) {
      LARGE_INTEGER start{};
      // The stream's position is wherever the shell left it, often at the end after writing.
      // Without this step the body could come out short or empty.
      content_->Seek(start, STREAM_SEEK_SET, nullptr);
      // The loop has to test read as well as the result, because Read may report success at the
      // end of the stream. A 5000-byte body in a memory stream takes reads of 4096, 904 and then
      // 0, which stops it.
      char buffer[4096];
      ULONG read = 0;
      while (SUCCEEDED(content_->Read(buffer, sizeof buffer, &read)) && read > 0) body.append(buffer, read);
    }
    // Status 200, reason "OK", one header "A: b" and body "hi" give "200 OK\nA: b\n\nhi". The
    // blank line separates headers from body, so headers should not end in a newline. Zero bytes
    // in the body are kept, as the string carries its length.
    return std::to_string(status_) + " " + reason_ + "\n" + headers_ + "\n\n" + body;
  }

 private:
  // Holds a reference to the shell's stream, so the body can still be read after the handler has
  // released its own. Null when the response has no body.
  ComPtr<IStream> content_;
  int status_;
  std::string reason_, headers_;
};

// The handler has to answer before it returns: GetDeferral is refused, and WebView::raise looks at
// response straight after the handlers have run.
class ResourceRequestedArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit ResourceRequestedArgs(std::string uri)
      : Object({&IID_ICoreWebView2WebResourceRequestedEventArgs}), request_(make<ResourceRequest>(std::move(uri))) {}
  // ICoreWebView2WebResourceRequestedEventArgs
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override { *request = request_.Get(); request_->AddRef(); return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse**) override { return E_NOTIMPL; }
  // A later call replaces the earlier response and releases it, so with several handlers the last
  // one to answer wins.
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override { response = value; return S_OK; }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  // Fixed as a document request, whatever context the shell named in its filter.
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* value) override { *value = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT; return S_OK; }
  ComPtr<ICoreWebView2WebResourceResponse> response;

 private:
  ComPtr<ResourceRequest> request_;
};

// Every key arrives as a plain key down, also one the runtime would report as a system key.
// Modifier keys are not part of the spec.
class KeyArgs final : public Object<ICoreWebView2AcceleratorKeyPressedEventArgs> {
 public:
  explicit KeyArgs(UINT key) : Object({&IID_ICoreWebView2AcceleratorKeyPressedEventArgs}), key_(key) {}
  // ICoreWebView2AcceleratorKeyPressedEventArgs
  HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* kind) override { *kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* key) override { *key = key_; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT*) override { return E_NOTIMPL; }
  // Describes a fresh press: repeat count 1, scan code 0, and no extended, menu, was-down or
  // released flag.
  HRESULT STDMETHODCALLTYPE get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS* status) override { *status = COREWEBVIEW2_PHYSICAL_KEY_STATUS{1, 0, FALSE, FALSE, FALSE, FALSE}; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override { *value = handled; return S_OK; }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override { handled = value; return S_OK; }
  // Read by Controller::raise_key after the handlers, and shared by them as they get the same
  // object.
  BOOL handled = FALSE;

 private:
  UINT key_;
};

// ---------------------------------------------------------------------------------------------
// Settings, web view, controller, environment

class WebView;
// Declared ahead because Navigate and the Environment call these two, while their bodies need the
// list of controllers that comes later.
void navigated(WebView* view);
HRESULT controller_completed(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler, HWND parent);

// Values are stored and logged but change nothing in the double: a message is raised to the shell
// even with web messages turned off. Tests check the settings through the log. Pairs returning
// E_NOTIMPL are neither stored nor logged, so a setting the shell starts to use needs a field and
// a record line.
class Settings final : public Object<ICoreWebView2Settings> {
 public:
  explicit Settings(std::string tag) : Object({&IID_ICoreWebView2Settings}), tag_(std::move(tag)) {}
  // ICoreWebView2Settings
  HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* value) override { *value = script_; return S_OK; }
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) override { script_ = value; record("put_IsScriptEnabled " + flag(value)); return S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* value) override { *value = web_message_; return S_OK; }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) override { web_message_ = value; record("put_IsWebMessageEnabled " + flag(value)); return S_OK; }
  HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* value) override { *value = dev_tools_; return S_OK; }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override { dev_tools_ = value; record("put_AreDevToolsEnabled " + flag(value)); return S_OK; }
  HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* value) override { *value = host_objects_; return S_OK; }
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) override { host_objects_ = value; record("put_AreHostObjectsAllowed " + flag(value)); return S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* value) override { *value = zoom_; return S_OK; }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) override { zoom_ = value; record("put_IsZoomControlEnabled " + flag(value)); return S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL) override { return E_NOTIMPL; }

 private:
  // Hides the global record inside this class so that each line gets the owner's prefix. The
  // leading :: is needed, or the function would call itself.
  void record(const std::string& line) { ::record(tag_ + line); }
  std::string tag_;
  // All start on, so a setting that the shell must turn off counts as off only after it has called
  // the setter, which then shows in the log.
  BOOL script_ = TRUE, web_message_ = TRUE, host_objects_ = TRUE, zoom_ = TRUE, dev_tools_ = TRUE;
};


// The print settings the shell fills in; Print records them as they stand.
class PrintSettings final : public Object<ICoreWebView2PrintSettings2> {
 public:
  // Both ids are listed, so the shell can take the first version from CreatePrintSettings and
  // query it for the second, which has the printer name and the copies.
  PrintSettings() : Object({&IID_ICoreWebView2PrintSettings, &IID_ICoreWebView2PrintSettings2}) {}
  // ICoreWebView2PrintSettings
  HRESULT STDMETHODCALLTYPE get_Orientation(COREWEBVIEW2_PRINT_ORIENTATION* value) override { *value = orientation; return S_OK; }
  HRESULT STDMETHODCALLTYPE put_Orientation(COREWEBVIEW2_PRINT_ORIENTATION value) override { orientation = value; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_ScaleFactor(double*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ScaleFactor(double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_PageWidth(double* value) override { *value = page_width; return S_OK; }
  HRESULT STDMETHODCALLTYPE put_PageWidth(double value) override { page_width = value; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_PageHeight(double* value) override { *value = page_height; return S_OK; }
  HRESULT STDMETHODCALLTYPE put_PageHeight(double value) override { page_height = value; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_MarginTop(double* value) override { *value = margin[0]; return S_OK; }
  HRESULT STDMETHODCALLTYPE put_MarginTop(double value) override { margin[0] = value; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_MarginBottom(double* value) override { *value = margin[2]; return S_OK; }
  HRESULT STDMETHODCALLTYPE put_MarginBottom(double value) override { margin[2] = value; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_MarginLeft(double* value) override { *value = margin[3]; return S_OK; }
  HRESULT STDMETHODCALLTYPE put_MarginLeft(double value) override { margin[3] = value; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_MarginRight(double* value) override { *value = margin[1]; return S_OK; }
  HRESULT STDMETHODCALLTYPE put_MarginRight(double value) override { margin[1] = value; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_ShouldPrintBackgrounds(BOOL* value) override { *value = backgrounds; return S_OK; }
  HRESULT STDMETHODCALLTYPE put_ShouldPrintBackgrounds(BOOL value) override { backgrounds = value; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_ShouldPrintSelectionOnly(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ShouldPrintSelectionOnly(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ShouldPrintHeaderAndFooter(BOOL* value) override { *value = header_and_footer; return S_OK; }
  HRESULT STDMETHODCALLTYPE put_ShouldPrintHeaderAndFooter(BOOL value) override { header_and_footer = value; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_HeaderTitle(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_HeaderTitle(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_FooterUri(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_FooterUri(LPCWSTR) override { return E_NOTIMPL; }
  // ICoreWebView2PrintSettings2
  HRESULT STDMETHODCALLTYPE get_PageRanges(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_PageRanges(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_PagesPerSide(INT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_PagesPerSide(INT32) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Copies(INT32* value) override { *value = copies; return S_OK; }
  HRESULT STDMETHODCALLTYPE put_Copies(INT32 value) override { copies = value; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Collation(COREWEBVIEW2_PRINT_COLLATION*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Collation(COREWEBVIEW2_PRINT_COLLATION) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ColorMode(COREWEBVIEW2_PRINT_COLOR_MODE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ColorMode(COREWEBVIEW2_PRINT_COLOR_MODE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Duplex(COREWEBVIEW2_PRINT_DUPLEX*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Duplex(COREWEBVIEW2_PRINT_DUPLEX) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_MediaSize(COREWEBVIEW2_PRINT_MEDIA_SIZE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_MediaSize(COREWEBVIEW2_PRINT_MEDIA_SIZE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_PrinterName(LPWSTR* value) override { return give(utf8(printer_name.c_str()), value); }
  // Null resets the name to empty, the same value as before any call.
  HRESULT STDMETHODCALLTYPE put_PrinterName(LPCWSTR value) override { printer_name = value != nullptr ? value : L""; return S_OK; }

  // "printer=NAME copies=N orientation=O page=WxH margins=T,R,B,L backgrounds=B headers=H", inches
  // with up to four decimals; the name in UTF-8 as the shell's wide string gave it.
  std::string describe() const {
    // Large enough: %.4g gives at most about a dozen characters for each of the six numbers, plus
    // the fixed text.
    char numbers[256];
    // %.4g keeps four significant digits and drops trailing zeros: 8.5 stays "8.5", 11 stays "11",
    // 8.2677 becomes "8.268" and 11.6929 becomes "11.69". Tests have to compare with the rounded
    // text.
    std::snprintf(numbers, sizeof numbers, "page=%.4gx%.4g margins=%.4g,%.4g,%.4g,%.4g", page_width, page_height,
                  margin[0], margin[1], margin[2], margin[3]);
    // Orientation is logged as the enum's number. With printer P and otherwise untouched settings
    // the line is "printer=P copies=1 orientation=0 page=8.5x11 margins=0.4,0.4,0.4,0.4
    // backgrounds=0 headers=1".
    return "printer=" + utf8(printer_name.c_str()) + " copies=" + std::to_string(copies) +
           " orientation=" + std::to_string(orientation) + " " + numbers + " backgrounds=" + flag(backgrounds) +
           " headers=" + flag(header_and_footer);
  }

  // The engine's defaults, as documented.
  std::wstring printer_name;
  // The setters take any value, zero and negative ones too, and always succeed; wrong values from
  // the shell show up only in the logged text.
  INT32 copies = 1;
  COREWEBVIEW2_PRINT_ORIENTATION orientation = COREWEBVIEW2_PRINT_ORIENTATION_PORTRAIT;
  double page_width = 8.5, page_height = 11;
  // Clockwise from the top: 0 top, 1 right, 2 bottom, 3 left. That is the order describe prints,
  // but not the order of the interface's methods, so the accessors' indexes look shuffled.
  double margin[4] = {0.4, 0.4, 0.4, 0.4};
  BOOL backgrounds = FALSE;
  BOOL header_and_footer = TRUE;
};

// One web view as the shell sees it. Calls from the shell are logged and change a little state;
// events go the other way, through raise, which calls the handlers the shell added. The two are
// not linked: Navigate, for instance, raises no NavigationStarting or NavigationCompleted. Moving
// to a later interface version means changing the base, the id list and the methods together.
class WebView final : public Object<ICoreWebView2_16> {
 public:
  explicit WebView(std::string tag)
      : Object({&IID_ICoreWebView2, &IID_ICoreWebView2_2, &IID_ICoreWebView2_3, &IID_ICoreWebView2_4,
                &IID_ICoreWebView2_5, &IID_ICoreWebView2_6, &IID_ICoreWebView2_7, &IID_ICoreWebView2_8,
                &IID_ICoreWebView2_9, &IID_ICoreWebView2_10, &IID_ICoreWebView2_11, &IID_ICoreWebView2_12,
                &IID_ICoreWebView2_13, &IID_ICoreWebView2_14, &IID_ICoreWebView2_15, &IID_ICoreWebView2_16}),
        tag_(std::move(tag)),
        settings_(make<Settings>(tag_)) {}
  // ICoreWebView2
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override { *settings = settings_.Get(); settings_->AddRef(); return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { return give(source_, uri); }
  // The source is set before the call is counted, so get_Source already gives the new address.
  // navigated comes last, as it may ask the main window to close.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override { source_ = utf8(uri); record("Navigate " + source_); navigated(this); return S_OK; }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token) override { return navigation_starting_.add(handler, token, "NavigationStarting"); }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler, EventRegistrationToken* token) override { return content_loading_.add(handler, token, "ContentLoading"); }
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler, EventRegistrationToken* token) override { return navigation_completed_.add(handler, token, "NavigationCompleted"); }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken) override { return E_NOTIMPL; }
  // No spec raises this event. The handler is kept so that "handlers PermissionRequested" can show
  // that the shell added one.
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler, EventRegistrationToken* token) override { return permission_.add(handler, token, "PermissionRequested"); }
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken) override { return E_NOTIMPL; }
  // Logs the script's first line only, as the log holds one call per line: "a;\nb;" is logged as
  // "a;", and a script without a newline is logged whole. The script is never run. The completion
  // is called before this method returns, with the same id "1" each time.
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override { const std::string text = utf8(script); record("AddScriptToExecuteOnDocumentCreated " + text.substr(0, text.find('\n'))); if (handler != nullptr) handler->Invoke(S_OK, L"1"); return S_OK; }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR, ICoreWebView2ExecuteScriptCompletedHandler*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*, ICoreWebView2CapturePreviewCompletedHandler*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reload() override { return E_NOTIMPL; }
  // The message is only logged, as there is no page to receive it. Tests read the shell's replies
  // from these lines.
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override { record("PostWebMessageAsJson " + utf8(json)); return S_OK; }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler, EventRegistrationToken* token) override { return web_message_.add(handler, token, "WebMessageReceived"); }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoBack() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoForward() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler, EventRegistrationToken* token) override { return new_window_.add(handler, token, "NewWindowRequested"); }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler* handler, EventRegistrationToken* token) override { return title_changed_.add(handler, token, "DocumentTitleChanged"); }
  HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  // Gives the text of the latest title event, or empty before the first one.
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override { return give(title_, title); }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(ICoreWebView2ContainsFullScreenElementChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler, EventRegistrationToken* token) override { return resource_.add(handler, token, "WebResourceRequested"); }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken) override { return E_NOTIMPL; }
  // The filter is kept for the resource event, which skips the handlers unless a filter matches.
  // The context is logged as its enum number but plays no part in the matching.
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override { resource_filters_.push_back(utf8(uri)); record("AddWebResourceRequestedFilter " + utf8(uri) + " " + std::to_string(context)); return S_OK; }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(const LPCWSTR, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* handler, EventRegistrationToken* token) override { return close_requested_.add(handler, token, "WindowCloseRequested"); }
  HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken) override { return E_NOTIMPL; }
  // Only Print of the later versions is used; the rest are here for the interface's method order.
  // ICoreWebView2_2
  HRESULT STDMETHODCALLTYPE add_WebResourceResponseReceived(ICoreWebView2WebResourceResponseReceivedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_WebResourceResponseReceived(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_DOMContentLoaded(ICoreWebView2DOMContentLoadedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_DOMContentLoaded(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_CookieManager(ICoreWebView2CookieManager**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment**) override { return E_NOTIMPL; }
  // ICoreWebView2_3
  HRESULT STDMETHODCALLTYPE TrySuspend(ICoreWebView2TrySuspendCompletedHandler*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Resume() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(LPCWSTR, LPCWSTR, COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(LPCWSTR) override { return E_NOTIMPL; }
  // ICoreWebView2_4
  HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameCreatedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken) override { return E_NOTIMPL; }
  // ICoreWebView2_5
  HRESULT STDMETHODCALLTYPE add_ClientCertificateRequested(ICoreWebView2ClientCertificateRequestedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ClientCertificateRequested(EventRegistrationToken) override { return E_NOTIMPL; }
  // ICoreWebView2_6
  HRESULT STDMETHODCALLTYPE OpenTaskManagerWindow() override { return E_NOTIMPL; }
  // ICoreWebView2_7
  HRESULT STDMETHODCALLTYPE PrintToPdf(LPCWSTR, ICoreWebView2PrintSettings*, ICoreWebView2PrintToPdfCompletedHandler*) override { return E_NOTIMPL; }
  // ICoreWebView2_8
  HRESULT STDMETHODCALLTYPE add_IsMutedChanged(ICoreWebView2IsMutedChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_IsMutedChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsMuted(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsMuted(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_IsDocumentPlayingAudioChanged(ICoreWebView2IsDocumentPlayingAudioChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_IsDocumentPlayingAudioChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsDocumentPlayingAudio(BOOL*) override { return E_NOTIMPL; }
  // ICoreWebView2_9
  HRESULT STDMETHODCALLTYPE add_IsDefaultDownloadDialogOpenChanged(ICoreWebView2IsDefaultDownloadDialogOpenChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_IsDefaultDownloadDialogOpenChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsDefaultDownloadDialogOpen(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenDefaultDownloadDialog() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CloseDefaultDownloadDialog() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_DefaultDownloadDialogCornerAlignment(COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_DefaultDownloadDialogCornerAlignment(COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_DefaultDownloadDialogMargin(POINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_DefaultDownloadDialogMargin(POINT) override { return E_NOTIMPL; }
  // ICoreWebView2_10
  HRESULT STDMETHODCALLTYPE add_BasicAuthenticationRequested(ICoreWebView2BasicAuthenticationRequestedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_BasicAuthenticationRequested(EventRegistrationToken) override { return E_NOTIMPL; }
  // ICoreWebView2_11
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethodForSession(LPCWSTR, LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(ICoreWebView2ContextMenuRequestedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ContextMenuRequested(EventRegistrationToken) override { return E_NOTIMPL; }
  // ICoreWebView2_12
  HRESULT STDMETHODCALLTYPE add_StatusBarTextChanged(ICoreWebView2StatusBarTextChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_StatusBarTextChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_StatusBarText(LPWSTR*) override { return E_NOTIMPL; }
  // ICoreWebView2_13
  HRESULT STDMETHODCALLTYPE get_Profile(ICoreWebView2Profile**) override { return E_NOTIMPL; }
  // ICoreWebView2_14
  HRESULT STDMETHODCALLTYPE add_ServerCertificateErrorDetected(ICoreWebView2ServerCertificateErrorDetectedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ServerCertificateErrorDetected(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ClearServerCertificateErrorActions(ICoreWebView2ClearServerCertificateErrorActionsCompletedHandler*) override { return E_NOTIMPL; }
  // ICoreWebView2_15
  HRESULT STDMETHODCALLTYPE add_FaviconChanged(ICoreWebView2FaviconChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_FaviconChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_FaviconUri(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFavicon(COREWEBVIEW2_FAVICON_IMAGE_FORMAT, ICoreWebView2GetFaviconCompletedHandler*) override { return E_NOTIMPL; }
  // ICoreWebView2_16
  HRESULT STDMETHODCALLTYPE ShowPrintUI(COREWEBVIEW2_PRINT_DIALOG_KIND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PrintToPdfStream(ICoreWebView2PrintSettings*, ICoreWebView2PrintToPdfStreamCompletedHandler*) override { return E_NOTIMPL; }
  // Records the settings; the print completes when the test raises print-completed.
  HRESULT STDMETHODCALLTYPE Print(ICoreWebView2PrintSettings* settings, ICoreWebView2PrintCompletedHandler* handler) override {
    // A print without a handler could never report its end, so it is refused, and so are null
    // settings; neither leaves a log line.
    if (settings == nullptr || handler == nullptr) return E_POINTER;
    // The cast relies on the settings coming from this double's CreatePrintSettings; no other
    // implementation may be passed. Logged before the check for a running print, so a refused
    // second print is in the log as well.
    record("Print " + static_cast<PrintSettings*>(settings)->describe());
    if (print_handler_ != nullptr) return E_ABORT;  // as the runtime: one print at a time
    // Keeps the handler alive until print-completed takes it out. Until then each further Print
    // gets E_ABORT.
    print_handler_ = handler;
    return S_OK;
  }

  std::string raise(const std::vector<std::string>& field);
  // The engine loads a pop-up's address into the web view the shell gave it.
  void adopt(const std::string& uri) { source_ = uri; }
  const std::string& tag() const { return tag_; }
  // Navigations so far (the configured address, then the start hook's).
  int navigations = 0;

 private:
  // Adds this web view's prefix to the line. Handlers bring the prefix themselves and call the
  // global record directly.
  void record(const std::string& line) { ::record(tag_ + line); }
  // Has to stay the first of these members: members are built in declaration order, and settings_
  // and each Handlers below take the tag while they are built.
  std::string tag_;
  ComPtr<Settings> settings_;
  std::string source_;
  std::string title_;
  Handlers<ICoreWebView2DocumentTitleChangedEventHandler> title_changed_{tag_};
  Handlers<ICoreWebView2WindowCloseRequestedEventHandler> close_requested_{tag_};
  Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting_{tag_};
  Handlers<ICoreWebView2ContentLoadingEventHandler> content_loading_{tag_};
  Handlers<ICoreWebView2NavigationCompletedEventHandler> navigation_completed_{tag_};
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> web_message_{tag_};
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_{tag_};
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> resource_{tag_};
  Handlers<ICoreWebView2PermissionRequestedEventHandler> permission_{tag_};
  std::vector<std::string> resource_filters_;
  ComPtr<ICoreWebView2PrintCompletedHandler> print_handler_;  // the print under way
};

// Owns one web view and ties it to the shell's parent window. Bounds and visibility are stored
// without a log line, and focus and position calls succeed with no effect; Close and
// put_AllowExternalDrop are logged.
class Controller final : public Object<ICoreWebView2Controller4> {
 public:
  Controller(HWND parent, std::string tag)
      : Object({&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2, &IID_ICoreWebView2Controller3,
                &IID_ICoreWebView2Controller4}),
        tag_(std::move(tag)),
        parent_(parent),
        web_view_(make<WebView>(tag_)) {}
  // ICoreWebView2Controller
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* value) override { *value = visible_; return S_OK; }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override { visible_ = value; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override { *bounds = bounds_; return S_OK; }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override { bounds_ = bounds; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) override { return E_NOTIMPL; }
  // In the WebView2 API key events belong to the controller and not to the web view, so their
  // handlers are kept here and raised through raise_key.
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* handler, EventRegistrationToken* token) override { return keys_.add(handler, token, "AcceleratorKeyPressed"); }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override { *parent = parent_; return S_OK; }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  // The object stays in the controllers list after this, so the numbers of later controllers do
  // not shift. The closed flag makes any further raise on it return -1.
  HRESULT STDMETHODCALLTYPE Close() override { closed = true; record(tag_ + "Close"); return S_OK; }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override { *view = web_view_.Get(); web_view_->AddRef(); return S_OK; }
  // ICoreWebView2Controller2
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR) override { return E_NOTIMPL; }
  // ICoreWebView2Controller3
  HRESULT STDMETHODCALLTYPE get_RasterizationScale(double*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_RasterizationScale(double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ShouldDetectMonitorScaleChanges(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ShouldDetectMonitorScaleChanges(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_RasterizationScaleChanged(ICoreWebView2RasterizationScaleChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_RasterizationScaleChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_BoundsMode(COREWEBVIEW2_BOUNDS_MODE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE) override { return E_NOTIMPL; }
  // ICoreWebView2Controller4
  HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* value) override { *value = external_drop_; return S_OK; }
  HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL value) override { external_drop_ = value; record(tag_ + "put_AllowExternalDrop " + flag(value)); return S_OK; }

  HWND parent() const { return parent_; }
  WebView* web_view() const { return web_view_.Get(); }
  std::string raise_key(UINT key);
  bool closed = false;

 private:
  // Declared before web_view_ and keys_, which both use it while they are built.
  std::string tag_;
  HWND parent_;
  ComPtr<WebView> web_view_;
  RECT bounds_{};
  BOOL visible_ = TRUE;
  // Starts on, so the shell has to turn dropping off itself, and the log shows that it did.
  BOOL external_drop_ = TRUE;
  Handlers<ICoreWebView2AcceleratorKeyPressedEventHandler> keys_{tag_};
};

// The controllers made since the environment was created, in order: the first is the main
// window's. UI thread.
std::vector<ComPtr<Controller>> controllers;

// The log prefix of the n-th controller (from 1): none for the first, "[n] " for the others.
std::string controller_tag(std::size_t n) { return n == 1 ? "" : "[" + std::to_string(n) + "] "; }

void adopt_new_window(ICoreWebView2* window, const std::string& uri) {
  for (std::size_t i = 0; i < controllers.size(); ++i) {
    // Compared as ICoreWebView2 pointers, the type the shell holds. Null never matches, since each
    // controller has a web view.
    if (static_cast<ICoreWebView2*>(controllers[i]->web_view()) != window) continue;
    controllers[i]->web_view()->adopt(uri);
    // Numbered from 1, like the log prefixes and the "@n" of a raise: the window of the second
    // controller gives "put_NewWindow 2".
    record("put_NewWindow " + std::to_string(i + 1));
    return;
  }
  // Reached for null or for a web view made before the current environment, since the list is
  // cleared with each new one.
  record("put_NewWindow unknown");
}

// What the shell creates everything else from. Controllers come later through a completion
// handler; responses and print settings come back at once. It keeps no state of its own: the
// controllers live in the global list.
class Environment final : public Object<ICoreWebView2Environment6> {
 public:
  Environment()
      : Object({&IID_ICoreWebView2Environment, &IID_ICoreWebView2Environment2, &IID_ICoreWebView2Environment3,
                &IID_ICoreWebView2Environment4, &IID_ICoreWebView2Environment5, &IID_ICoreWebView2Environment6}) {}
  // ICoreWebView2Environment
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override { record("CreateCoreWebView2Controller"); return handler == nullptr ? E_POINTER : controller_completed(handler, parent); }
  // The one place that makes responses, which is what lets the resource event cast them back to
  // ResourceResponse. Null reason or headers become empty text.
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers, ICoreWebView2WebResourceResponse** response) override { auto made = make<ResourceResponse>(content, status, utf8(reason), utf8(headers)); *response = made.Detach(); return S_OK; }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override { return E_NOTIMPL; }
  // ICoreWebView2Environment2
  HRESULT STDMETHODCALLTYPE CreateWebResourceRequest(LPCWSTR, LPCWSTR, IStream*, LPCWSTR, ICoreWebView2WebResourceRequest**) override { return E_NOTIMPL; }
  // ICoreWebView2Environment3
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2CompositionController(HWND, ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2PointerInfo(ICoreWebView2PointerInfo**) override { return E_NOTIMPL; }
  // ICoreWebView2Environment4
  HRESULT STDMETHODCALLTYPE GetAutomationProviderForWindow(HWND, IUnknown**) override { return E_NOTIMPL; }
  // ICoreWebView2Environment5
  HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken) override { return E_NOTIMPL; }
  // ICoreWebView2Environment6
  HRESULT STDMETHODCALLTYPE CreatePrintSettings(ICoreWebView2PrintSettings** settings) override {
    // Each call gives a new object with the defaults, so what one print changed does not carry
    // over to the next.
    if (settings == nullptr) return E_POINTER;
    *settings = make<PrintSettings>().Detach();
    return S_OK;
  }
};

// Answers S_OK now and calls the handler from the message loop, so the shell is tested against a
// completion that arrives after its own call has returned.
HRESULT controller_completed(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler, HWND parent) {
  // The shell may release its handler as soon as the call returns; this reference, copied into the
  // posted work, keeps it alive until then.
  ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> keep(handler);
  post_ui([keep, parent] {
    // Read when the work runs, not when the controller was asked for. It applies to every
    // controller, a pop-up's too, and a failed one takes no number.
    if (env("ZELK_WEBVIEW2_DOUBLE") == "controller-fails") {
      keep->Invoke(E_FAIL, nullptr);
      return;
    }
    // Added before the handler runs, because the handler may navigate or call put_NewWindow, and
    // both look in this list. With an empty list the new controller is number 1 and has no prefix;
    // the next is 2, with "[2] ".
    controllers.push_back(make<Controller>(parent, controller_tag(controllers.size() + 1)));
    // A reference of its own, so the controller lives through the handler whatever happens to the
    // list meanwhile.
    ComPtr<Controller> made = controllers.back();
    keep->Invoke(S_OK, made.Get());
  });
  return S_OK;
}

// After the second navigation (the start hook's) the window is closed, as a user would.
void navigated(WebView* view) {
  // Each web view has its own count, which rises in every mode. Comparing with exactly 2 posts the
  // close once per web view, and later navigations do not repeat it.
  if (++view->navigations == 2 && env("ZELK_WEBVIEW2_DOUBLE") == "close-after-start" && !controllers.empty()) {
    // Posted and not sent, so the shell finishes its call to Navigate before its window starts to
    // close.
    PostMessageW(controllers.front()->parent(), WM_CLOSE, 0, 0);
  }
}

// "key\t27" gives two fields. An empty field between two separators is kept, but a separator at
// the very end adds none, and empty text gives no fields at all.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(text);
  while (std::getline(in, field, separator)) out.push_back(field);
  return out;
}

// Called on the UI thread with the kind in field[0]; an "@n" field has been removed by then. A
// known kind with too few fields matches no branch and ends as "unknown event". Surplus fields are
// ignored. Number fields must hold digits, as the std::sto functions throw on anything else.
std::string WebView::raise(const std::vector<std::string>& field) {
  const std::string& kind = field[0];
  if (kind == "message" && field.size() >= 3) {
    auto args = make<WebMessageArgs>(field[1], field[2]);
    // Handlers run in the order they were added and all get the same argument object, here and for
    // the other events. What a handler returns is ignored.
    for (auto& handler : web_message_.list) handler->Invoke(this, args.Get());
    return "";
  }
  if (kind == "navigation-starting" && field.size() >= 3) {
    auto args = make<NavigationStartingArgs>(field[1], std::stoull(field[2]));
    for (auto& handler : navigation_starting_.list) handler->Invoke(this, args.Get());
    // Taken after the last handler: a shell that called put_Cancel(TRUE) gives "cancel=1".
    return "cancel=" + flag(args->cancel);
  }
  if (kind == "content-loading") {
    auto args = make<ContentLoadingArgs>();
    for (auto& handler : content_loading_.list) handler->Invoke(this, args.Get());
    return "";
  }
  if (kind == "navigation-completed" && field.size() >= 4) {
    // Any nonzero number in the second field means success. The error status is the enum's number,
    // passed on without a check of its range.
    auto args = make<NavigationCompletedArgs>(std::stoull(field[1]), std::stoi(field[2]),
                                              static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(std::stoi(field[3])));
    for (auto& handler : navigation_completed_.list) handler->Invoke(this, args.Get());
    return "";
  }
  if (kind == "new-window" && field.size() >= 2) {
    // Just the exact text "0" makes the request not user-initiated; a missing field or any other
    // text counts as the user's.
    const BOOL user_initiated = field.size() < 3 || field[2] != "0";
    UINT32 width = 0, height = 0;
    // Both numbers have to be read: "640x480" gives 2 and so a size, while "640" gives 1 and the
    // request reports none.
    const bool has_size = field.size() >= 4 && std::sscanf(field[3].c_str(), "%ux%u", &width, &height) == 2;
    auto args = make<NewWindowArgs>(tag_, field[1], user_initiated, make<WindowFeatures>(has_size, width, height));
    for (auto& handler : new_window_.list) handler->Invoke(this, args.Get());
    // A shell that took a deferral and has set Handled but no window yet gives "handled=1
    // new-window=0"; the window then shows up in the log.
    return "handled=" + flag(args->handled) + " new-window=" + flag(args->new_window != nullptr);
  }
  if (kind == "title" && field.size() >= 2) {
    // Set before the handlers run, because they get the new title by calling get_DocumentTitle.
    title_ = field[1];
    // This event has no argument object, so the handler gets null and has to use the sender.
    for (auto& handler : title_changed_.list) handler->Invoke(this, nullptr);
    return "";
  }
  if (kind == "close-requested") {
    for (auto& handler : close_requested_.list) handler->Invoke(this, nullptr);
    return "";
  }
  if (kind == "resource" && field.size() >= 2) {
    bool filtered = false;
    for (const auto& filter : resource_filters_) {
      const std::string prefix = filter.substr(0, filter.find('*'));
      // rfind with position 0 can match only at the start, so this tests "begins with" without
      // searching the rest of the address.
      if (field[1].rfind(prefix, 0) == 0) filtered = true;
    }
    // The handlers are not called for an address outside the filters. The result is the same
    // "none" as when a handler ran and set no response.
    if (!filtered) return "none";
    auto args = make<ResourceRequestedArgs>(field[1]);
    for (auto& handler : resource_.list) handler->Invoke(this, args.Get());
    if (args->response == nullptr) return "none";
    // Valid because the shell gets its responses from Environment::CreateWebResourceResponse,
    // which makes this class.
    return static_cast<ResourceResponse*>(args->response.Get())->describe();
  }
  if (kind == "print-completed" && field.size() >= 3) {
    if (print_handler_ == nullptr) return "no print";
    // Taken out before the call, so that print_handler_ is already empty when the shell's handler
    // runs and may start the next print. The local reference keeps the handler alive during the
    // call.
    const ComPtr<ICoreWebView2PrintCompletedHandler> handler = std::move(print_handler_);
    // Read as unsigned because failure codes have the top bit set: "80004005" is beyond the range
    // of int but fits unsigned long, and the cast turns it into the negative HRESULT.
    handler->Invoke(static_cast<HRESULT>(std::stoul(field[1], nullptr, 16)),
                    static_cast<COREWEBVIEW2_PRINT_STATUS>(std::stoi(field[2])));
    return "";
  }
  if (kind == "handlers" && field.size() >= 2) {
    const std::string& event = field[1];
    std::size_t count = 0;
    if (event == "WebMessageReceived") count = web_message_.list.size();
    if (event == "NavigationStarting") count = navigation_starting_.list.size();
    if (event == "NavigationCompleted") count = navigation_completed_.list.size();
    if (event == "NewWindowRequested") count = new_window_.list.size();
    if (event == "WebResourceRequested") count = resource_.list.size();
    if (event == "PermissionRequested") count = permission_.list.size();
    return std::to_string(count);
  }
  return "unknown event";
}

// Raises the key to the controller's handlers; the sender they get is the controller, not the web
// view. "handled=1" means that the shell took the key.
std::string Controller::raise_key(UINT key) {
  auto args = make<KeyArgs>(key);
  for (auto& handler : keys_.list) handler->Invoke(this, args.Get());
  return "handled=" + flag(args->handled);
}

}  // namespace

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Numbering starts again at 1 with each environment. Drops the list's references only, so
  // objects the shell still holds live on but can no longer be raised on. Has to run on the UI
  // thread, like all use of the list.
  controllers.clear();
  // Logged before any failure is simulated, so tests see the attempt in every mode. Null folders
  // are logged as empty.
  record("CreateCoreWebView2EnvironmentWithOptions browser=" + utf8(browser_folder) +
         " user-data=" + utf8(user_data_folder) + " options=" + flag(options != nullptr));
  const std::string mode = env("ZELK_WEBVIEW2_DOUBLE");
  // Returns before the window is opened and never calls the handler: the shell has to deal with
  // the error from the return value alone.
  if (mode == "environment-fails-at-once") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  if (handler == nullptr) return E_POINTER;
  // Opens the window on the calling thread, which makes that thread the UI thread for all later
  // work. It has to pump messages, or no completion arrives.
  open_ui_window();
  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> keep(handler);
  // The mode is copied into the work, so the outcome is settled by the value at the time of the
  // call, even if the variable changes before the message is handled.
  post_ui([keep, mode] {
    if (mode == "environment-fails-later") {
      keep->Invoke(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr);
      return;
    }
    auto environment = make<Environment>();
    // The local reference ends with this function, so the shell has to add its own during the call
    // if it wants to keep the environment. The modes that act later, on controllers or
    // navigations, take this path too.
    keep->Invoke(S_OK, environment.Get());
  });
  return S_OK;
}

// No terminator is written, so the caller has to use the returned length. With a log of 300 bytes
// and a size of 100, 100 bytes are copied and 300 is returned. A null out asks for the length
// only, but the log may have grown by the next call.
__declspec(dllexport) int zelk_double_log(char* out, int size) {
  // The same lock as in record, so a copy never ends in a line that is still being added.
  std::lock_guard lock(log_mutex);
  if (out != nullptr && size > 0) {
    const int count = static_cast<int>(log_text.size()) < size ? static_cast<int>(log_text.size()) : size;
    std::copy(log_text.data(), log_text.data() + count, out);
  }
  return static_cast<int>(log_text.size());
}

// Splits the spec on the calling thread, then runs the event on the UI thread and waits. A result
// of 0 means that the event was raised and gave an empty answer; -1 means that nothing was raised.
__declspec(dllexport) int zelk_double_raise(const char* spec, char* out, int size) {
  std::vector<std::string> field = split(spec != nullptr ? spec : "", '\t');
  std::size_t target = 1;
  // "@2\tkey\t13" sets target to 2 and leaves "key" and "13". Without such a field the target
  // stays 1. A lone "@" has no number and is treated as a kind.
  if (!field.empty() && field[0].size() > 1 && field[0][0] == '@') {
    target = std::stoul(field[0].substr(1));
    field.erase(field.begin());
  }
  // Covers a null or empty spec and one with nothing after "@n"; the code below relies on
  // field[0].
  if (field.empty()) return -1;
  std::string result;
  bool raised = false;
  // Capturing by reference is fine here because SendMessageW returns only after the work has run,
  // so these locals outlive it.
  std::function<void()> work = [&] {
    // Checked here and not before sending, because the list may be used on the UI thread only. The
    // range test comes first, as target - 1 would wrap round for 0 and the index would be out of
    // bounds for a number too high.
    if (target == 0 || target > controllers.size() || controllers[target - 1]->closed) return;
    // Keeps the controller alive if a handler closes it or creates a new environment, which clears
    // the list.
    const ComPtr<Controller> controller = controllers[target - 1];
    raised = true;
    // Keys go to the controller, where their handlers are kept; every other kind goes to the web
    // view.
    result = field[0] == "key" ? controller->raise_key(static_cast<UINT>(std::stoul(field.at(1))))
                               : controller->web_view()->raise(field);
  };
  // The 0 tells ui_procedure not to delete the function, which is on this stack. The call blocks
  // until the UI thread handles messages. Before the first environment ui_window is null, the send
  // fails, and raised stays false.
  SendMessageW(ui_window, RUN_WORK, 0, reinterpret_cast<LPARAM>(&work));
  if (!raised) return -1;
  if (out != nullptr && size > 0) {
    // The copy is cut to the buffer without a terminator, while the full length is returned: a
    // result above size tells the caller that text is missing. Raising again to get the rest would
    // run the handlers a second time.
    const int count = static_cast<int>(result.size()) < size ? static_cast<int>(result.size()) : size;
    std::copy(result.data(), result.data() + count, out);
  }
  return static_cast<int>(result.size());
}

}
