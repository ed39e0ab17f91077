/*
 * Draws a file either as numbered, coloured text or as a document of pages, slides or Markdown,
 * and keeps what is costly to build between frames. For text, show_text_preview compares the
 * shared pointer first and a hash second, calls build_layout only when both fail to match, and
 * hands the visible lines to draw_code_line. For documents, show_doc_preview compares the file's
 * time and size in each frame, starts a job when they differ, shows a spinner until the result
 * arrives and then draws by the result's type. Each of the two has a single slot in the GUI
 * memory, so another text or path replaces what was kept.
 */
#include "panels/agent_desk/file_previews.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "common/text.hpp"
#include "font_atlas.hpp"
#include "fonts.hpp"
#include "id_memory.hpp"
#include "palette.hpp"
#include "panels/agent_desk/code_highlight.hpp"
#include "panels/paper_turn/color_glyphs.hpp"
#include "panels/paper_turn/page_view.hpp"
#include "panels/paper_turn/slide_view.hpp"
#include "paper_turn/doc_preview.hpp"
#include "runner.hpp"
#include "shell/module_registry.hpp"
#include "wd/markdown_view.hpp"
#include "wd/paint.hpp"
#include "wd/widgets.hpp"

namespace wd::agent_desk_gui {

namespace fs = std::filesystem;
namespace hl = wd::agent_desk::highlight;

namespace {

constexpr float kFontSize = 12.5f;
// The clipper and the Dummy of each row both use this height. They must agree, or the rows the
// clipper skips no longer line up with those drawn.
constexpr float kLineHeight = 14.5f;
constexpr ImU32 kErrorRed = IM_COL32(220, 120, 120, 255);

// The laid-out preview of one text, kept until another text, language or theme comes.
struct TextPreviewLayout {
  // From preview_key, with the lowest bit flipped when the highlighter was ready.
  std::uint64_t key = 0;
  // Owning the string also keeps its address from being reused, so an equal pointer really means
  // the same text.
  std::shared_ptr<const std::string> source;  // the text this layout was built from
  std::string language, theme;
  bool highlighted = false;
  bool built_ready = false;  // the highlighter was loaded when it was built
  int digits = 1;
  float gutter_width = 0;
  // Begins with 0, so an empty text still has one line; "a\n" gives 0 and 2, the second line being
  // empty.
  std::vector<std::size_t> line_starts;  // byte offset of every line
  hl::HighlightedCode code;
  float min_width = 48;
};

// Takes the running hash and returns it, so calls can be chained over several parts; the
// multiplication wraps at 64 bits.
std::uint64_t fnv1a(std::uint64_t h, std::string_view bytes) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// The 0xFF byte between the parts cannot occur in valid UTF-8, so text "ab" with language "c" does
// not feed the same bytes as "a" with "bc". The font size is included because the layout's widths
// depend on it.
std::uint64_t preview_key(std::string_view text, std::string_view language, std::string_view theme) {
  std::uint64_t h = 14695981039346656037ull;
  const char sep = static_cast<char>(0xFF);
  h = fnv1a(h, text);
  h = fnv1a(h, std::string_view(&sep, 1));
  h = fnv1a(h, language);
  h = fnv1a(h, std::string_view(&sep, 1));
  h = fnv1a(h, theme);
  h = fnv1a(h, std::string_view(&sep, 1));
  char size[sizeof(float)];
  std::memcpy(size, &kFontSize, sizeof size);
  return fnv1a(h, std::string_view(size, sizeof size));
}

ImFont* mono_font() {
  ImFont* f = fonts::family_font(fonts::kMonospace, kFontSize);
  return f ? f : ImGui::GetFont();
}

// Fills the measured and highlighted parts; the caller sets key, source, language, theme and
// built_ready. The line starts are byte offsets, so they may only be used with a text of the same
// bytes.
void build_layout(TextPreviewLayout& l, const std::string& text, std::string_view language,
                  const hl::CodeHighlightPrefs& prefs) {
  l.line_starts.clear();
  l.line_starts.push_back(0);
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') l.line_starts.push_back(i + 1);
  l.digits = gutter_digits(l.line_starts.size());
  ImFont* font = mono_font();
  const float char_w = font->CalcTextSizeA(kFontSize, FLT_MAX, 0, "0").x;
  l.gutter_width = static_cast<float>(l.digits) * char_w + 10;
  std::size_t longest = 0;
  for (std::size_t i = 0; i < l.line_starts.size(); ++i) {
    const std::size_t b = l.line_starts[i];
    // The end leaves out the line break: "ab\r\nc" has starts 0 and 4, so the first line ends at
    // 3, and at 2 once the '\r' is dropped.
    std::size_t e = i + 1 < l.line_starts.size() ? l.line_starts[i + 1] - 1 : text.size();
    if (e > b && text[e - 1] == '\r') --e;
    longest = std::max(longest, utf8_length(std::string_view(text).substr(b, e - b)));
  }
  if (!language.empty()) {
    l.code = hl::highlight_code(text, language, prefs, kFontSize);
    l.highlighted = l.code.highlighted;
  } else {
    // Clears the sections of the previous text, whose offsets mean nothing in this one.
    l.code = hl::HighlightedCode{};
    l.highlighted = false;
  }
  // An estimate instead of measuring each line: 0.62 x 12.5 is 7.75 points a character, so a
  // longest line of 100 gives 775, and up to 6 characters stay at the floor of 48.
  l.min_width = std::max(48.0f, kFontSize * 0.62f * static_cast<float>(longest));
  if (l.highlighted) l.min_width = std::max(l.min_width, l.code.desired_width);
}

// One line of the code, in its section colours.
void draw_code_line(ImDrawList* draw, ImFont* font, ImVec2 at, const std::string& text, std::size_t b, std::size_t e,
                    const TextPreviewLayout& l) {
  if (e > b && text[e - 1] == '\r') --e;
  const ImU32 plain = palette::kText;
  if (!l.highlighted) {
    draw->AddText(font, kFontSize, at, plain, text.data() + b, text.data() + e);
    return;
  }
  const auto& secs = l.code.sections;
  // Finds the first section that ends after the line's start, which may have begun on an earlier
  // line. The binary search needs the sections in order and without overlap.
  auto it = std::lower_bound(secs.begin(), secs.end(), b,
                             [](const hl::CodeSection& s, std::size_t pos) { return s.end <= pos; });
  float x = at.x;
  std::size_t pos = b;
  // Cuts the line into runs of one colour. For a line from 10 to 20 and a section from 12 to 15,
  // it draws 10 to 12 plain, 12 to 15 coloured and 15 to 20 plain.
  while (pos < e) {
    std::size_t stop = e;
    ImU32 colour = plain;
    if (it != secs.end() && it->begin <= pos) {
      stop = std::min(stop, it->end);
      colour = to_imu32(it->colour);
    } else if (it != secs.end()) {
      stop = std::min(stop, it->begin);
    }
    const char* s = text.data() + pos;
    const char* t = text.data() + stop;
    draw->AddText(font, kFontSize, ImVec2(x, at.y), colour, s, t);
    // Each run starts where the measured width of the one before it ends.
    x += font->CalcTextSizeA(kFontSize, FLT_MAX, 0, s, t).x;
    pos = stop;
    while (it != secs.end() && it->end <= pos) ++it;
  }
}

// What the document preview keeps between frames.
struct DocPreviewState {
  fs::path path;
  // Empty when the time cannot be read. Two empty values compare equal, so an unreadable file does
  // not start a new job in each frame.
  std::optional<fs::file_time_type> modified;
  std::uint64_t size = 0;
  jobs::Job<paper_turn::DocPreview> job;
  std::optional<paper_turn::DocPreview> result;
  paper_turn_gui::PageViewState pages;
  paper_turn_gui::SlideViewState slides;
  std::shared_ptr<MarkdownViewCache> markdown = std::make_shared<MarkdownViewCache>();
};

}  // namespace

// Divides by ten until one digit is left: 9 gives 1, 10 gives 2, 999 gives 3, and 0 counts as 1.
int gutter_digits(std::size_t lines) {
  int digits = 1;
  for (std::size_t n = std::max<std::size_t>(lines, 1); n >= 10; n /= 10) ++digits;
  return digits;
}

// Pads with spaces on the left, so 7 in 3 digits becomes two spaces and "7"; a number that is
// already longer is not cut.
std::string gutter_number(std::size_t n, int digits) {
  std::string s = std::to_string(n);
  if (static_cast<int>(s.size()) < digits) s.insert(0, static_cast<std::size_t>(digits) - s.size(), ' ');
  return s;
}

void show_text_preview(const std::shared_ptr<const std::string>& text_ptr, std::string_view language,
                       const hl::CodeHighlightPrefs& prefs) {
  static const std::string kEmpty;
  const std::string& text = text_ptr ? *text_ptr : kEmpty;
  auto& l = mem::memory().get_or_insert<TextPreviewLayout>(mem::make_id("agent_desk_text_preview_layout"));
  const std::string theme = prefs.code_theme.empty() ? std::string(hl::kDefaultTheme) : prefs.code_theme;
  // A plain layout made while the highlighter still loads is built again once it is ready.
  const bool ready = !language.empty() && hl::highlighter_ready();
  // `ready` stays false for an empty language, so plain text is not built again when the
  // highlighter finishes loading. A null pointer never matches here and goes through the hash
  // instead.
  const bool same_source = text_ptr && l.source == text_ptr && l.language == language && l.theme == theme &&
                           l.built_ready == ready;
  if (!same_source) {
    // Flipping a bit for `ready` gives the same text a different key once the highlighter has
    // loaded, which forces the coloured layout.
    const std::uint64_t key = preview_key(text, language, theme) ^ (ready ? 1u : 0u);
    // The empty check covers first use, when the stored key has not come from any text.
    if (key != l.key || l.line_starts.empty()) {
      build_layout(l, text, language, prefs);
      l.key = key;
    }
    // Also done when only the pointer was new and the hash matched, so the next frame takes the
    // short path.
    l.source = text_ptr;
    l.language = std::string(language);
    l.theme = theme;
    l.built_ready = ready;
  }

  // The language is part of the child's id, so each language keeps its own scroll position, shared
  // by the texts shown in it.
  const std::string id = "agentdesk_preview_lined" + std::string(language);
  ImGui::BeginChild(id.c_str(), ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
  // Without this, ImGui would add its spacing between rows and they would be taller than the
  // clipper was told.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  const float width = std::max(ImGui::GetContentRegionAvail().x, l.gutter_width + 12 + l.min_width);
  ImFont* font = mono_font();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImU32 gutter_colour = paint::at_factor(palette::kMutedText, 217 / 255.0f);
  const ImU32 divider = paint::at_factor(palette::kStroke, 179 / 255.0f);
  const std::size_t lines = l.line_starts.size();
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(lines), kLineHeight);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const ImVec2 at = ImGui::GetCursorScreenPos();
      // Reserves the row and its full width, which gives the child its horizontal scroll range;
      // the drawing below does not move the layout.
      ImGui::Dummy(ImVec2(width, kLineHeight));
      const auto n = static_cast<std::size_t>(i);
      const std::string number = gutter_number(n + 1, l.digits);
      const float num_w = font->CalcTextSizeA(kFontSize, FLT_MAX, 0, number.c_str()).x;
      // The gutter is 10 wider than its digits: the number ends 6 before the divider, leaving 4 at
      // the left.
      draw->AddText(font, kFontSize, ImVec2(at.x + l.gutter_width - 10 - num_w + 4, at.y), gutter_colour, number.c_str());
      const float dx = at.x + l.gutter_width + 0.5f;
      draw->AddLine(ImVec2(dx, at.y), ImVec2(dx, at.y + kLineHeight), divider, 1);
      const std::size_t b = l.line_starts[n];
      const std::size_t e = n + 1 < lines ? l.line_starts[n + 1] - 1 : text.size();
      draw_code_line(draw, font, ImVec2(at.x + l.gutter_width + 1 + 4, at.y), text, b, std::min(e, text.size()), l);
    }
  }
  clipper.End();
  ImGui::PopStyleVar();
  ImGui::EndChild();
}

void show_doc_preview(shell::ModulePanelArgs& args, const fs::path& path) {
  std::error_code ec;
  std::optional<fs::file_time_type> modified;
  if (auto t = fs::last_write_time(path, ec); !ec) modified = t;
  std::uint64_t size = 0;
  if (auto s = fs::file_size(path, ec); !ec) size = s;
  auto& st = mem::memory().get_or_insert<std::shared_ptr<DocPreviewState>>(mem::make_id("agent_desk_doc_preview"));
  if (!st || st->path != path || st->modified != modified || st->size != size) {
    // The old job's result would be for a file state that is no longer shown.
    if (st) st->job.cancel();
    auto fresh = std::make_shared<DocPreviewState>();
    fresh->path = path;
    fresh->modified = modified;
    fresh->size = size;
    if (st && st->path == path) {  // the same file saved again keeps its zoom
      fresh->pages = st->pages;
      fresh->slides = st->slides;
    }
    fresh->job = paper_turn::start_doc_preview(args.jobs, path);
    // `st` refers to the slot in the GUI memory, so this replaces the kept state for later frames
    // too.
    st = std::move(fresh);
  }
  auto& v = *st;
  if (!v.result) {
    // A failed job becomes a PreviewError, so it is drawn by the same branch as an error the
    // preview reports itself. Once stored, the result is reused and the job is not asked again.
    if (auto r = v.job.take()) v.result = *r ? std::move(**r) : paper_turn::DocPreview(paper_turn::PreviewError{r->error()});
  }
  if (!v.result) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 area(std::max(ImGui::GetContentRegionAvail().x, 1.0f), std::max(ImGui::GetContentRegionAvail().y, 48.0f));
    ImGui::Dummy(area);
    paint_spinner(ImGui::GetWindowDrawList(), ImVec2(at.x + area.x / 2, at.y + area.y / 2), 28, palette::kAccent);
    // Asks for another frame in about a thirtieth of a second, so the spinner turns and the job is
    // polled without any input.
    request_repaint_after(0.033);
    return;
  }
  // The pages draw colour emoji once the font's job has opened it.
  paper_turn_gui::load_system_color_glyphs(args.jobs);
  if (auto* pages = std::get_if<paper_turn::PreviewPages>(&*v.result)) {
    if (pages->doc) paper_turn_gui::draw_paged_doc("##agent_desk_doc_pages", *pages->doc, v.pages, args.textures);
  } else if (auto* slides = std::get_if<paper_turn::PreviewSlides>(&*v.result)) {
    if (slides->view) paper_turn_gui::draw_pptx_view("##agent_desk_doc_slides", *slides->view, v.slides, args.textures);
  } else if (auto* md = std::get_if<paper_turn::PreviewMarkdown>(&*v.result)) {
    // Markdown that has a laid-out document shares the page view's state; otherwise its text is
    // shown directly.
    if (md->doc) paper_turn_gui::draw_paged_doc("##agent_desk_doc_md", *md->doc, v.pages, args.textures);
    else show_markdown_text(*v.markdown, md->text);
  } else if (auto* err = std::get_if<paper_turn::PreviewError>(&*v.result)) {
    paint::wrapped_label(err->text, 12, kErrorRed, ImGui::GetContentRegionAvail().x);
  }
}

}  // namespace wd::agent_desk_gui
