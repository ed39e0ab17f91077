#include "wd/sql_highlight.hpp"

#include <imgui.h>

#include <string>

#include "wd/paint.hpp"
#include "workspace/sql_highlight.hpp"

namespace wd {

namespace {

// Lays the runs out word by word: a piece wider than the space left starts a new line; a line
// feed always does.
void draw_runs(std::string_view sql, float wrap) {
  ImFont* font = paint::text_font(13);
  const float size = 13;
  const float line_h = font->FontSize > 0 ? size * 1.3f : ImGui::GetTextLineHeight();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  float x = 0, y = 0;
  for (const workspace::SqlRun& run : workspace::highlight_sql(sql)) {
    const ImU32 colour = workspace::sql_run_colour(run.kind);
    std::string_view rest = sql.substr(run.begin, run.end - run.begin);
    while (!rest.empty()) {
      if (rest.front() == '\n') {
        x = 0;
        y += line_h;
        rest.remove_prefix(1);
        continue;
      }
      // One piece: blanks, or a word up to the next blank or line feed.
      std::size_t n = 0;
      const bool blank = rest.front() == ' ' || rest.front() == '\t';
      while (n < rest.size() && rest[n] != '\n' && ((rest[n] == ' ' || rest[n] == '\t') == blank)) ++n;
      std::string_view piece = rest.substr(0, n);
      rest.remove_prefix(n);
      float w = font->CalcTextSizeA(size, FLT_MAX, 0, piece.data(), piece.data() + piece.size()).x;
      if (!blank && x > 0 && x + w > wrap) {
        x = 0;
        y += line_h;
      }
      if (blank && x == 0 && y > 0) continue;  // no blanks at the start of a wrapped line
      // A word wider than the whole line is cut where it passes the edge.
      while (!blank && w > wrap && piece.size() > 1) {
        const char* cut = font->CalcWordWrapPositionA(size / font->FontSize, piece.data(), piece.data() + piece.size(), wrap);
        std::size_t k = static_cast<std::size_t>(cut - piece.data());
        if (k == 0 || k >= piece.size()) break;
        while (k > 0 && (static_cast<unsigned char>(piece[k]) & 0xC0) == 0x80) --k;
        if (k == 0) break;
        draw->AddText(font, size, ImVec2(start.x + x, start.y + y), colour, piece.data(), piece.data() + k);
        piece.remove_prefix(k);
        y += line_h;
        x = 0;
        w = font->CalcTextSizeA(size, FLT_MAX, 0, piece.data(), piece.data() + piece.size()).x;
      }
      draw->AddText(font, size, ImVec2(start.x + x, start.y + y), colour, piece.data(), piece.data() + piece.size());
      x += w;
    }
  }
  ImGui::Dummy(ImVec2(wrap, y + line_h));
}

}  // namespace

void show_sql_text_view(std::string_view host_id, std::string_view sql) {
  const std::string id = std::string(host_id) + "_sql_text";
  if (ImGui::BeginChild(id.c_str(), ImVec2(0, 0), false)) draw_runs(sql, std::max(ImGui::GetContentRegionAvail().x, 1.0f));
  ImGui::EndChild();
}

}  // namespace wd
