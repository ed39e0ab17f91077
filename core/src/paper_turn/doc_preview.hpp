#pragma once
// The document preview: a file loaded as a job of the shared runner into pages or slides; the
// pane takes the result from the job's handle in a frame.
#include <memory>
#include <string>
#include <variant>

#include "common/jobs.hpp"

#include "paper_turn/pages.hpp"
#include "paper_turn/pptx_view.hpp"

namespace wd::paper_turn {

struct PreviewPages {
  std::shared_ptr<const PagedDoc> doc;  // Word, Excel and PDF files
};
struct PreviewSlides {
  std::shared_ptr<const PptxView> view;  // PowerPoint files
};
struct PreviewMarkdown {
  std::string text;
  std::shared_ptr<const PagedDoc> doc;
};
struct PreviewError {
  std::string text;
};
using DocPreview = std::variant<PreviewPages, PreviewSlides, PreviewMarkdown, PreviewError>;

// Never fails outright: every failure is a PreviewError ("unsupported", the I/O text, the loader's).
DocPreview load_doc_preview(const fs::path& path);

// Starts loading `path` on `runner`. The job's result is always a DocPreview ("preview failed"
// when the loader threw); a cancelled job ends without loading when it had not begun.
jobs::Job<DocPreview> start_doc_preview(jobs::JobRunner& runner, const fs::path& path);

}  // namespace wd::paper_turn
