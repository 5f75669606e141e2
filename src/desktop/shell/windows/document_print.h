// print_document on WebView2: prints a web view's document silently with ICoreWebView2_16::Print
// and print settings from ICoreWebView2Environment6::CreatePrintSettings.
//
// What is honoured: printer (by name, a wide string, so non-ASCII names pass unchanged), copies,
// paper, margins, orientation and backgrounds; headers and footers are always off. The page width
// and height are always set (the engine ignores margins and paper otherwise): the chosen paper, or
// US Letter, the engine's own default, when the page names none. The engine does not tell the
// spooler's job id, so the reply's job is null.
//
// UI thread only.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <string>

#include "desktop/shell/command_bridge.h"

namespace zelk {

// Starts printing; done gets the answer once, on the UI thread (at once when the print cannot
// start). printer: the printer's name, already chosen.
void print_web_view_document(ICoreWebView2* web_view, ICoreWebView2Environment* environment,
                             const std::string& printer, const PrintDocumentRequest& request,
                             BuiltinWindow::PrintDone done);

// The answer for the engine's report of a print: the reply, "Printer not found: NAME" for an
// unavailable printer, else the failure with the engine's reason.
std::pair<bool, std::string> print_completed_answer(HRESULT error, COREWEBVIEW2_PRINT_STATUS status,
                                                    const std::string& printer);

}  // namespace zelk
