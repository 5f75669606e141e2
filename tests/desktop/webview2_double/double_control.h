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
// Calls on the objects of the n-th controller since the environment was made (a pop-up's) start
// with "[n] " for n > 1; the first controller's (the main window's) have no prefix. Besides the
// shell's calls: "put_NewWindow <n>" (the request's new window is the n-th controller's web view)
// and "Deferral.Complete", under the prefix of the web view that raised the request.
// Copies at most size bytes into out; gives the full length. Any thread.
typedef int (*ZelkDoubleLogFunction)(char* out, int size);

// Raises one event on the UI thread as the runtime would, and waits for the shell's handler to
// return. spec: tab-separated fields, UTF-8, on the first controller's web view, or on the n-th's
// when the first field is "@n":
//   message <source> <json>                 WebMessageReceived
//   navigation-starting <uri> <id>          NavigationStarting        -> "cancel=0|1"
//   content-loading                         ContentLoading (a new document has started)
//   navigation-completed <id> <ok 0|1> <web error status>           NavigationCompleted
//   new-window <uri> [<user 0|1> [<w>x<h>]] NewWindowRequested (user-initiated unless 0; the
//                                           features' size when given) -> "handled=0|1 new-window=0|1"
//                                           as the handler returned (a deferred new window comes later)
//   title <text>                            DocumentTitleChanged (the document's title is text)
//   close-requested                         WindowCloseRequested (window.close() from the page)
//   resource <uri>                          WebResourceRequested      -> "none", or
//                                           "<status> <reason>\n<headers>\n\n<body>"
//   key <virtual key>                       AcceleratorKeyPressed     -> "handled=0|1"
//   print-completed <hresult hex> <status>  completes the print under way (Print recorded
//                                           "Print printer=… copies=… orientation=… page=WxH
//                                           margins=T,R,B,L backgrounds=… headers=…", inches)
//                                           -> "" or "no print"
//   handlers <event>                        how many handlers the shell added for the event
// Copies the result (UTF-8) into out; gives its full length, or -1 when that web view does not
// exist or its controller was closed.
// Not on the UI thread.
typedef int (*ZelkDoubleRaiseFunction)(const char* spec, char* out, int size);
}
