#include "desktop/receipt/printer_status.h"

#include <vector>

#include "json/writer.h"
#include "desktop/receipt/lan_socket.h"
#include "desktop/receipt/printer_address.h"

namespace zelk {
namespace {

// DLE EOT n.
const std::vector<std::string> STATUS_REQUESTS = {"\x10\x04\x01", "\x10\x04\x02", "\x10\x04\x04"};

// The bits of the answers, as the ESC/POS command reference gives them.
constexpr unsigned char PRINTER_OFFLINE = 0x08;     // DLE EOT 1, bit 3: off-line
constexpr unsigned char COVER_OPEN = 0x04;          // DLE EOT 2, bit 2: cover is open
constexpr unsigned char ERROR_OCCURRED = 0x40;      // DLE EOT 2, bit 6: error occurred
constexpr unsigned char PAPER_NEAR_END = 0x0C;      // DLE EOT 4, bits 2 and 3: near-end sensor, paper near end
constexpr unsigned char PAPER_NOT_PRESENT = 0x60;   // DLE EOT 4, bits 5 and 6: end sensor, paper not present

}  // namespace

bool is_real_time_status_byte(unsigned char byte) { return (byte & 0x93) == 0x12; }

ReceiptPrinterStatus decode_receipt_printer_status(unsigned char printer, unsigned char offline_cause,
                                                   unsigned char paper) {
  ReceiptPrinterStatus status;
  status.coverOpen = (offline_cause & COVER_OPEN) != 0;
  status.error = (offline_cause & ERROR_OCCURRED) != 0;
  status.online = (printer & PRINTER_OFFLINE) == 0;
  // Each sensor sets both of its bits; either one counts, so that a printer that sets only one
  // is not read as having paper.
  status.paperNearEnd = (paper & PAPER_NEAR_END) != 0;
  status.paperOut = (paper & PAPER_NOT_PRESENT) != 0;
  return status;
}

std::string receipt_printer_status_json(const ReceiptPrinterStatus& status) {
  json::JsonWriter out;
  out.begin_object();
  out.key("coverOpen");
  out.boolean(status.coverOpen);
  out.key("error");
  out.boolean(status.error);
  out.key("online");
  out.boolean(status.online);
  out.key("paperNearEnd");
  out.boolean(status.paperNearEnd);
  out.key("paperOut");
  out.boolean(status.paperOut);
  out.end_object();
  return out.finish().value();
}

std::expected<ReceiptPrinterStatus, std::string> ask_receipt_printer_status(std::string_view host,
                                                                            std::uint16_t port) {
  // The requests are the bytes sent, so "No slip bytes" cannot come up.
  const auto target = check_lan_printer_target(host, port, STATUS_REQUESTS.front());
  if (!target) return std::unexpected(target.error());
  const auto answers = ask_over_tcp(target->address, port, target->addr_text, STATUS_REQUESTS,
                                    RECEIPT_STATUS_ANSWER_MS, is_real_time_status_byte);
  if (!answers) return std::unexpected(answers.error());
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>((*answers)[i]); };
  return decode_receipt_printer_status(byte(0), byte(1), byte(2));
}

}  // namespace zelk
