// Spooler access through the Windows print spooler (winspool). Every handle is opened and closed
// within the call; the order of the calls and the texts of the failures are part of the contract
// with the page.
#include <windows.h>
#include <winspool.h>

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

std::expected<SpoolerJobId, std::string> spool_raw_job(std::string_view printer_name, const RawJobPieces& job) {
  if (auto checked = check_raw_job(printer_name, job.bytes); !checked) return std::unexpected(checked.error());
  const std::string name(printer_name);

  const auto wide_name = wide_printer_name(printer_name);
  if (!wide_name) return std::unexpected("OpenPrinter " + name + ": " + windows_hresult_text(ERROR_INVALID_PRINTER_NAME));
  std::wstring open_name = *wide_name;
  HANDLE printer = nullptr;
  if (!OpenPrinterW(open_name.data(), &printer, nullptr))
    return std::unexpected("OpenPrinter " + name + ": " + windows_hresult_text(GetLastError()));

  std::wstring document = to_wide(SPOOLER_DOCUMENT_NAME);
  std::wstring data_type = L"RAW";
  DOC_INFO_1W doc{};
  doc.pDocName = document.data();
  doc.pOutputFile = nullptr;
  doc.pDatatype = data_type.data();
  const DWORD job_id = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
  if (job_id == 0) {
    const DWORD cause = GetLastError();  // before ClosePrinter replaces it
    ClosePrinter(printer);
    return std::unexpected("StartDocPrinter failed on " + name + ": " + windows_hresult_text(cause));
  }
  if (!StartPagePrinter(printer)) {
    const DWORD cause = GetLastError();
    EndDocPrinter(printer);
    ClosePrinter(printer);
    return std::unexpected("StartPagePrinter failed: " + windows_hresult_text(cause));
  }

  // One WritePrinter call per piece, all within the one page of the one document. A piece longer
  // than a DWORD can count is written up to that length and then reported as a short write; after
  // a failed or short write the rest is not sent.
  BOOL wrote = TRUE;
  DWORD write_error = ERROR_SUCCESS;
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
  ClosePrinter(printer);

  if (!wrote) return std::unexpected("WritePrinter failed: " + windows_hresult_text(write_error));
  if (written_total != job.bytes)
    return std::unexpected("WritePrinter short write " + std::to_string(written_total) + "/" + std::to_string(job.bytes));
  return static_cast<SpoolerJobId>(job_id);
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
  // printed documents): a job of ours that it no longer knows has gone through. Windows says so
  // with ERROR_INVALID_PARAMETER; Wine, which hands each job on to CUPS as it ends, fails with no
  // error code at all.
  if (!job && (job.error() == ERROR_INVALID_PARAMETER || job.error() == ERROR_SUCCESS))
    return SpoolerJobStatus{"done", {}};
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
