// The picture of a label print job, drawn from its body: the page's TSPL as it is, or the rows'
// job composed only as far as the picture shows it.
#pragma once

#include "label_agent/label_job.h"
#include "label_agent/preview/tspl_preview.h"

namespace zelk {

// The preview of the job that a body accepted by label_job_size gives: the same picture, strip
// count and left-out commands as render_tspl_preview of the whole job text. For rows, only the
// rows of the first MAX_PREVIEW_STRIPS strips are composed in full, and one label of each later
// row (a row's labels differ only in where they stand); the strips are counted from the rows.
TsplPreview render_label_job_preview(const PrintBody& body);

}  // namespace zelk
