// A receipt printer's paper and cover, asked over the LAN with the ESC/POS real-time status
// requests DLE EOT 1 (printer), DLE EOT 2 (offline cause) and DLE EOT 4 (roll paper sensor). The
// printer answers each with one byte, even while it is offline or busy printing.
//
// Threading: runs entirely on the caller's thread and shares no state.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zelk {

// How long the printer has to answer each request.
inline constexpr int RECEIPT_STATUS_ANSWER_MS = 2000;

struct ReceiptPrinterStatus {
  bool coverOpen = false;
  bool error = false;
  bool online = false;
  bool paperNearEnd = false;
  bool paperOut = false;
};

// True for a byte shaped like a real-time status answer: bits 1 and 4 set, bits 0 and 7 clear.
// Other bytes a printer may send on its own (automatic status blocks, XON/XOFF) are not answers.
bool is_real_time_status_byte(unsigned char byte);

// The status from the answers to DLE EOT 1, 2 and 4.
ReceiptPrinterStatus decode_receipt_printer_status(unsigned char printer, unsigned char offline_cause,
                                                   unsigned char paper);

// {"coverOpen":…,"error":…,"online":…,"paperNearEnd":…,"paperOut":…}
std::string receipt_printer_status_json(const ReceiptPrinterStatus& status);

// Asks the printer at host:port, with the address rules, texts and connect time-out of
// send_to_lan_printer. A printer that does not answer a request within RECEIPT_STATUS_ANSWER_MS
// fails with "Status {addr}: the printer did not answer".
std::expected<ReceiptPrinterStatus, std::string> ask_receipt_printer_status(std::string_view host,
                                                                            std::uint16_t port);

}  // namespace zelk
