#include "desktop/shell/linux/document_print.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "json/writer.h"
#include "printing/linux/cups_newest_job.h"
#include "printing/spooler.h"

namespace zelk {
namespace {

// Marks a view that is printing (the object data's presence is the mark).
constexpr const char* PRINTING_KEY = "zelk-print-document";

// One print_document call, from its start to its answer. Holds a reference to the view, so that a
// window closed while it prints leaves nothing dangling.
struct Printing {
  WebKitWebView* view = nullptr;
  PrintDocumentRequest request;
  BuiltinWindow::PrintDone done;
  std::string printer;
  std::optional<std::string> refused;     // an error found before the engine was asked
  std::optional<SpoolerJobId> newest_before;
  std::optional<SpoolerJobId> job;
  std::optional<std::string> failure;     // the engine's failure
  gboolean backgrounds_before = FALSE;
};

// Runs work on one of GLib's worker threads, then then() on the main thread.
void off_main_thread(std::function<void()> work, std::function<void()> then) {
  struct Steps {
    std::function<void()> work;
    std::function<void()> then;
  };
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        static_cast<Steps*>(g_task_get_task_data(G_TASK(result)))->then();
      },
      nullptr);
  g_task_set_task_data(task, new Steps{std::move(work), std::move(then)},
                       [](gpointer steps) { delete static_cast<Steps*>(steps); });
  g_task_run_in_thread(task, [](GTask* running, gpointer, gpointer steps, GCancellable*) {
    static_cast<Steps*>(steps)->work();
    g_task_return_boolean(running, TRUE);
  });
  g_object_unref(task);
}

void answer(Printing* printing, bool ok, const std::string& payload) {
  g_object_set_data(G_OBJECT(printing->view), PRINTING_KEY, nullptr);
  g_object_unref(printing->view);
  const auto done = std::move(printing->done);
  delete printing;
  done(ok, payload);
}

// Worker thread: the printer's name, and whether the spooler has it.
void find_printer(Printing& printing) {
  if (printing.request.printer) {
    printing.printer = *printing.request.printer;
  } else if (auto name = default_printer_name(); name && !name->empty()) {
    printing.printer = *name;
  } else {
    printing.refused = std::string(NO_DEFAULT_PRINTER_TEXT);
    return;
  }
  // When the list cannot be had, the engine's own search decides.
  if (const auto printers = list_printers();
      printers && std::find(printers->begin(), printers->end(), printing.printer) == printers->end()) {
    printing.refused = printer_not_found_text(printing.printer);
    return;
  }
  printing.newest_before = cups_newest_job(printing.printer);
}

GtkPaperSize* paper_size(const PaperSize& paper) {
  if (paper.name == "A4") return gtk_paper_size_new(GTK_PAPER_NAME_A4);
  if (paper.name == "A5") return gtk_paper_size_new(GTK_PAPER_NAME_A5);
  if (paper.name == "Letter") return gtk_paper_size_new(GTK_PAPER_NAME_LETTER);
  // A custom size is named for its sides, as PWG names custom media ("custom_80x200mm").
  char name[96];
  std::snprintf(name, sizeof name, "custom_%gx%gmm", paper.width_mm, paper.height_mm);
  return gtk_paper_size_new_custom(name, name, paper.width_mm, paper.height_mm, GTK_UNIT_MM);
}

void on_failed(WebKitPrintOperation*, GError* error, gpointer data) {
  auto* printing = static_cast<Printing*>(data);
  if (g_error_matches(error, WEBKIT_PRINT_ERROR, WEBKIT_PRINT_ERROR_PRINTER_NOT_FOUND)) {
    printing->failure = printer_not_found_text(printing->printer);
  } else {
    printing->failure = print_failed_text(error != nullptr && error->message != nullptr ? error->message : "unknown error");
  }
}

// The engine is done: the job is with the spooler (or it failed, and "failed" came first).
void on_finished(WebKitPrintOperation* operation, gpointer data) {
  auto* printing = static_cast<Printing*>(data);
  g_signal_handlers_disconnect_by_data(operation, printing);
  g_object_unref(operation);
  webkit_settings_set_print_backgrounds(webkit_web_view_get_settings(printing->view), printing->backgrounds_before);
  if (printing->failure) {
    answer(printing, false, json::quote(*printing->failure));
    return;
  }
  off_main_thread(
      [printing] {
        const auto newest = cups_newest_job(printing->printer);
        if (newest && printing->newest_before && *newest > *printing->newest_before) printing->job = newest;
      },
      [printing] { answer(printing, true, print_document_reply(printing->job, printing->printer)); });
}

// Main thread, once the printer is known: hands the document to the engine.
void start_engine(Printing* printing) {
  const PrintDocumentRequest& request = printing->request;
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, printing->printer.c_str());
  gtk_print_settings_set_n_copies(settings, static_cast<gint>(request.copies));
  gtk_print_settings_set_collate(settings, TRUE);
  const GtkPageOrientation orientation =
      request.landscape ? GTK_PAGE_ORIENTATION_LANDSCAPE : GTK_PAGE_ORIENTATION_PORTRAIT;
  gtk_print_settings_set_orientation(settings, orientation);
  GtkPageSetup* setup = gtk_page_setup_new();
  gtk_page_setup_set_orientation(setup, orientation);
  if (request.paper) {
    GtkPaperSize* paper = paper_size(*request.paper);
    gtk_page_setup_set_paper_size_and_default_margins(setup, paper);
    gtk_print_settings_set_paper_size(settings, paper);
    gtk_paper_size_free(paper);
  }
  if (request.margins) {
    gtk_page_setup_set_top_margin(setup, request.margins->top_mm, GTK_UNIT_MM);
    gtk_page_setup_set_right_margin(setup, request.margins->right_mm, GTK_UNIT_MM);
    gtk_page_setup_set_bottom_margin(setup, request.margins->bottom_mm, GTK_UNIT_MM);
    gtk_page_setup_set_left_margin(setup, request.margins->left_mm, GTK_UNIT_MM);
  }
  WebKitSettings* view_settings = webkit_web_view_get_settings(printing->view);
  printing->backgrounds_before = webkit_settings_get_print_backgrounds(view_settings);
  webkit_settings_set_print_backgrounds(view_settings, request.background);

  WebKitPrintOperation* operation = webkit_print_operation_new(printing->view);
  webkit_print_operation_set_print_settings(operation, settings);
  webkit_print_operation_set_page_setup(operation, setup);
  g_object_unref(settings);
  g_object_unref(setup);
  g_signal_connect(operation, "failed", G_CALLBACK(on_failed), printing);
  g_signal_connect(operation, "finished", G_CALLBACK(on_finished), printing);
  webkit_print_operation_print(operation);
}

}  // namespace

void print_view_document(WebKitWebView* view, const PrintDocumentRequest& request, BuiltinWindow::PrintDone done) {
  if (g_object_get_data(G_OBJECT(view), PRINTING_KEY) != nullptr) {
    done(false, json::quote(ALREADY_PRINTING_TEXT));
    return;
  }
  g_object_set_data(G_OBJECT(view), PRINTING_KEY, GINT_TO_POINTER(1));
  auto* printing = new Printing{WEBKIT_WEB_VIEW(g_object_ref(view)), request, std::move(done)};
  off_main_thread([printing] { find_printer(*printing); },
                  [printing] {
                    if (printing->refused) {
                      answer(printing, false, json::quote(*printing->refused));
                    } else {
                      start_engine(printing);
                    }
                  });
}

}  // namespace zelk
