#include "label_agent/preview/label_job_preview.h"

#include <span>

#include "support/text.h"

namespace zelk {
namespace {

// The page's TSPL is the job unless it is blank and there are rows.
bool composed_from_rows(const PrintBody& body) {
  const bool page_tspl = body.tspl && !trim_white_space(*body.tspl).empty();
  return !page_tspl && body.rows && !body.rows->empty();
}

TsplPreview render_rows(const PrintBody& body, TextPictures* pictures) {
  const std::span<const LabelRow> rows(*body.rows);
  const std::string_view shop = label_job_shop(body);
  const LabelSetupJson& setup = label_job_setup(body);
  const std::uint64_t per_strip = labels_per_strip(setup);
  TsplPreviewBuilder builder;
  const auto add = [&builder](std::string_view piece) { builder.add(piece); };

  // Every strip the picture can hold is made of whole rows up to the first that reaches past them
  // (a partial last strip of these rows is one the picture does not show).
  const std::uint64_t shown_labels = MAX_PREVIEW_STRIPS * per_strip;
  std::uint64_t labels = 0;
  std::size_t drawn_rows = 0;
  while (drawn_rows < rows.size() && labels < shown_labels) labels += label_copies(rows[drawn_rows++]);
  compose_tspl_in_pieces(shop, rows.first(drawn_rows), setup, pictures, add);

  // The later rows draw nothing; one label of each still meets every command the preview reads.
  // Their lines go as TEXT commands, not pictures: past the strips drawn, a TEXT and a BITMAP are
  // both only read, and neither is ever left out, so no picture is drawn for them.
  for (const LabelRow& row : rows.subspan(drawn_rows)) {
    LabelRow one = row;
    one.qty = 1;
    compose_tspl_in_pieces(shop, std::span<const LabelRow>(&one, 1), setup, nullptr, add);
    labels += label_copies(row);
  }
  return builder.finish((labels + per_strip - 1) / per_strip);
}

}  // namespace

TsplPreview render_label_job_preview(const CheckedLabelJob& job) {
  if (!composed_from_rows(job.body)) return render_tspl_preview(job.body.tspl.value_or(""));
  return render_rows(job.body, job.pictures.get());
}

TsplPreview render_label_job_preview(const PrintBody& body) {
  if (!composed_from_rows(body)) return render_tspl_preview(body.tspl.value_or(""));
  const auto pictures = text_pictures_for(label_job_setup(body));
  return render_rows(body, pictures.get());
}

}  // namespace zelk
