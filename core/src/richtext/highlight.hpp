#pragma once
// The colouring interface of the code editor: a highlighter turns a text into colour sections
// over byte ranges. The JSON, SQL and markup highlighters belong to their modules; the plain one
// lives here.
#include <cstdint>
#include <string_view>
#include <vector>

namespace wd::richtext {

struct ColourSection {
  std::uint32_t begin = 0, end = 0;  // bytes of the highlighted text
  std::uint32_t colour = 0;          // 0xAABBGGRR
  bool operator==(const ColourSection&) const = default;
};

class Highlighter {
 public:
  virtual ~Highlighter() = default;
  // Appends sections in text order, without overlaps; bytes left out take the editor's text
  // colour. `text` is the whole text, or one line when `line_local` is true.
  virtual void highlight(std::string_view text, std::vector<ColourSection>& out) const = 0;
  // True when a line's colours depend on that line alone: the editor then colours only the
  // lines it shows. Otherwise the whole text is coloured once per change.
  virtual bool line_local() const { return false; }
};

// Everything in one colour.
class PlainHighlighter final : public Highlighter {
 public:
  explicit PlainHighlighter(std::uint32_t colour) : colour_(colour) {}
  void highlight(std::string_view text, std::vector<ColourSection>& out) const override {
    if (!text.empty()) out.push_back(ColourSection{0, static_cast<std::uint32_t>(text.size()), colour_});
  }
  bool line_local() const override { return true; }

 private:
  std::uint32_t colour_;
};

}  // namespace wd::richtext
