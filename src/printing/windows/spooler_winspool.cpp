// Spooler access through the Windows print spooler (winspool). Every handle is opened and closed
// within the call; the order of the calls and the texts of the failures are part of the contract
// with the page.
#include <windows.h>
#include <winspool.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "printing/spooler.h"
#include "printing/windows/winspool_status_words.h"
#include "support/system_error.h"
#include "support/text.h"

namespace zelk {
namespace {

constexpr DWORD ENUM_FLAGS = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;

// The name as a zero-terminated UTF-16 string; nullopt when no printer can have it: a NUL would cut
// it short (and open another printer), and invalid UTF-8 has no UTF-16 form.
std::optional<std::wstring> wide_printer_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos || !is_valid_utf8(name)) return std::nullopt;
  return to_wide(name);
}

// An open printer handle, closed at scope end.
class PrinterHandle {
 public:
  PrinterHandle() = default;
  ~PrinterHandle() {
    if (handle_ != nullptr) ClosePrinter(handle_);
  }
  PrinterHandle(const PrinterHandle&) = delete;
  PrinterHandle& operator=(const PrinterHandle&) = delete;
  HANDLE* out() { return &handle_; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

// One Get*W call at a level whose record is followed by its strings: asks for the size, then
// fills a buffer of that size. Gives the buffer, or the thread's last error.
template <typename Call>
std::expected<std::vector<BYTE>, DWORD> spooler_record(Call call) {
  DWORD needed = 0;
  call(nullptr, 0, &needed);
  if (needed == 0) return std::unexpected(GetLastError());
  std::vector<BYTE> buffer(needed);
  if (!call(buffer.data(), needed, &needed)) return std::unexpected(GetLastError());
  return buffer;
}

std::expected<std::vector<BYTE>, DWORD> printer_info_2(HANDLE printer) {
  return spooler_record(
      [printer](BYTE* buffer, DWORD size, DWORD* needed) { return GetPrinterW(printer, 2, buffer, size, needed); });
}

// The step of sending a job that failed, with the thread's last error right after it.
enum class SendStep { start_document, start_page, write, short_write };
struct SendFailure {
  SendStep step;
  DWORD error = 0;
  std::uint64_t written = 0;
};

// Sends the pieces as one raw document of one page on the open printer: one WritePrinter call per
// piece. A piece longer than a DWORD can count is written up to that length and then reported as
// a short write; after a failed or short write the rest is not sent.
std::expected<SpoolerJobId, SendFailure> send_job(HANDLE printer, std::string_view document_name,
                                                  const RawJobPieces& job) {
  std::wstring document = to_wide(document_name);
  std::wstring data_type = L"RAW";
  DOC_INFO_1W doc{};
  doc.pDocName = document.data();
  doc.pOutputFile = nullptr;
  doc.pDatatype = data_type.data();
  const DWORD job_id = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
  if (job_id == 0) return std::unexpected(SendFailure{SendStep::start_document, GetLastError()});
  if (!StartPagePrinter(printer)) {
    const SendFailure failure{SendStep::start_page, GetLastError()};
    EndDocPrinter(printer);
    return std::unexpected(failure);
  }
  BOOL wrote = TRUE;
  DWORD write_error = 0;
  bool cut_short = false;
  std::uint64_t written_total = 0;
  job.write([&](std::string_view piece) {
    if (!wrote || cut_short || piece.empty()) return;
    const DWORD length = piece.size() > MAXDWORD ? MAXDWORD : static_cast<DWORD>(piece.size());
    DWORD written = 0;
    wrote = WritePrinter(printer, const_cast<char*>(piece.data()), length, &written);
    if (!wrote) write_error = GetLastError();
    written_total += written;
    cut_short = written < piece.size();
  });
  EndPagePrinter(printer);
  EndDocPrinter(printer);

  if (!wrote) return std::unexpected(SendFailure{SendStep::write, write_error, written_total});
  if (written_total != job.bytes) return std::unexpected(SendFailure{SendStep::short_write, 0, written_total});
  return static_cast<SpoolerJobId>(job_id);
}

}  // namespace

std::expected<std::vector<std::string>, std::string> list_printers() {
  // Size query: whether it reports failure does not matter, only the size it asks for. A spooler
  // that is not running asks for nothing, which is the empty list too.
  DWORD needed = 0;
  DWORD returned = 0;
  EnumPrintersW(ENUM_FLAGS, nullptr, 2, nullptr, 0, &needed, &returned);
  if (needed == 0) return std::vector<std::string>{};

  std::vector<BYTE> buffer(needed);
  if (!EnumPrintersW(ENUM_FLAGS, nullptr, 2, buffer.data(), needed, &needed, &returned))
    return std::unexpected("EnumPrinters: " + windows_hresult_text(GetLastError()));

  const auto* entries = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  std::vector<std::string> names;
  names.reserve(returned);
  for (DWORD i = 0; i < returned; ++i) {
    if (entries[i].pPrinterName == nullptr) continue;
    const std::wstring_view wide(entries[i].pPrinterName);
    std::string name;
    if (wide.empty() || !to_utf8(wide, name)) continue;
    names.push_back(std::move(name));
  }
  return sorted_unique_printer_names(std::move(names));
}

std::expected<std::string, std::string> default_printer_name() {
  // Size query first. No default printer (or no spooler) fails with ERROR_FILE_NOT_FOUND.
  DWORD size = 0;
  GetDefaultPrinterW(nullptr, &size);
  std::wstring wide(size, L'\0');
  if (size == 0 || !GetDefaultPrinterW(wide.data(), &size)) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_INVALID_NAME) return std::string();
    return std::unexpected("GetDefaultPrinter: " + windows_hresult_text(error));
  }
  wide.resize(wcsnlen(wide.c_str(), wide.size()));
  std::string name;
  if (!to_utf8(wide, name)) return std::string();
  return name;
}

std::expected<SpoolerJobId, std::string> spool_raw_job(std::string_view printer_name, const RawJobPieces& job) {
  if (auto checked = check_raw_job(printer_name, job.bytes); !checked) return std::unexpected(checked.error());
  const std::string name(printer_name);

  const auto wide_name = wide_printer_name(printer_name);
  if (!wide_name) return std::unexpected("OpenPrinter " + name + ": " + windows_hresult_text(ERROR_INVALID_PRINTER_NAME));
  std::wstring open_name = *wide_name;
  PrinterHandle printer;
  if (!OpenPrinterW(open_name.data(), printer.out(), nullptr))
    return std::unexpected("OpenPrinter " + name + ": " + windows_hresult_text(GetLastError()));

  const auto sent = send_job(printer.get(), SPOOLER_DOCUMENT_NAME, job);
  if (sent) return *sent;
  switch (sent.error().step) {
    case SendStep::start_document:
      return std::unexpected("StartDocPrinter failed on " + name + ": " + windows_hresult_text(sent.error().error));
    case SendStep::start_page: return std::unexpected("StartPagePrinter failed: " + windows_hresult_text(sent.error().error));
    case SendStep::write: return std::unexpected("WritePrinter failed: " + windows_hresult_text(sent.error().error));
    case SendStep::short_write: break;
  }
  return std::unexpected("WritePrinter short write " + std::to_string(sent.error().written) + "/" +
                         std::to_string(job.bytes));
}

std::expected<SpoolerJobId, std::string> spool_raw_printer_job(std::string_view printer_name, std::string_view bytes) {
  if (auto checked = check_raw_printer_job(printer_name, bytes.size()); !checked)
    return std::unexpected(checked.error());
  const std::string name(printer_name);
  // A name of the form \\server\queue makes the spooler contact that server with the user's
  // credentials: a page may only name such a printer when the spooler already lists it.
  if (name.starts_with("\\\\")) {
    const auto listed = list_printers();
    if (!listed || std::find(listed->begin(), listed->end(), name) == listed->end())
      return std::unexpected("Printer not found: " + name);
  }
  std::wstring open_name = to_wide(printer_name);  // valid UTF-8 without NUL: checked above
  PrinterHandle printer;
  if (!OpenPrinterW(open_name.data(), printer.out(), nullptr)) {
    const DWORD error = GetLastError();
    if (error == ERROR_INVALID_PRINTER_NAME) return std::unexpected("Printer not found: " + name);
    return std::unexpected("Print to " + name + ": " + windows_hresult_text(error));
  }
  // OpenPrinterW succeeds for a printer that is unplugged or switched off: its state is read
  // before anything is written. An offline printer still takes the job (the spooler keeps it until
  // the printer is back, and the job's state names the printer's reasons meanwhile); a printer
  // whose state cannot be read at all is not one the spooler can print to.
  if (const auto about = printer_info_2(printer.get()); !about)
    return std::unexpected("Print to " + name + ": " + windows_hresult_text(about.error()));

  const RawJobPieces job{bytes.size(), [bytes](const auto& put) { put(bytes); }};
  const auto sent = send_job(printer.get(), RAW_PRINTER_DOCUMENT_NAME, job);
  if (sent) return *sent;
  if (sent.error().step == SendStep::short_write)
    return std::unexpected("Print to " + name + ": the spooler took " + std::to_string(sent.error().written) + " of " +
                           std::to_string(bytes.size()) + " bytes");
  return std::unexpected("Print to " + name + ": " + windows_hresult_text(sent.error().error));
}

std::expected<SpoolerJobStatus, std::string> spooler_job_status(std::string_view printer_name, SpoolerJobId id) {
  const std::string name(printer_name);
  const auto wide_name = wide_printer_name(printer_name);
  if (!wide_name) return std::unexpected("OpenPrinter " + name + ": " + windows_hresult_text(ERROR_INVALID_PRINTER_NAME));
  std::wstring open_name = *wide_name;
  PrinterHandle printer;
  if (!OpenPrinterW(open_name.data(), printer.out(), nullptr))
    return std::unexpected("OpenPrinter " + name + ": " + windows_hresult_text(GetLastError()));

  const auto job = spooler_record([&](BYTE* buffer, DWORD size, DWORD* needed) {
    return GetJobW(printer.get(), id, 2, buffer, size, needed);
  });
  // The spooler removes a job from its queue once it has been printed (unless the queue keeps
  // printed documents) or deleted: a job of ours that it no longer knows has ended. Windows says
  // so with ERROR_INVALID_PARAMETER; Wine, which hands each job on to CUPS as it ends, fails with
  // no error code at all.
  if (!job && (job.error() == ERROR_INVALID_PARAMETER || job.error() == ERROR_SUCCESS))
    return SpoolerJobStatus{{}, {}, false};
  if (!job) return std::unexpected("GetJob " + std::to_string(id) + ": " + windows_hresult_text(job.error()));

  const auto* info = reinterpret_cast<const JOB_INFO_2W*>(job->data());
  SpoolerJobStatus status = winspool_job_status(info->Status);
  if (status.state == "queued" || status.state == "held" || status.state == "printing") {
    if (const auto about = printer_info_2(printer.get())) {
      const auto* printer_info = reinterpret_cast<const PRINTER_INFO_2W*>(about->data());
      add_winspool_printer_reasons(printer_info->Status, printer_info->Attributes, status.reasons);
    }
  }
  return status;
}

std::expected<SpoolerPrinterStatus, std::string> spooler_printer_status(std::string_view printer_name) {
  const std::string name(printer_name);
  const auto wide_name = wide_printer_name(printer_name);
  PrinterHandle printer;
  std::wstring open_name = wide_name.value_or(L"");
  if (!wide_name || !OpenPrinterW(open_name.data(), printer.out(), nullptr)) {
    const DWORD error = wide_name ? GetLastError() : ERROR_INVALID_PRINTER_NAME;
    if (error == ERROR_INVALID_PRINTER_NAME) return SpoolerPrinterStatus{false, 0, "missing", {}};
    return std::unexpected("OpenPrinter " + name + ": " + windows_hresult_text(error));
  }
  const auto about = printer_info_2(printer.get());
  if (!about) return std::unexpected("GetPrinter " + name + ": " + windows_hresult_text(about.error()));
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(about->data());
  return winspool_printer_status(info->Status, info->Attributes, info->cJobs);
}

}  // namespace zelk
