// Spooler access through the Windows print spooler (winspool). Every handle is opened and closed
// within the call; the order of the calls and the texts of the failures are part of the contract
// with the page.
#include <windows.h>
#include <winspool.h>

#include <optional>
#include <string>
#include <vector>

#include "label_agent/spooler.h"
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

std::expected<void, std::string> spool_raw_job(std::string_view printer_name, const RawJobPieces& job) {
  if (auto checked = check_raw_job(printer_name, job.bytes); !checked) return checked;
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
  if (StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc)) == 0) {
    ClosePrinter(printer);
    return std::unexpected("StartDocPrinter failed on " + name);
  }
  if (!StartPagePrinter(printer)) {
    EndDocPrinter(printer);
    ClosePrinter(printer);
    return std::unexpected("StartPagePrinter failed");
  }

  // One WritePrinter call per piece, all within the one page of the one document. A piece longer
  // than a DWORD can count is written up to that length and then reported as a short write; after
  // a failed or short write the rest is not sent.
  BOOL wrote = TRUE;
  bool cut_short = false;
  std::uint64_t written_total = 0;
  job.write([&](std::string_view piece) {
    if (!wrote || cut_short || piece.empty()) return;
    const DWORD length = piece.size() > MAXDWORD ? MAXDWORD : static_cast<DWORD>(piece.size());
    DWORD written = 0;
    wrote = WritePrinter(printer, const_cast<char*>(piece.data()), length, &written);
    written_total += written;
    cut_short = written < piece.size();
  });
  EndPagePrinter(printer);
  EndDocPrinter(printer);
  ClosePrinter(printer);

  if (!wrote) return std::unexpected("WritePrinter failed");
  if (written_total != job.bytes)
    return std::unexpected("WritePrinter short write " + std::to_string(written_total) + "/" + std::to_string(job.bytes));
  return {};
}

}  // namespace zelk
