/*
 * Loads a file into pages, slides or an error text according to its format, either directly or as
 * a job on a runner. Failures reported by the loaders become error values in the direct call,
 * while exceptions are caught only inside the job.
 */
#include "paper_turn/doc_preview.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/text.hpp"
#include "paper_turn/markdown_view.hpp"
#include "paper_turn/pdf_pages.hpp"

namespace wd::paper_turn {

namespace {

// The result is moved into a shared pointer to const, so copies of the preview share one document
// that none of them can change.
DocPreview pages_or_error(ConvResult<PagedDoc> r) {
  if (!r) return PreviewError{format_conversion_error(r.error())};
  return PreviewPages{std::make_shared<const PagedDoc>(std::move(*r))};
}

}  // namespace

DocPreview load_doc_preview(const fs::path& path) {
  const auto format = doc_format_of(path);
  if (!format) return PreviewError{"unsupported"};
  switch (*format) {
    case DocFormat::Markdown: {
      std::ifstream f(path, std::ios::binary);
      if (!f) return PreviewError{std::error_code(errno, std::generic_category()).message()};
      std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      if (f.bad()) return PreviewError{std::error_code(errno, std::generic_category()).message()};
      // Reading as UTF-8 fails like the system's own reader does on invalid data.
      if (!utf8_valid(text)) return PreviewError{"stream did not contain valid UTF-8"};
      // The pages are built before the text is moved out on the next line.
      auto doc = std::make_shared<const PagedDoc>(markdown_pages(text));
      return PreviewMarkdown{std::move(text), std::move(doc)};
    }
    case DocFormat::Docx: return pages_or_error(layout_docx_pages(path));
    case DocFormat::Xlsx: return pages_or_error(load_xlsx_view(path));
    case DocFormat::Pdf: return pages_or_error(render_pdf_pages(path));
    case DocFormat::Pptx: {
      auto v = load_pptx_view(path);
      if (!v) return PreviewError{format_conversion_error(v.error())};
      return PreviewSlides{std::make_shared<const PptxView>(std::move(*v))};
    }
  }
  return PreviewError{"unsupported"};
}

jobs::Job<DocPreview> start_doc_preview(jobs::JobRunner& runner, const fs::path& path) {
  // The path is captured by value, since the job may run after the caller's reference has ended.
  return runner.start("document preview", [path](jobs::JobContext& ctx) -> DocPreview {
    // Cancelling is looked at only here, so a load that has begun runs to its end.
    if (ctx.cancelled()) return PreviewError{"preview failed"};
    try {
      return load_doc_preview(path);
    } catch (...) {
      return PreviewError{"preview failed"};
    }
  });
}

}  // namespace wd::paper_turn
