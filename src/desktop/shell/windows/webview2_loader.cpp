/*
 * Loads the WebView2 loader from the program's own folder, finds its exports by name and turns
 * failures into readable text. load_webview2_loader and webview2_runtime_version each build the
 * full path from executable_folder and look up their own export. Neither releases the module, so
 * the function pointer handed out stays callable. Results of later WebView2 calls are worded by
 * webview2_failure_text.
 */
#include "desktop/shell/windows/webview2_loader.h"

#include <cstdio>
#include <vector>

#include "support/text.h"

namespace zelk {
namespace {

constexpr const char* RUNTIME_PAGE = "https://developer.microsoft.com/microsoft-edge/webview2/";

}  // namespace

std::filesystem::path executable_folder() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A truncated path returns the full buffer size, so only a smaller length is complete;
    // otherwise the buffer doubles, from 260 to 520 and on.
    if (length < path.size()) return std::filesystem::path(std::wstring(path.data(), length)).parent_path();
    path.resize(path.size() * 2);
  }
}

std::expected<CreateEnvironmentFunction, std::string> load_webview2_loader() {
  const std::filesystem::path loader = executable_folder() / L"WebView2Loader.dll";
  // Given a full path, this flag makes the loader's own dependencies be sought first in its
  // folder.
  HMODULE module = LoadLibraryExW(loader.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  FARPROC create = module != nullptr ? GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions") : nullptr;
  if (create == nullptr) {
    return std::unexpected(std::string(
        "WebView2Loader.dll beside the program is missing or damaged, so the Microsoft Edge WebView2 Runtime "
        "cannot be loaded. Reinstall Zelk Counter."));
  }
  return reinterpret_cast<CreateEnvironmentFunction>(reinterpret_cast<void*>(create));
}

std::string webview2_runtime_version() {
  using VersionFunction = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, LPWSTR* version);
  const std::filesystem::path loader = executable_folder() / L"WebView2Loader.dll";
  HMODULE module = LoadLibraryExW(loader.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  FARPROC query = module != nullptr ? GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString") : nullptr;
  if (query == nullptr) return "unknown (the loader cannot tell)";
  // Starts null so that the test and the release below also hold when the call sets nothing.
  LPWSTR version = nullptr;
  const HRESULT result = reinterpret_cast<VersionFunction>(reinterpret_cast<void*>(query))(nullptr, &version);
  std::string text;
  if (FAILED(result) || version == nullptr || !to_utf8(version, text)) text = "none (" + hresult_text(result) + ")";
  // The caller owns the string; CoTaskMemFree accepts null, so one call serves success and
  // failure.
  CoTaskMemFree(version);
  return text;
}

std::string webview2_failure_text(HRESULT result) {
  if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || result == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)) {
    return std::string("The Microsoft Edge WebView2 Runtime is not installed. Install it from ") + RUNTIME_PAGE +
           " and start Zelk Counter again.";
  }
  return "The Microsoft Edge WebView2 Runtime did not start (" + hresult_text(result) + "). Install it again from " +
         RUNTIME_PAGE + " and start Zelk Counter again.";
}

std::string hresult_text(HRESULT result) {
  char code[16];
  // HRESULT is signed, so the cast gives the usual form: -2147467259 becomes 0x80004005, ten
  // characters that fit the buffer with their terminator.
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return code;
}

}  // namespace zelk
