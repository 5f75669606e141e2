/*
 * Decodes the print body on standard input and either returns it as a checked job or writes the
 * job's text to standard output piece by piece, giving the error text when a step fails.
 */
#include <cerrno>

#include "label_agent/labels/label_job.h"
#include "label_agent/labels/tspl.h"
#include "tool/command.h"

namespace zelk::tool {

std::expected<CheckedLabelJob, std::string> read_stdin_label_job(bool to_preview) {
  auto body = decode_print_body(read_stdin_bytes());
  if (!body) return std::unexpected(body.error());
  return to_preview ? check_label_job_to_preview(std::move(*body)) : check_label_job(std::move(*body));
}

std::expected<void, std::string> write_stdin_label_job_to_stdout() {
  const auto body = decode_print_body(read_stdin_bytes());
  if (!body) return std::unexpected(body.error());
  bool failed = false;
  int error = 0;  // errno of the first failed write (the C library's, on every platform)
  const auto job = write_label_job_text(*body, [&](std::string_view piece) {
    // After a failed write the remaining pieces are dropped, so error keeps the first errno.
    if (failed) return;
    errno = 0;
    if (!write_stdout_bytes(piece)) {
      failed = true;
      error = errno;
    }
  });
  if (!job) return job;
  if (failed) return std::unexpected(stdout_write_error(error));
  return {};
}

}  // namespace zelk::tool
