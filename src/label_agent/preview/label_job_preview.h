// The picture of a label print job, drawn from its body: the page's TSPL as it is, or the rows'
// job composed only as far as the picture shows it.
#pragma once

#include "label_agent/labels/label_job.h"
#include "label_agent/preview/tspl_preview.h"
#include "label_agent/labels/tspl.h"

namespace zelk {

// The preview of a checked job: the same picture, strip count and left-out commands as
// render_tspl_preview of the whole job text. For rows, only the rows of the first
// MAX_PREVIEW_STRIPS strips are composed in full, and one label of each later row (a row's labels
// differ only in where they stand); the strips are counted from the rows. In "image" mode the
// lines are the job's own pictures, drawn when it was checked.
TsplPreview render_label_job_preview(const CheckedLabelJob& job);

// The same for a body that label_job_size accepted, its pictures drawn here.
TsplPreview render_label_job_preview(const PrintBody& body);

}  // namespace zelk
