// The page check: whether a command call from a page may run, decided from the configuration's
// capabilities before anything of the command runs.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "desktop/config/app_config.h"

namespace zelk {

// The application's own pages are served by the shell under this scheme and host, with no port;
// it is the application's own origin. WebKitGTK serves them under a scheme of the program's own;
// WebView2 answers every request to a reserved http host name from memory (the record's
// useHttpsScheme is false), so no page at that origin ever comes from the network.
#ifdef _WIN32
inline constexpr std::string_view APP_PAGE_SCHEME = "http";
inline constexpr std::string_view APP_PAGE_HOST = "zelk.localhost";
inline constexpr std::string_view START_PAGE_URL = "http://zelk.localhost/index.html";
inline constexpr std::string_view OFFLINE_PAGE_URL = "http://zelk.localhost/offline.html";
#else
inline constexpr std::string_view APP_PAGE_SCHEME = "zelk";
inline constexpr std::string_view APP_PAGE_HOST = "localhost";
inline constexpr std::string_view START_PAGE_URL = "zelk://localhost/index.html";
inline constexpr std::string_view OFFLINE_PAGE_URL = "zelk://localhost/offline.html";
#endif

// The short error a page gets for a call that its capability does not admit.
std::string command_not_allowed_text(std::string_view command);
// The short error a page gets for a command that the program does not have.
std::string command_not_found_text(std::string_view command);

// Whether a capability that names the window admits the page at page_url: the application's own
// pages when it admits local pages, else a remote page matching one of its patterns. Says nothing
// of which commands the page may call.
bool page_admitted(const AppConfig& config, std::string_view window_label, std::string_view page_url);

// Decides one call. window_label: the calling window; page_url: the address of the calling
// (top-level) page; permission_set: for a built-in command of the shell, the set it belongs to
// (such as "core:window:default"); empty for a program command.
//
// A capability admits the call when it names the window, admits the page (the application's own
// pages when it is local, else a remote page matching one of its patterns) and allows the
// command: a built-in one when it lists the command's set; a program command by a command
// permission that names it (limited to that permission's patterns on remote pages), or, when no
// permission of the capability names it, on the application's own pages only.
// Gives the refusal text when no capability admits the call: command_not_found_text for a name
// that the program does not have as far as the configuration can tell (not a built-in command,
// and named by no command permission of any capability), on whatever page; else
// command_not_allowed_text. So a name that exists nowhere, such as a built-in of a permission set
// that this shell does not build, gets the same answer everywhere.
//
// Both shells decide every call through this one function.
std::expected<void, std::string> check_command_call(const AppConfig& config, std::string_view window_label,
                                                    std::string_view page_url, std::string_view command,
                                                    std::string_view permission_set);

}  // namespace zelk
