/*
 * Reads the text of a finished frame back out of ImGui's draw data and writes it, with the open
 * windows and the focus rectangle, to the test state file. write_test_state drives it: drawn_runs
 * matches vertex quads against an index of glyph texture corners and joins neighbouring glyphs
 * into runs, then test_state_text formats one line per item. The draw data must still be that of
 * the current frame, so the call belongs after rendering and before the next frame starts.
 */
#include "shell/test_state.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

#include "common/text.hpp"
#include "font_atlas.hpp"

namespace wd::shell {

namespace {

// The pointers lead into the atlas's own fonts, so an entry is valid only until the atlas is built
// again; the generation check in glyph_index renews them.
struct GlyphRef {
  const ImFont* font;
  const ImFontGlyph* glyph;
  char32_t shown;
};
using GlyphIndex = std::map<std::pair<float, float>, GlyphRef>;

// Every visible glyph by its texture corner, made again when the atlas is installed again.
const GlyphIndex& glyph_index(const ImFontAtlas* atlas) {
  static std::pair<const ImFontAtlas*, int> made{nullptr, -1};
  static GlyphIndex index;
  const std::pair<const ImFontAtlas*, int> now{atlas, fonts::atlas_generation(atlas)};
  if (made != now) {
    index.clear();
    for (const ImFont* font : atlas->Fonts)
      for (const ImFontGlyph& glyph : font->Glyphs) {
        if (!glyph.Visible) continue;
        const char32_t shown = fonts::is_stand_in(atlas, glyph) ? static_cast<char32_t>(font->FallbackChar)
                                                                : static_cast<char32_t>(glyph.Codepoint);
        index.emplace(std::pair{glyph.U0, glyph.V0}, GlyphRef{font, &glyph, shown});
      }
    made = now;
  }
  return index;
}

}  // namespace

const std::string& test_state_file() {
  // The environment is read once, on the first call; later changes to the variable have no effect.
  static const std::string file = [] {
    const char* named = std::getenv("WORKDECK_TEST_STATE_FILE");
    return std::string(named ? named : "");
  }();
  return file;
}

std::vector<DrawnRun> drawn_runs(const ImDrawData* data, const ImFontAtlas* atlas) {
  std::vector<DrawnRun> runs;
  if (!data || !data->Valid || !atlas) return runs;
  const GlyphIndex& index = glyph_index(atlas);
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    const ImDrawVert* v = list->VtxBuffer.Data;
    const int count = list->VtxBuffer.Size;
    // Starts empty for each draw list, so a run never spans two lists. It points at the last
    // element of runs and is set again after every push_back, which may move the elements.
    DrawnRun* run = nullptr;
    float pen_end = 0;
    float space = 0;
    for (int i = 0; i + 3 < count;) {
      auto it = index.find(std::pair{v[i].uv.x, v[i].uv.y});
      // Vertex 0 of a glyph's quad carries its top left texture corner and vertex 2 its bottom
      // right; both must match exactly. Anything else is another shape with an unknown number of
      // vertices, so the scan moves on by one vertex and the current run ends.
      if (it == index.end() || v[i + 2].uv.x != it->second.glyph->U1 || v[i + 2].uv.y != it->second.glyph->V1) {
        ++i;
        run = nullptr;
        continue;
      }
      const ImFont* font = it->second.font;
      const ImFontGlyph* glyph = it->second.glyph;
      const float glyph_h = glyph->Y1 - glyph->Y0;
      // The drawn height against the glyph's own gives the scale: a glyph 10 high drawn 20 px high
      // gives 2, and a font of size 14 is then reported as 28.
      const float scale = glyph_h > 0 ? (v[i + 2].pos.y - v[i].pos.y) / glyph_h : 1.0f;
      const float size = font->FontSize * scale;
      const float pen = v[i].pos.x - glyph->X0 * scale;
      const float top = v[i].pos.y - glyph->Y0 * scale;
      // A glyph joins the run when colour, size and line agree and it starts no more than about
      // eight spaces after the previous one. Small tolerances absorb pixel rounding.
      const bool continues = run && run->colour == v[i].col && std::fabs(run->size - size) < 0.05f &&
                             std::fabs(run->pos.y - top) < 0.75f && pen >= pen_end - 0.75f &&
                             pen - pen_end < 8 * space + 0.75f;
      if (continues) {
        // Spaces leave no quad, so they are recovered from the gap: with a 4 px space, a pen 12 px
        // past the last end adds three.
        const int gaps = space > 0 ? static_cast<int>(std::lround((pen - pen_end) / space)) : 0;
        run->text.append(static_cast<std::size_t>(std::max(gaps, 0)), ' ');
      } else {
        runs.push_back(DrawnRun{{}, ImVec2(pen, top), size, v[i].col});
        run = &runs.back();
        // A font without a space glyph gets an estimate, 0.3 of its size.
        const ImFontGlyph* space_glyph = font->FindGlyphNoFallback(' ');
        space = (space_glyph ? space_glyph->AdvanceX : font->FontSize * 0.3f) * scale;
      }
      utf8_append(run->text, it->second.shown);
      pen_end = pen + glyph->AdvanceX * scale;
      i += 4;
    }
  }
  return runs;
}

std::string test_state_text(int frame, std::string_view module, std::string_view status,
                            const std::vector<DrawnRun>& runs) {
  // Line breaks become spaces, because the format holds one item per line.
  auto one_line = [](std::string_view text) {
    std::string out(text);
    for (char& c : out)
      if (c == '\n' || c == '\r') c = ' ';
    return out;
  };
  std::string out = "frame " + std::to_string(frame) + "\nmodule " + std::string(module) + "\nstatus " +
                    one_line(status) + "\n";
  if (ImGuiContext* g = ImGui::GetCurrentContext()) {
    for (ImGuiWindow* window : g->Windows) {
      if (!window->Active || window->Hidden || (window->Flags & ImGuiWindowFlags_ChildWindow)) continue;
      if (window->Name[0] == '#' && window->Name[1] == '#') continue;  // the shell's own panels
      out += "window " + one_line(window->Name) + "\n";
    }
    // Where the keyboard focus is shown (after Tab), as a rectangle on the screen.
    if (g->NavWindow && g->NavId != 0 && !g->NavDisableHighlight && g->NavIdIsAlive) {
      const ImRect r = ImGui::WindowRectRelToAbs(g->NavWindow, g->NavWindow->NavRectRel[g->NavLayer]);
      char line[96];
      std::snprintf(line, sizeof line, "focus %.1f %.1f %.1f %.1f\n", r.Min.x, r.Min.y, r.Max.x, r.Max.y);
      out += line;
    }
  }
  char head[96];
  for (const DrawnRun& run : runs) {
    // The colour as RRGGBBAA (ImU32 holds it as ABGR).
    std::snprintf(head, sizeof head, "text %.1f %.1f %.1f %02x%02x%02x%02x ", run.pos.x, run.pos.y, run.size,
                  run.colour & 0xFF, (run.colour >> 8) & 0xFF, (run.colour >> 16) & 0xFF, (run.colour >> 24) & 0xFF);
    out += head + one_line(run.text) + "\n";
  }
  return out;
}

void write_test_state(int frame, std::string_view module, std::string_view status) {
  const std::string& file = test_state_file();
  if (file.empty() || !ImGui::GetCurrentContext()) return;
  const std::string text =
      test_state_text(frame, module, status, drawn_runs(ImGui::GetDrawData(), ImGui::GetIO().Fonts));
  const std::string temporary = file + ".part";
  std::FILE* out = std::fopen(temporary.c_str(), "wb");
  if (!out) return;
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // The rename happens only after a full write and a successful close, which flushes the buffer;
  // after a failure the previous state file stays in place.
  if (std::fclose(out) == 0 && written) std::rename(temporary.c_str(), file.c_str());
}

}  // namespace wd::shell
