/*
 * Turns code text into coloured runs and paints them on the current window's draw list.
 * show_code_block gets a job from cached_highlight, which either finds it by text, tag and theme
 * or colours the text anew, and passes it to draw_highlighted, inside a scrolling child when the
 * job is wider than the room given. install_code_colours has to be called frame after frame: it
 * starts the loading once, returns early until the highlighter is ready, and then hands the
 * Markdown views a callback that colours through the same highlighter without using this cache.
 */
#include "panels/agent_desk/code_highlight.hpp"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "font_atlas.hpp"
#include "fonts.hpp"
#include "id_memory.hpp"
#include "style.hpp"
#include "wd/markdown_view.hpp"

namespace wd::agent_desk_gui {
namespace {

// The strings are owned copies, so an entry outlives the views it was looked up with.
struct CacheKey {
  std::string code, tag, theme;
  bool operator==(const CacheKey&) const = default;
};
struct CacheKeyHash {
  std::size_t operator()(const CacheKey& k) const {
    std::hash<std::string> h;
    // Different multipliers keep equal fields from cancelling: with a bare XOR, a tag equal to the
    // theme name would add nothing.
    return h(k.code) ^ (h(k.tag) * 31) ^ (h(k.theme) * 131);
  }
};

// Jobs of code views shown lately; dropped wholesale when it grows past its bound.
constexpr std::size_t kCacheBound = 1024;
// References to the entries survive inserts and rehashing and end only when the cache is cleared.
std::unordered_map<CacheKey, hl::HighlightedCode, CacheKeyHash>& job_cache() {
  static std::unordered_map<CacheKey, hl::HighlightedCode, CacheKeyHash> cache;
  return cache;
}

// Falls back to the current font when the monospace family yields none, so drawing and measuring
// still have one.
ImFont* mono_font() {
  ImFont* f = fonts::family_font(fonts::kMonospace, text_styles().monospace);
  return f ? f : ImGui::GetFont();
}

}  // namespace

ImU32 to_imu32(hl::Rgb c) { return IM_COL32(c.r, c.g, c.b, 255); }

// Use the result before calling again: a later call may overwrite the transient job or clear the
// cache that holds it.
const hl::HighlightedCode& cached_highlight(std::string_view code, std::string_view tag,
                                           const hl::CodeHighlightPrefs& prefs) {
  static hl::HighlightedCode transient;
  CacheKey key{std::string(code), std::string(tag), prefs.code_theme};
  auto& cache = job_cache();
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  auto job = hl::highlight_code(code, tag, prefs, text_styles().monospace);
  if (!hl::highlighter_ready()) {
    transient = std::move(job);
    return transient;
  }
  // Clearing comes before the insert, so the returned reference stays valid: the 1025th distinct
  // key empties the map and becomes its only entry.
  if (cache.size() >= kCacheBound) cache.clear();
  return cache.emplace(std::move(key), std::move(job)).first->second;
}

// Relies on sections in ascending order without overlap, because the section index only moves
// forward.
void draw_highlighted(const hl::HighlightedCode& job) {
  ImFont* font = mono_font();
  const float size = text_styles().monospace;
  const float line_h = size * 1.25f;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const std::string& text = job.text;
  float x = 0, widest = 0;
  int line = 0;
  std::size_t section = 0;
  // Walks the text: each run up to a line break or a section edge is drawn in its colour.
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == '\n') {
      widest = std::max(widest, x);
      x = 0;
      ++line;
      ++pos;
      continue;
    }
    while (section < job.sections.size() && job.sections[section].end <= pos) ++section;
    // Text between two sections has no section and is drawn plain up to the next begin: with
    // sections 0-3 and 5-8, position 3 draws 3 to 5 in the plain colour.
    const hl::CodeSection* s =
        section < job.sections.size() && job.sections[section].begin <= pos ? &job.sections[section] : nullptr;
    std::size_t stop = text.find('\n', pos);
    if (stop == std::string::npos) stop = text.size();
    if (s) stop = std::min(stop, s->end);
    else if (section < job.sections.size()) stop = std::min(stop, job.sections[section].begin);
    // A carriage return before the break is not drawn, yet pos still moves past it.
    std::size_t draw_end = stop;
    if (draw_end > pos && text[draw_end - 1] == '\r') --draw_end;
    const char* b = text.data() + pos;
    const char* e = text.data() + draw_end;
    const ImU32 colour = to_imu32(s ? s->colour : hl::kPlainColour);
    const ImVec2 at(origin.x + x, origin.y + line * line_h);
    const float w = font->CalcTextSizeA(size, FLT_MAX, 0.0f, b, e).x;
    if (e > b) dl->AddText(font, size, at, colour, b, e);
    if (s && s->underline) dl->AddLine(ImVec2(at.x, at.y + size), ImVec2(at.x + w, at.y + size), colour, 1.0f);
    x += w;
    pos = stop;
  }
  widest = std::max(widest, x);
  ImGui::Dummy(ImVec2(std::max(widest, 1.0f), (line + 1) * line_h));
}

void show_code_block(std::string_view code, std::string_view tag, const hl::CodeHighlightPrefs& prefs,
                     float avail_width, std::uint64_t block_key) {
  const float width = std::max(avail_width - 16.0f, 1.0f);
  const hl::HighlightedCode& job = cached_highlight(code, tag, prefs);
  // ImGui's integer IDs have 32 bits, so the upper half is folded in; keys that differ only there
  // still get separate scroll areas.
  ImGui::PushID(static_cast<int>(block_key ^ (block_key >> 32)));
  if (!tag.empty()) {
    ImFont* f = ImGui::GetFont();
    ImGui::PushFont(f);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const std::string label(tag);
    ImGui::GetWindowDrawList()->AddText(f, 10.0f, at, IM_COL32(130, 140, 155, 255), label.c_str());
    ImGui::Dummy(ImVec2(f->CalcTextSizeA(10.0f, FLT_MAX, 0, label.c_str()).x, 10.0f));
    ImGui::PopFont();
    ImGui::Dummy(ImVec2(1, 2));
  }
  if (job.desired_width <= width) {
    draw_highlighted(job);
  } else {
    // Counts lines as draw_highlighted does: three lines at size 12 take 45, plus the scrollbar
    // and 4.
    const int lines = static_cast<int>(std::count(job.text.begin(), job.text.end(), '\n')) + 1;
    const float height = lines * text_styles().monospace * 1.25f + ImGui::GetStyle().ScrollbarSize + 4;
    ImGui::BeginChild("agentdesk_code_scroll", ImVec2(width, height), false, ImGuiWindowFlags_HorizontalScrollbar);
    draw_highlighted(job);
    ImGui::EndChild();
  }
  ImGui::PopID();
}

void install_code_colours(jobs::JobRunner& runner, const hl::CodeHighlightPrefs& prefs) {
  static bool spawned = false;
  if (!spawned) {
    spawned = true;
    // Extra `.lang` definitions beside the window program's sources, when that folder exists.
    hl::spawn_highlight_preload(runner, std::filesystem::path(WORKDECK_SOURCE_DIR) / "assets/syntaxes/extra");
  }
  // Nothing is recorded before this point, so the next frame simply tries again.
  if (!hl::highlighter_ready()) return;
  // The colourer lives in the GUI context's memory, so what was installed is kept there too: a
  // second context (a window opened again) gets its own.
  mem::IdMemory& memory = mem::memory();
  const ImGuiID installed_id = mem::make_id("agentdesk_code_colours_installed");
  if (const auto* installed = memory.find<hl::CodeHighlightPrefs>(installed_id);
      installed && installed->code_theme == prefs.code_theme && installed->lang_aliases == prefs.lang_aliases)
    return;
  memory.insert(installed_id, prefs);
  // The callback owns its copy of the prefs, so a new theme reaches the Markdown views only by
  // installing another callback.
  set_markdown_code_colourer([prefs](std::string_view code, std::string_view lang,
                                     std::vector<richtext::ColourSection>& out) {
    const auto job = hl::highlight_code(code, lang, prefs, text_styles().monospace);
    if (!job.highlighted) return;
    for (const auto& s : job.sections)
      out.push_back(richtext::ColourSection{static_cast<std::uint32_t>(s.begin), static_cast<std::uint32_t>(s.end),
                                            to_imu32(s.colour)});
  });
}

}  // namespace wd::agent_desk_gui
