// `zelk preview [--out FILE]`: reads a label print body on standard input and writes a PNG picture
// of what the label printer would print for it (the job `zelk compose` shows), at one pixel per
// printer dot, to standard output or to FILE. Commands the picture leaves out are named once on
// standard error, and so are the texts that the printer prints in its code page instead of as written.
#include <cerrno>
#include <string>
#include <vector>

#include "label_agent/preview/label_job_preview.h"
#include "label_agent/preview/png_writer.h"
#include "label_agent/routes/preview_endpoint.h"
#include "support/files.h"
#include "tool/command.h"

namespace zelk::tool {
namespace {

int run_preview(const std::vector<std::string>& args) {
  std::string out;
  if (args.size() == 2 && args[0] == "--out" && !args[1].empty()) out = args[1];
  else if (!args.empty()) {
    print_error("Usage: zelk preview [--out FILE]   (the print body comes from standard input)");
    return 2;
  }
  const auto job = read_stdin_label_job(true);
  if (!job) {
    print_error(job.error());
    return 1;
  }
  const TsplPreview preview = render_label_job_preview(*job);
  const auto png = encode_preview_png(preview.image);
  if (!png) {
    print_error(png.error());
    return 1;
  }
  if (!preview.skipped.empty())
    print_error("zelk preview: left out of the picture: " + skipped_commands_text(preview.skipped));
  if (!preview.code_page_texts.empty())
    print_error("zelk preview: printed one character per byte in the printer's code page, not as written "
                "(setup.nonAsciiText \"image\" prints them as pictures): " +
                code_page_texts_line(preview.code_page_texts));
  if (out.empty()) {
    errno = 0;
    if (write_stdout_bytes(*png)) return 0;
    print_error("zelk preview: " + stdout_write_error(errno));
    return 1;
  }
  if (auto written = replace_file_contents(out, *png); !written) {
    print_error("zelk preview: " + out + ": " + written.error());
    return 1;
  }
  return 0;
}

const bool registered = register_command(
    {"preview", "[--out FILE]", "write a PNG picture of the label job for a print body on standard input",
     run_preview});

}  // namespace
}  // namespace zelk::tool
