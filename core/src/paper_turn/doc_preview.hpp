#pragma once
// The file preview of AgentDesk: a document loaded on a worker thread into pages or slides, left
// in a slot that the pane polls.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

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

struct PreviewSlot {
  std::mutex mutex;
  std::optional<DocPreview> value;
};
// The body of one preview thread: loads and stores the result (or "preview failed") in the slot.
void doc_preview_thread(const fs::path& path, const std::shared_ptr<PreviewSlot>& slot);

}  // namespace wd::paper_turn
