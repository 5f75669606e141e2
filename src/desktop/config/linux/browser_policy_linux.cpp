/*
 * Searches each browser's managed policy folder for JSON files that mention the local network
 * policy and builds one report line per browser, found or not.
 */
#include <filesystem>
#include <utility>

#include "desktop/config/browser_policy.h"
#include "support/files.h"

namespace zelk {
namespace {

// The browsers' managed policy folders, for every user of the computer.
constexpr std::pair<const char*, const char*> POLICY_FOLDERS[] = {
    {"Chromium", "/etc/chromium/policies/managed"},
    {"Google Chrome", "/etc/opt/chrome/policies/managed"},
    {"Microsoft Edge", "/etc/opt/edge/policies/managed"},
};

}  // namespace

std::vector<std::string> browser_policy_report() {
  std::vector<std::string> lines;
  for (const auto& [browser, folder] : POLICY_FOLDERS) {
    std::vector<std::string> files;
    std::error_code ec;
    // The error_code forms keep a missing or unreadable folder from throwing: the loop just ends,
    // and files already found are kept.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() != ".json") continue;
      const auto text = read_whole_file(it->path());
      // A plain text search for the name; the JSON is not parsed, and the policy's value is not
      // examined.
      if (text && text->find(LOCAL_NETWORK_POLICY) != std::string::npos) files.push_back(it->path().string());
    }
    std::string line = std::string(browser) + ": ";
    if (files.empty()) line += std::string("no ") + LOCAL_NETWORK_POLICY + " policy in " + folder;
    for (std::size_t i = 0; i < files.size(); ++i) line += (i ? ", " : "") + files[i] + " sets " + LOCAL_NETWORK_POLICY;
    lines.push_back(line);
  }
  return lines;
}

}  // namespace zelk
