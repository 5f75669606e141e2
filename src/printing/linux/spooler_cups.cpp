// Spooler access through CUPS. Each call opens its own connection to the CUPS server named by the
// environment or client.conf (CUPS_SERVER, a host or a local socket) and closes it before it
// returns. The steps and texts follow the Windows spooler's, so the page shows the same messages on
// both systems: a queue that does not exist or cannot be reached is "OpenPrinter {name}: {reason}",
// where the reason is CUPS' message and its IPP status, "<message> (<status keyword>)". A page's
// raw job to a printer it names gets "Printer not found: {name}" or "Print to {name}: {reason}".
#include <cups/cups.h>
#include <pthread.h>
#include <signal.h>

#include <ctime>
#include <memory>

#include "printing/linux/cups_status_words.h"
#include "printing/spooler.h"
#include "support/text.h"

namespace zelk {
namespace {

struct HttpCloser {
  void operator()(http_t* http) const { httpClose(http); }
};
using Connection = std::unique_ptr<http_t, HttpCloser>;

struct IppDeleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using IppMessage = std::unique_ptr<ipp_t, IppDeleter>;

// libcups writes to its socket without MSG_NOSIGNAL, so a server that hangs up mid-request would
// raise SIGPIPE and end the whole program. While a call runs, SIGPIPE is held back for this thread
// and any that the call raised is discarded afterwards; the write error itself still reaches libcups.
class SigpipeHold {
 public:
  SigpipeHold() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    already_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~SigpipeHold() {
    if (!already_pending_) {
      const timespec no_wait{};
      while (sigtimedwait(&pipe_, nullptr, &no_wait) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeHold(const SigpipeHold&) = delete;
  SigpipeHold& operator=(const SigpipeHold&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t previous_{};
  bool already_pending_ = false;
};

// Connects to the CUPS server. The server's name is looked up afresh on every call: libcups keeps
// it per thread, and the agent thread lives as long as the program. A server that stops answering
// fails the call after 30 seconds instead of holding the agent thread for good.
Connection connect_to_server() {
  cupsSetServer(nullptr);
  Connection http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr));
  if (http) httpSetTimeout(http.get(), 30.0, nullptr, nullptr);
  return http;
}

bool succeeded(ipp_status_t status) { return status <= IPP_STATUS_OK_EVENTS_COMPLETE; }

// The last CUPS error of this thread as "<message> (<status keyword>)", or the keyword alone when
// CUPS gave no message.
std::string last_cups_error_text() {
  const std::string status = ippErrorString(cupsLastError());
  const char* message = cupsLastErrorString();
  const std::string_view text = trim_white_space(message != nullptr ? message : "");
  return text.empty() ? status : std::string(text) + " (" + status + ")";
}

// A NUL byte would cut the name short when it is handed to CUPS as a C string, and the job would go
// to another queue; such a name names no printer, and is reported as the server reports one.
bool is_usable_queue_name(std::string_view name) { return name.find('\0') == std::string_view::npos; }

// The printer's resource on the server, as CUPS' own job calls address it.
std::string printer_uri(const std::string& name) {
  char uri[HTTP_MAX_URI];
  if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                       name.c_str()) != HTTP_URI_STATUS_OK)
    return {};
  return uri;
}

// Asks the server about the printer: the counterpart of opening it. Fails when the queue does not
// exist or the server cannot be reached.
bool printer_exists(http_t* http, const std::string& name) {
  const std::string uri = printer_uri(name);
  if (uri.empty()) return false;
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
  const IppMessage response(cupsDoRequest(http, request, "/"));
  return response != nullptr && succeeded(cupsLastError());
}

// Every value of a keyword attribute, in our words, added to reasons.
void add_reason_words(ipp_t* response, const char* attribute, std::vector<std::string>& reasons) {
  ipp_attribute_t* attr = ippFindAttribute(response, attribute, IPP_TAG_KEYWORD);
  for (int i = 0; attr != nullptr && i < ippGetCount(attr); ++i) {
    const char* keyword = ippGetString(attr, i, nullptr);
    if (keyword == nullptr) continue;
    if (std::string word = cups_reason_word(keyword); !word.empty()) add_reason(reasons, std::move(word));
  }
}

// Get-Printer-Attributes for the attributes a status needs; nullptr on failure, with CUPS' error
// left for last_cups_error_text.
IppMessage printer_attributes(http_t* http, const std::string& name) {
  const std::string uri = printer_uri(name);
  if (uri.empty()) return nullptr;
  static const char* const WANTED[] = {"printer-state", "printer-state-reasons", "printer-is-accepting-jobs",
                                       "queued-job-count"};
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", std::size(WANTED), nullptr,
                WANTED);
  IppMessage response(cupsDoRequest(http, request, "/"));
  if (!succeeded(cupsLastError())) return nullptr;
  return response;
}

// The step of sending a job that failed, and CUPS' reason for it, read before the job is cancelled.
enum class SendStep { create_job, start_document, write };
struct SendFailure {
  SendStep step;
  std::string reason;
};

// Creates a job on the printer (which exists) and sends the pieces as its one raw document.
// Success means the server accepted every byte. A job that ends up with no complete document is
// cancelled, so that neither an empty nor a partial job is printed and it does not linger.
std::expected<SpoolerJobId, SendFailure> send_job(http_t* http, const std::string& name, std::string_view document,
                                                  const RawJobPieces& job) {
  const std::string title(document);
  const int job_id = cupsCreateJob(http, name.c_str(), title.c_str(), 0, nullptr);
  if (job_id == 0) return std::unexpected(SendFailure{SendStep::create_job, last_cups_error_text()});

  const auto cancelled = [&](SendStep step) {
    SendFailure failure{step, last_cups_error_text()};
    cupsCancelJob2(http, name.c_str(), job_id, 0);
    return std::unexpected(std::move(failure));
  };
  if (cupsStartDocument(http, name.c_str(), job_id, title.c_str(), CUPS_FORMAT_RAW, 1) != HTTP_STATUS_CONTINUE)
    return cancelled(SendStep::start_document);
  // Each piece is one write of the same document; libcups writes every byte of it or reports the
  // failure, after which the rest is not sent.
  bool written = true;
  std::uint64_t sent = 0;
  job.write([&](std::string_view piece) {
    if (!written || piece.empty()) return;
    written = cupsWriteRequestData(http, piece.data(), piece.size()) == HTTP_STATUS_CONTINUE;
    sent += piece.size();
  });
  written = written && sent == job.bytes;
  // The server's verdict on the document comes with the end of the request: only then has it
  // accepted the bytes.
  const bool accepted = succeeded(cupsFinishDocument(http, name.c_str()));
  if (!written || !accepted) return cancelled(SendStep::write);
  return static_cast<SpoolerJobId>(job_id);
}

}  // namespace

std::expected<std::vector<std::string>, std::string> list_printers() {
  const SigpipeHold hold;
  const Connection http = connect_to_server();
  if (!http) return std::vector<std::string>{};  // no CUPS server running: no printers

  // CUPS-Get-Printers lists the queues (printers and classes) of the server this user may print
  // to. cupsGetDests would also browse the network for printers that have no queue yet, which
  // costs time on every call and offers names that a raw job cannot reach.
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requested-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
  const IppMessage response(cupsDoRequest(http.get(), request, "/"));
  const ipp_status_t status = cupsLastError();
  if (status == IPP_STATUS_ERROR_NOT_FOUND) return std::vector<std::string>{};  // a server without queues
  if (response == nullptr || !succeeded(status)) return std::unexpected("EnumPrinters: " + last_cups_error_text());

  std::vector<std::string> names;
  for (ipp_attribute_t* attr = ippFirstAttribute(response.get()); attr != nullptr;
       attr = ippNextAttribute(response.get())) {
    if (ippGetGroupTag(attr) != IPP_TAG_PRINTER || ippGetValueTag(attr) != IPP_TAG_NAME) continue;
    const char* name = ippGetName(attr);
    if (name == nullptr || std::string_view(name) != "printer-name") continue;
    const char* value = ippGetString(attr, 0, nullptr);
    if (value != nullptr && *value != '\0' && is_valid_utf8(value)) names.emplace_back(value);
  }
  return sorted_unique_printer_names(std::move(names));
}

std::expected<std::string, std::string> default_printer_name() {
  const SigpipeHold hold;
  const Connection http = connect_to_server();
  if (!http) return std::string();  // no CUPS server running: no printers, so no default
  // The user's choice (LPDEST or PRINTER, then lpoptions) before the server's default, as lp uses.
  cups_dest_t* dest = cupsGetNamedDest(http.get(), nullptr, nullptr);
  if (dest == nullptr) return std::string();
  std::string name = dest->name != nullptr && is_valid_utf8(dest->name) ? dest->name : "";
  cupsFreeDests(1, dest);
  return name;
}

std::expected<SpoolerJobId, std::string> spool_raw_job(std::string_view printer_name, const RawJobPieces& job) {
  if (auto checked = check_raw_job(printer_name, job.bytes); !checked) return std::unexpected(checked.error());
  const std::string name(printer_name);
  const SigpipeHold hold;

  if (!is_usable_queue_name(printer_name))
    return std::unexpected("OpenPrinter " + name + ": The printer or class does not exist. (" +
                           ippErrorString(IPP_STATUS_ERROR_NOT_FOUND) + ")");
  const Connection http = connect_to_server();
  if (!http || !printer_exists(http.get(), name))
    return std::unexpected("OpenPrinter " + name + ": " + last_cups_error_text());

  const auto sent = send_job(http.get(), name, SPOOLER_DOCUMENT_NAME, job);
  if (sent) return *sent;
  switch (sent.error().step) {
    case SendStep::create_job: return std::unexpected("StartDocPrinter failed on " + name + ": " + sent.error().reason);
    case SendStep::start_document: return std::unexpected("StartPagePrinter failed: " + sent.error().reason);
    case SendStep::write: break;
  }
  return std::unexpected("WritePrinter failed: " + sent.error().reason);
}

std::expected<SpoolerJobId, std::string> spool_raw_printer_job(std::string_view printer_name, std::string_view bytes) {
  if (auto checked = check_raw_printer_job(printer_name, bytes.size()); !checked)
    return std::unexpected(checked.error());
  const std::string name(printer_name);
  const SigpipeHold hold;
  const Connection http = connect_to_server();
  if (!http) return std::unexpected("Print to " + name + ": " + last_cups_error_text());
  if (!printer_exists(http.get(), name)) {
    if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) return std::unexpected("Printer not found: " + name);
    return std::unexpected("Print to " + name + ": " + last_cups_error_text());
  }
  const RawJobPieces job{bytes.size(), [bytes](const auto& put) { put(bytes); }};
  const auto sent = send_job(http.get(), name, RAW_PRINTER_DOCUMENT_NAME, job);
  if (!sent) return std::unexpected("Print to " + name + ": " + sent.error().reason);
  return *sent;
}

std::expected<SpoolerJobStatus, std::string> spooler_job_status(std::string_view printer_name, SpoolerJobId id) {
  const SigpipeHold hold;
  const std::string failed = "GetJob " + std::to_string(id) + ": ";
  const Connection http = connect_to_server();
  if (!http) return std::unexpected(failed + last_cups_error_text());

  // The job is named by its id alone; CUPS keeps finished jobs in its history, so their end
  // state can still be read.
  static const char* const WANTED[] = {"job-state", "job-state-reasons"};
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  char job_uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, job_uri, sizeof job_uri, "ipp", nullptr, "localhost", ippPort(), "/jobs/%u",
                   static_cast<unsigned>(id));
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, job_uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", std::size(WANTED), nullptr,
                WANTED);
  const IppMessage response(cupsDoRequest(http.get(), request, "/"));
  // A job that has left CUPS' history (purged, or past its MaxJobs and PreserveJobHistory) has ended.
  if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) return SpoolerJobStatus{{}, {}, false};
  if (response == nullptr || !succeeded(cupsLastError())) return std::unexpected(failed + last_cups_error_text());

  SpoolerJobStatus status;
  status.state = cups_job_state_word(ippGetInteger(ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM), 0));
  add_reason_words(response.get(), "job-state-reasons", status.reasons);
  // A job that has not ended waits on its printer: the printer's reasons (paper out, paused) are
  // why it does not move. Failing to read them leaves the job's own.
  if (status.state == "queued" || status.state == "held" || status.state == "printing") {
    const std::string name(printer_name);
    if (is_usable_queue_name(name))
      if (const IppMessage printer = printer_attributes(http.get(), name))
        add_reason_words(printer.get(), "printer-state-reasons", status.reasons);
  }
  return status;
}

std::expected<SpoolerPrinterStatus, std::string> spooler_printer_status(std::string_view printer_name) {
  SpoolerPrinterStatus status;
  const std::string name(printer_name);
  if (!is_usable_queue_name(name)) {
    status.state = "missing";
    return status;
  }
  const SigpipeHold hold;
  const Connection http = connect_to_server();
  if (!http) return std::unexpected("OpenPrinter " + name + ": " + last_cups_error_text());
  const IppMessage response = printer_attributes(http.get(), name);
  if (response == nullptr) {
    if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) {
      status.state = "missing";
      return status;
    }
    return std::unexpected("OpenPrinter " + name + ": " + last_cups_error_text());
  }
  status.accepting = ippGetBoolean(ippFindAttribute(response.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN), 0);
  const int queued = ippGetInteger(ippFindAttribute(response.get(), "queued-job-count", IPP_TAG_INTEGER), 0);
  status.jobs = queued > 0 ? static_cast<std::uint32_t>(queued) : 0;
  add_reason_words(response.get(), "printer-state-reasons", status.reasons);
  status.state =
      cups_printer_state_word(ippGetInteger(ippFindAttribute(response.get(), "printer-state", IPP_TAG_ENUM), 0),
                              status.reasons);
  return status;
}

}  // namespace zelk
