/*
 * Builds a text report of the local network access policies set for three browsers. Each browser's
 * policy key is read under the machine hive and then the user hive, giving one line per pair, so
 * six lines in a fixed order whether or not a policy exists.
 */
#include <windows.h>

#include <utility>

#include "desktop/config/browser_policy.h"
#include "support/text.h"

namespace zelk {
namespace {

constexpr std::pair<const char*, const wchar_t*> POLICY_KEYS[] = {
    {"Google Chrome", L"SOFTWARE\\Policies\\Google\\Chrome\\LocalNetworkAccessAllowedForUrls"},
    {"Microsoft Edge", L"SOFTWARE\\Policies\\Microsoft\\Edge\\LocalNetworkAccessAllowedForUrls"},
    {"Chromium", L"SOFTWARE\\Policies\\Chromium\\LocalNetworkAccessAllowedForUrls"},
};

// The string values of a policy list key ("1" = "https://…"), or nothing when the key is absent.
std::vector<std::string> list_values(HKEY root, const wchar_t* path) {
  std::vector<std::string> values;
  HKEY key = nullptr;
  // Any failure to open, denied access included, reads the same as an absent key.
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return values;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    // The call overwrites both lengths, so they are set again on each pass; the name's counts
    // characters, the data's counts bytes.
    DWORD name_length = static_cast<DWORD>(std::size(name));
    wchar_t data[2048];
    DWORD data_bytes = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    const LONG result =
        RegEnumValueW(key, i, name, &name_length, nullptr, &type, reinterpret_cast<BYTE*>(data), &data_bytes);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS || type != REG_SZ) continue;
    // A stored string may lack its null. The size passed in keeps one character free: "abc"
    // without a null gives 6 bytes, so data[3] is set.
    data[data_bytes / sizeof(wchar_t)] = L'\0';
    std::string name_text, data_text;
    if (to_utf8(std::wstring_view(name, name_length), name_text) && to_utf8(data, data_text))
      values.push_back(name_text + "=" + data_text);
  }
  RegCloseKey(key);
  return values;
}

}  // namespace

std::vector<std::string> browser_policy_report() {
  std::vector<std::string> lines;
  for (const auto& [browser, path] : POLICY_KEYS) {
    for (const auto& [root, root_name] : {std::pair{HKEY_LOCAL_MACHINE, "HKLM"}, std::pair{HKEY_CURRENT_USER, "HKCU"}}) {
      const auto values = list_values(root, path);
      std::string line = std::string(browser) + " (" + root_name + "): ";
      if (values.empty()) line += std::string("no ") + LOCAL_NETWORK_POLICY + " policy";
      for (std::size_t i = 0; i < values.size(); ++i) line += (i ? ", " : "") + values[i];
      lines.push_back(line);
    }
  }
  return lines;
}

}  // namespace zelk
