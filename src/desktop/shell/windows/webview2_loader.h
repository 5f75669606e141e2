// Reaching the Microsoft Edge WebView2 Runtime: WebView2Loader.dll, which ships beside the
// executable, finds the installed runtime. It is loaded at run time from the executable's own
// folder (never through the search path), so that a missing loader gives a clear message instead
// of stopping the process before it starts.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <expected>
#include <filesystem>
#include <string>

namespace zelk {

using CreateEnvironmentFunction = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, PCWSTR user_data_folder,
                                                           ICoreWebView2EnvironmentOptions* options,
                                                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// The loader's CreateCoreWebView2EnvironmentWithOptions, or the sentence a user is shown when the
// loader is missing or unusable.
std::expected<CreateEnvironmentFunction, std::string> load_webview2_loader();

// The installed runtime's version as the loader finds it ("120.0.2210.91"), or why there is none
// ("none (0x80070002)"), for the log.
std::string webview2_runtime_version();

// The sentence a user is shown when creating the environment (or a web view in it) failed with
// this result: the runtime is missing, or it did not start.
std::string webview2_failure_text(HRESULT result);

// A result as the text users and logs see: "0x80004005".
std::string hresult_text(HRESULT result);

// The folder of the running executable.
std::filesystem::path executable_folder();

}  // namespace zelk
