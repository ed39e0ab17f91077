// Workbooks as one grid page per sheet: the first 160 rows and 24 columns, cells sized to their
// texts, the sheet name above the grid and as the page's label.
#include <algorithm>

#include "common/text.hpp"
#include "paper_turn/convert.hpp"
#include "paper_turn/pages.hpp"
#include "paper_turn/xlsx.hpp"

namespace wd::paper_turn {

namespace {

constexpr std::size_t kGridRows = 160;
constexpr std::size_t kGridCols = 24;

bool blank_cell(const std::string& s) { return trim(s).empty(); }

void append_sheet(PagedDoc& doc, std::string_view name, const std::vector<std::vector<std::string>>& rows) {
  doc.pages.push_back(sheet_grid_page(name, rows));
  doc.anchors.push_back(PageAnchor{std::string(name), doc.pages.size() - 1, 0, doc.pages.back().height, true});
}

}  // namespace

DocPage sheet_grid_page(std::string_view name, const std::vector<std::vector<std::string>>& rows) {
  std::size_t n = 1;
  for (const auto& row : rows) n = std::max(n, row.size());
  std::vector<float> widths(n, 56.f);
  // A cell holding line breaks makes its row as tall as its lines, so its text stays inside the
  // cell's border; its width is that of its longest line.
  constexpr float kLine = 16, kRow = 22;
  std::vector<float> heights(rows.size(), kRow);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const auto& row = rows[k];
    for (std::size_t j = 0; j < row.size(); ++j) {
      float est = 16, widest = 16;
      std::size_t lines = 1;
      std::size_t pos = 0;
      while (pos < row[j].size()) {
        const char32_t c = utf8_next(row[j], pos);
        if (c == '\n') {
          ++lines;
          est = 16;
          continue;
        }
        est += c == '\t' ? 20.f : c < 128 ? 5.2f : 10.f;
        widest = std::max(widest, est);
      }
      widths[j] = std::max(widths[j], std::clamp(widest, 56.f, 168.f));
      heights[k] = std::max(heights[k], kRow - kLine + kLine * static_cast<float>(lines));
    }
  }
  float total = 0;
  for (const float w : widths) total += w;

  DocPage page;
  PageText title;
  title.text = std::string(name);
  title.x = 12;
  title.y = 8;
  title.width = total;
  title.line_height = 16;
  title.size = 13;
  title.color = rgb(32, 36, 44);
  page.elements.emplace_back(std::move(title));
  float y = 28;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const float h = heights[k];
    const PageColor fill = k == 0 ? rgb(68, 114, 196) : k % 2 == 1 ? rgb(255, 255, 255) : rgb(245, 247, 250);
    float x = 12;
    for (std::size_t j = 0; j < n; ++j) {
      page.elements.emplace_back(PageShape{x, y, widths[j], h, 0, 0.6f, fill, rgb(214, 218, 226)});
      if (j < rows[k].size() && !rows[k][j].empty()) {
        PageText t;
        t.text = rows[k][j];
        t.x = x + 6;
        t.y = y + 4;
        t.width = std::max(widths[j] - 10, 8.f);
        t.line_height = kLine;
        t.size = 10;
        t.color = k == 0 ? rgb(255, 255, 255) : rgb(32, 36, 44);
        page.elements.emplace_back(std::move(t));
      }
      x += widths[j];
    }
    y += h;
  }
  page.width = total + 24;
  page.height = y + 12;
  return page;
}

ConvResult<PagedDoc> load_xlsx_view(const fs::path& path) {
  auto book = XlsxWorkbook::open(path);
  if (!book) return conv_message(book.error());
  PagedDoc doc;
  for (std::size_t s = 0; s < book->sheet_names().size(); ++s) {
    const auto range = book->sheet_range(s);
    if (!range) continue;
    auto rows = sheet_rows(*range, kGridRows, kGridCols);
    while (!rows.empty() && std::all_of(rows.back().begin(), rows.back().end(), blank_cell)) rows.pop_back();
    std::size_t c1 = 1, c2 = 1;
    for (const auto& row : rows) {
      c1 = std::max(c1, row.size());
      for (std::size_t j = 0; j < row.size(); ++j) {
        if (!blank_cell(row[j])) c2 = std::max(c2, j + 1);
      }
    }
    const std::size_t keep = std::min(c1, c2);
    for (auto& row : rows) {
      if (row.size() > keep) row.resize(keep);
    }
    if (rows.empty()) rows.push_back({std::string()});
    append_sheet(doc, book->sheet_names()[s], rows);
  }
  if (doc.pages.empty()) append_sheet(doc, "Sheet1", {{std::string()}});
  // An edit is written into the workbook's plain conversion: every sheet and row beyond the grid
  // shown stays in it.
  if (auto md = read_as_markdown(path)) doc.source_markdown = std::make_shared<const std::string>(std::move(*md));
  return doc;
}

}  // namespace wd::paper_turn
