/*
 * Turns styled paragraphs into plain text and edited text back into paragraphs, matching the two
 * by line position. The line feeds that slide_shape_text puts between paragraphs are those
 * update_slide_text_box splits at, so text handed back unchanged keeps each paragraph and its
 * runs, provided no run holds a line feed itself.
 */
#include "paper_turn/slide_text.hpp"

namespace wd::paper_turn {

namespace {

std::string paragraph_text(const paper_turn::SlideParagraph& p) {
  std::string s;
  for (const auto& run : p.runs) s += run.text;
  return s;
}

}  // namespace

void update_slide_text_box(std::vector<paper_turn::SlideParagraph>& paragraphs, std::string_view text) {
  using paper_turn::SlideParagraph;
  using paper_turn::SlideRun;
  const std::vector<SlideParagraph> old = paragraphs;
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // Empty text still gives one empty line and "a\n" gives two, so the result has at least one
  // paragraph.
  while (true) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  std::vector<SlideParagraph> out;
  out.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Lines are matched by index alone: with "A", "B" edited to "X", "A", "B", the second line "A"
    // meets the old "B" and takes its style.
    if (i < old.size() && paragraph_text(old[i]) == lines[i]) {
      out.push_back(old[i]);
      continue;
    }
    const SlideParagraph* source = nullptr;
    if (i < old.size()) source = &old[i];
    else if (!old.empty()) source = &old.back();
    SlideRun run;
    run.text = std::string(lines[i]);
    run.size_pt = 18.0f;
    run.color = paper_turn::SlideColor{32, 36, 44, 255};
    // The paragraph's own properties come with the copy; only its runs are replaced.
    SlideParagraph p = source ? *source : SlideParagraph{};
    if (source)
      for (const auto& r : source->runs)
        if (!r.text.empty()) {
          run.size_pt = r.size_pt;
          run.color = r.color;
          break;
        }
    p.runs.clear();
    p.runs.push_back(std::move(run));
    out.push_back(std::move(p));
  }
  paragraphs = std::move(out);
}

std::string slide_shape_text(const paper_turn::SlideShape& shape) {
  std::string out;
  for (std::size_t p = 0; p < shape.paragraphs.size(); ++p) {
    if (p) out += '\n';
    out += paragraph_text(shape.paragraphs[p]);
  }
  return out;
}

bool slide_shape_has_field(const paper_turn::SlideShape& shape) {
  return !shape.paragraphs.empty() && !(shape.inherited && shape.placeholder);
}

}  // namespace wd::paper_turn
