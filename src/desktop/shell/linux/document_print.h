// print_document on WebKitGTK: prints a web view's document silently through GTK's print system
// (webkit_print_operation_print, no dialog) to a CUPS printer. The spooler questions (the default
// printer, whether the printer exists, the job's id) run on GLib's worker threads, so the window
// never waits for CUPS.
//
// What is honoured: printer, copies (GTK hands them to CUPS as the job's copies), paper (named or
// custom), margins, orientation and backgrounds (the view's print-backgrounds setting, set for
// this job and put back after it). WebKitGTK prints no headers or footers. WebKit renders the
// document itself into the job; the CUPS job id is the newest job of the printer once GTK has
// handed the job over, when it is newer than the newest before (else null).
//
// Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include "desktop/shell/command_bridge.h"

namespace zelk {

// Prints the view's document as the request asks; done gets the answer once, on the main thread.
// One document per view at a time: a call while the view is printing is refused at once.
void print_view_document(WebKitWebView* view, const PrintDocumentRequest& request, BuiltinWindow::PrintDone done);

}  // namespace zelk
