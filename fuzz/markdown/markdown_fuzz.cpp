// Markdown as people paste, open and convert it: the rich-text view's reader and layout (the chat
// and help views), PaperTurn's page view and block reader, and the Word body written from it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "paper_turn/docx.hpp"
#include "paper_turn/markdown_blocks.hpp"
#include "paper_turn/markdown_view.hpp"
#include "paper_turn/pages.hpp"
#include "richtext/markdown_doc.hpp"

namespace {

// Fixed-width letters, enough to drive line breaking.
class MonoMetrics : public wd::richtext::FontMetrics {
 public:
  float advance(const wd::richtext::FontStyle&, float size, char32_t c) const override {
    return c < 0x300 ? size * 0.5f : size;
  }
  float line_height(const wd::richtext::FontStyle&, float size) const override { return size * 1.25f; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const MonoMetrics metrics;
  auto doc = wd::richtext::parse_markdown_document(text);
  auto layout = wd::richtext::layout_markdown_document(doc, 320, metrics);
  (void)wd::richtext::link_at(doc, layout, 10, 10);
  (void)wd::richtext::layout_markdown_document(doc, 1, metrics);

  (void)wd::paper_turn::markdown_blocks(text);
  auto pages = wd::paper_turn::markdown_pages(text);
  (void)wd::paper_turn::pages_to_markdown(pages);
  (void)wd::paper_turn::write_docx_body(text);
  return 0;
}
