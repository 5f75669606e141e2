// The browser policy that lets the POS page reach the label agent without the browser's question
// (LocalNetworkAccessAllowedForUrls), as it is found on this computer: for the diagnosis report.
#pragma once

#include <string>
#include <vector>

namespace zelk {

// The policy name the packages set.
inline constexpr char LOCAL_NETWORK_POLICY[] = "LocalNetworkAccessAllowedForUrls";

// One line per browser: where its policy lives and what it holds there, or that it has none.
// Linux: the managed policy files that name the policy (Chromium, Google Chrome, Microsoft Edge);
// Windows: the policy's values under HKLM and HKCU for Chrome, Edge and Chromium.
std::vector<std::string> browser_policy_report();

}  // namespace zelk
