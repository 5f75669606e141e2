// How tests steer the WebView2Loader.dll test double. The double is loaded by the real shell
// (beside a test program or a test copy of zelk-desktop.exe); tests reach it through these
// exports, or through environment variables when the shell runs in another process.
//
// Environment, read when the shell creates its environment:
//   ZELK_WEBVIEW2_DOUBLE      "" (a working runtime), "environment-fails-at-once",
//                             "environment-fails-later" (the completion reports a missing
//                             runtime), "controller-fails", "close-after-start" (the window is
//                             closed once the web view has been navigated twice: by its
//                             configuration and by the start hook)
//   ZELK_WEBVIEW2_DOUBLE_LOG  a file the call log is appended to, line by line
#pragma once

extern "C" {

// The calls the shell made, one per line ("Navigate https://...", "put_AllowExternalDrop 0", ...).
// Copies at most size bytes into out; gives the full length. Any thread.
typedef int (*ZelkDoubleLogFunction)(char* out, int size);

// Raises one event on the UI thread as the runtime would, and waits for the shell's handler to
// return. spec: tab-separated fields, UTF-8:
//   message <source> <json>                 WebMessageReceived
//   navigation-starting <uri> <id>          NavigationStarting        -> "cancel=0|1"
//   content-loading                         ContentLoading (a new document has started)
//   navigation-completed <id> <ok 0|1> <web error status>           NavigationCompleted
//   new-window <uri>                        NewWindowRequested        -> "handled=0|1 new-window=0|1"
//   resource <uri>                          WebResourceRequested      -> "none", or
//                                           "<status> <reason>\n<headers>\n\n<body>"
//   key <virtual key>                       AcceleratorKeyPressed     -> "handled=0|1"
//   handlers <event>                        how many handlers the shell added for the event
// Copies the result (UTF-8) into out; gives its full length, or -1 when no web view exists.
// Not on the UI thread.
typedef int (*ZelkDoubleRaiseFunction)(const char* spec, char* out, int size);
}
