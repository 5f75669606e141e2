/*
 * Prints a web view's document without a dialog and turns the engine's outcome into a command
 * answer. The newer interfaces are queried first, then the settings are created and filled, and
 * only then is the print started. Failures before the start are answered immediately, and the rest
 * by the completion handler. Every failure is a quoted JSON string paired with false, while
 * success carries the reply object paired with true.
 */
#include "desktop/shell/windows/document_print.h"

#include <memory>

#include "desktop/shell/windows/com_handler.h"
#include "desktop/shell/windows/webview2_loader.h"
#include "json/writer.h"
#include "support/text.h"

namespace zelk {
namespace {

// The engine takes page sizes and margins in inches, the request gives them in millimetres: 80 mm
// paper becomes about 3.15 inches.
constexpr double MM_PER_INCH = 25.4;
// The engine's own default paper, US Letter, in inches.
constexpr double DEFAULT_PAGE_WIDTH_IN = 8.5;
constexpr double DEFAULT_PAGE_HEIGHT_IN = 11;

// The settings for the request; the first call that fails gives its result.
HRESULT fill_settings(ICoreWebView2PrintSettings* settings, ICoreWebView2PrintSettings2* settings2,
                      const std::string& printer, const PrintDocumentRequest& request) {
  // Each later call runs only while result is still a success, so the first error is kept and not
  // overwritten by a later success.
  HRESULT result = settings2->put_PrinterName(to_wide(printer).c_str());
  if (SUCCEEDED(result)) result = settings2->put_Copies(static_cast<INT32>(request.copies));
  if (SUCCEEDED(result)) {
    result = settings->put_Orientation(request.landscape ? COREWEBVIEW2_PRINT_ORIENTATION_LANDSCAPE
                                                         : COREWEBVIEW2_PRINT_ORIENTATION_PORTRAIT);
  }
  const double width = request.paper ? request.paper->width_mm / MM_PER_INCH : DEFAULT_PAGE_WIDTH_IN;
  const double height = request.paper ? request.paper->height_mm / MM_PER_INCH : DEFAULT_PAGE_HEIGHT_IN;
  if (SUCCEEDED(result)) result = settings->put_PageWidth(width);
  if (SUCCEEDED(result)) result = settings->put_PageHeight(height);
  // Without margins in the request none are set, and the new settings object keeps its own
  // defaults.
  if (request.margins) {
    const PageMargins& m = *request.margins;
    if (SUCCEEDED(result)) result = settings->put_MarginTop(m.top_mm / MM_PER_INCH);
    if (SUCCEEDED(result)) result = settings->put_MarginRight(m.right_mm / MM_PER_INCH);
    if (SUCCEEDED(result)) result = settings->put_MarginBottom(m.bottom_mm / MM_PER_INCH);
    if (SUCCEEDED(result)) result = settings->put_MarginLeft(m.left_mm / MM_PER_INCH);
  }
  if (SUCCEEDED(result)) result = settings->put_ShouldPrintBackgrounds(request.background ? TRUE : FALSE);
  if (SUCCEEDED(result)) result = settings->put_ShouldPrintHeaderAndFooter(FALSE);
  return result;
}

}  // namespace

std::pair<bool, std::string> print_completed_answer(HRESULT error, COREWEBVIEW2_PRINT_STATUS status,
                                                    const std::string& printer) {
  // The HRESULT is tested first, as the status describes the print only when the operation itself
  // succeeded.
  if (FAILED(error)) return {false, json::quote(print_failed_text("WebView2 error " + hresult_text(error)))};
  switch (status) {
    case COREWEBVIEW2_PRINT_STATUS_SUCCEEDED:
      // nullopt stands for the spooler job id, which the engine does not report.
      return {true, print_document_reply(std::nullopt, printer)};
    case COREWEBVIEW2_PRINT_STATUS_PRINTER_UNAVAILABLE:
      return {false, json::quote(printer_not_found_text(printer))};
    default:
      return {false, json::quote(print_failed_text("WebView2 reported an error while printing"))};
  }
}

void print_web_view_document(ICoreWebView2* web_view, ICoreWebView2Environment* environment,
                             const std::string& printer, const PrintDocumentRequest& request,
                             BuiltinWindow::PrintDone done) {
  const auto view16 = query<ICoreWebView2_16>(web_view, IID_ICoreWebView2_16);
  const auto environment6 = query<ICoreWebView2Environment6>(environment, IID_ICoreWebView2Environment6);
  // query gives null for an interface the installed runtime does not have, so this is the check
  // for a runtime too old for silent printing.
  if (!view16 || !environment6) {
    done(false, json::quote(print_failed_text(
                    "this WebView2 Runtime cannot print without a dialog; update the Microsoft Edge WebView2 Runtime")));
    return;
  }
  ComPtr<ICoreWebView2PrintSettings> settings;
  HRESULT result = environment6->CreatePrintSettings(settings.GetAddressOf());
  const auto settings2 = SUCCEEDED(result) ? query<ICoreWebView2PrintSettings2>(settings.Get(), IID_ICoreWebView2PrintSettings2)
                                           : ComPtr<ICoreWebView2PrintSettings2>();
  // A missing settings interface is turned into an error code, so that it takes the same failure
  // path below and fill_settings never gets a null settings2.
  if (SUCCEEDED(result) && !settings2) result = E_NOINTERFACE;
  if (SUCCEEDED(result)) result = fill_settings(settings.Get(), settings2.Get(), printer, request);
  if (FAILED(result)) {
    done(false, json::quote(print_failed_text("WebView2 error " + hresult_text(result))));
    return;
  }
  // The handler owns done until the engine reports; a print that never starts is answered here.
  auto shared_done = std::make_shared<BuiltinWindow::PrintDone>(std::move(done));
  // The handler and the failure path after Print share one slot for done through shared_done.
  // Whichever comes first empties it, and the other then finds nothing to call.
  auto handler = make_handler<ICoreWebView2PrintCompletedHandler, IID_ICoreWebView2PrintCompletedHandler>(
      [shared_done, printer](HRESULT error, COREWEBVIEW2_PRINT_STATUS status) {
        if (*shared_done) {
          const auto [ok, payload] = print_completed_answer(error, status, printer);
          // The callback is moved out and the slot cleared before the call, so a repeated report
          // during finish cannot answer twice. The explicit nullptr is needed because a moved-from
          // std::function has an unspecified state.
          const auto finish = std::move(*shared_done);
          *shared_done = nullptr;
          finish(ok, payload);
        }
        return S_OK;
      });
  result = view16->Print(settings.Get(), handler.Get());
  // The slot is checked as well as the result, in case the handler has already answered by the
  // time Print returns a failure.
  if (FAILED(result) && *shared_done) {
    const auto finish = std::move(*shared_done);
    *shared_done = nullptr;
    finish(false, json::quote(print_failed_text("WebView2 error " + hresult_text(result))));
  }
}

}  // namespace zelk
