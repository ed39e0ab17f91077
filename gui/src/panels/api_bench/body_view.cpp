#include "panels/api_bench/body_view.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <unordered_map>

#include "api_bench/body_view.hpp"
#include "api_bench/preview.hpp"
#include "api_bench/store.hpp"
#include "api_bench/text_forms.hpp"
#include "common/store.hpp"
#include "common/text.hpp"
#include "i18n.hpp"
#include "palette.hpp"
#include "platform/open_file.hpp"
#include "panels/api_bench/body_rows.hpp"
#include "wd/buttons.hpp"
#include "wd/clipboard.hpp"
#include "wd/file_dialogs.hpp"
#include "wd/paint.hpp"
#include "wd/rich_text.hpp"
#include "wd/textures.hpp"

namespace wd::api_bench_ui {

using api_bench::HttpResponseView;
using api_bench::PreviewKind;

namespace {

constexpr float kJsonLineHeight = 18.0f;
constexpr char32_t kChevronRight = 0xE06F;
constexpr char32_t kChevronDown = 0xE06D;
constexpr std::size_t kImageHexBytes = 256;
constexpr std::size_t kBinaryHexBytes = 512;

const richtext::FontStyle kMono{richtext::FontFamily::Monospace};

std::string_view bytes_view(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

std::uint64_t mix(std::uint64_t a, std::uint64_t b) { return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2)); }

void show_ws_messages(const std::deque<api_bench::WsLogEntry>& log) {
  ImGui::BeginChild("api_bench_ws_messages", ImVec2(0, 0), false);
  const bool at_bottom = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1.0f;
  for (const auto& e : log) {
    const char* marker = "\xC2\xB7";
    ImU32 colour = palette::kMutedText;
    if (e.kind == api_bench::WsLogKind::Sent) {
      marker = "\xE2\x86\x92";
      colour = palette::kAccent;
    } else if (e.kind == api_bench::WsLogKind::Received) {
      marker = "\xE2\x86\x90";
      colour = palette::kText;
    }
    char time[16];
    std::snprintf(time, sizeof time, "%6llu ", static_cast<unsigned long long>(e.ms % 1000000));
    wd::paint::label(time, 11.0f, palette::kMutedText);
    ImGui::SameLine(0, 0);
    wd::paint::label(marker, 12.0f, colour);
    ImGui::SameLine(0, 4);
    wd::paint::wrapped_label(e.text, 12.0f, colour, ImGui::GetContentRegionAvail().x);
  }
  if (at_bottom) ImGui::SetScrollHereY(1.0f);
  ImGui::EndChild();
}

// The guard over a large text body; acts on the choice in the same frame.
void show_large_body_guard(api_bench::ApiBenchRuntimeState& rt, BodyViewState& state, const BodyViewServices& services,
                           std::string& status) {
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  ImGui::BeginChild("api_bench_large_body_guard", avail, false, ImGuiWindowFlags_NoScrollbar);
  const float width = ImGui::GetContentRegionAvail().x;
  float top = std::max(avail.y * 0.5f - 70.0f, 32.0f);
  wd::paint::space(std::round(top * 32.0f) / 32.0f);
  auto centred_label = [&](std::string_view text, float size, ImU32 colour) {
    ImGui::SetCursorPosX(std::max(0.0f, (width - wd::paint::text_width(text, size)) * 0.5f));
    wd::paint::label(text, size, colour);
  };
  centred_label(tr(TextKey::response_over_5mb_hidden_for), 14.0f, palette::kMutedText);
  wd::paint::space(18.0f);
  const std::string_view save = tr(TextKey::save_to_file), show = tr(TextKey::show_anyway);
  const float row = wd::paint::text_width(save, 13.0f) + 24.0f + 12.0f + wd::paint::text_width(show, 13.0f) + 24.0f;
  ImGui::SetCursorPosX(std::max(0.0f, (width - row) * 0.5f));
  const bool save_clicked = wd::ghost_button_28(save);
  ImGui::SameLine(0, 12.0f);
  const bool show_clicked = wd::ghost_button_28(show);
  wd::paint::space(16.0f);
  const std::string_view always = tr(TextKey::always_show);
  const ImVec2 size = wd::paint::text_size(always, 13.0f);
  ImGui::SetCursorPosX(std::max(0.0f, (width - size.x) * 0.5f));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool always_clicked = ImGui::InvisibleButton("always_show", ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)));
  const bool hovered = ImGui::IsItemHovered();
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  wd::paint::text(ImGui::GetWindowDrawList(), at, hovered ? palette::kText : palette::kMutedText, always, 13.0f);
  ImGui::EndChild();

  if (save_clicked) start_save_body(rt.current_response, state.save, services);
  if (show_clicked && rt.current_request_id)
    rt.shown_large_bodies[*rt.current_request_id] = api_bench::response_fingerprint(rt.current_response);
  if (always_clicked) {
    rt.always_show_large_preview = true;
    if (auto saved = api_bench::save_preview_prefs(); !saved) status = "ApiBench: " + saved.error();
  }
}

void set_body(HttpResponseView& r, std::string text) { r.body = std::make_shared<const std::string>(std::move(text)); }

void show_image(HttpResponseView& r, BodyViewState& state, const BodyViewServices& services) {
  std::optional<textures::Texture> texture;
  bool loading = false;
  if (services.textures) {
    auto key = "api_bench_preview_" + std::to_string(api_bench::response_fingerprint(r));
    auto found = services.textures->lookup_image(key, bytes_view(r.raw()));
    texture = found.texture;
    loading = found.loading;
  }
  if (texture) {
    const float w = static_cast<float>(std::max(texture->width, 1)), h = static_cast<float>(std::max(texture->height, 1));
    const float scale = std::min({480.0f / h, std::max(ImGui::GetContentRegionAvail().x, 80.0f) / w, 1.0f});
    ImGui::BeginChild("api_bench_response_image", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
    ImGui::Image(texture->id, ImVec2(w * scale, h * scale));
    ImGui::EndChild();
    return;
  }
  if (loading) {
    wd::card_frame(tr(TextKey::image_742), "\xE2\x80\xA6");
    return;
  }
  wd::card_frame(tr(TextKey::image_742), tr(TextKey::could_not_decode_image_preview));
  const std::string dump = api_bench::hex_dump(bytes_view(r.raw()), kImageHexBytes);
  show_text_job("api_bench_image_hex", mix(api_bench::response_fingerprint(r), 1), state.text,
                [&] { return api_bench::plain_text_job(dump); });
}

// "ApiBench: Save failed: <why>".
std::string save_failed_text(std::string_view why) {
  std::string text(tr(TextKey::apibench_save_failed));
  if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, why);
  return text;
}

// Rows longer than this are highlighted a visual line at a time.
constexpr std::size_t kWholeRowHighlight = 64 * 1024;

// Byte offsets where each visual line of a row text starts, `wrap` characters apart.
std::vector<std::size_t> visual_breaks(std::string_view text, std::size_t wrap) {
  std::vector<std::size_t> out{0};
  std::size_t pos = 0, chars = 0;
  while (pos < text.size()) {
    utf8_next(text, pos);
    if (++chars % wrap == 0 && pos < text.size()) out.push_back(pos);
  }
  return out;
}

}  // namespace

bool BodySaveState::active() const { return dialog != nullptr || write.running(); }

bool send_in_flight_for(const std::shared_ptr<api_bench::SendSlot>& pending, const std::optional<std::string>& request_id) {
  return pending && !pending->response && pending->request_id && request_id && *pending->request_id == *request_id;
}

void show_text_job(const char* id, std::uint64_t key, TextJobCache& cache,
                   const std::function<richtext::LayoutJob()>& make_job) {
  GuiFontMetrics metrics;
  if (!cache.valid || cache.key != key) {
    cache.job = make_job();
    cache.layout = richtext::layout_text(cache.job, metrics);
    cache.key = key;
    cache.valid = true;
  }
  ImGui::BeginChild(id, ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
  wd::rich_text(id, cache.job, cache.layout, metrics);
  ImGui::EndChild();
}

namespace {

// Paints the visible visual lines [first, last): the gutter rule, fold toggles, line numbers,
// the hovered and selected line's background and the highlighted text (laid out once per line
// and kept in the cache). All of it goes into the window's current draw command.
void paint_json_lines(std::string_view body, JsonViewCache& c, LineColourer colour, ImDrawList* draw,
                      const GuiFontMetrics& metrics, ImVec2 top, ImVec2 clip_max, std::uint32_t first,
                      std::uint32_t last, float gutter, float text_offset, int digits, std::size_t wrap,
                      std::optional<std::size_t> hovered_row, std::optional<std::uint32_t> hovered_toggle,
                      std::optional<std::uint32_t>& toggled) {
  const float cw = gutter / static_cast<float>(digits);
  const float rule_x = top.x + gutter + 26.0f;
  draw->AddLine(ImVec2(rule_x, draw->GetClipRectMin().y), ImVec2(rule_x, draw->GetClipRectMax().y),
                wd::paint::at_factor(palette::kStroke, 0.7f));
  ImFont* mono = metrics.font(kMono, 12.0f);
  const float text_h = metrics.line_height(kMono, 12.0f);
  const ImU32 number_colour = wd::paint::at_factor(palette::kMutedText, 0.85f);
  const ImU32 hover_fill = wd::paint::at_factor(palette::kStroke, 0.25f);
  const ImU32 selected_fill = wd::paint::at_factor(palette::kAccent, 0.18f);
  for (std::uint32_t v = first; v < last; ++v) {
    const std::size_t r = c.rows.row_of_visual_line(v);
    const api_bench::JsonRow row = c.rows.row(r);
    const std::uint32_t n = v - c.rows.prefix[r];
    if (row.visual_lines < n + 1) continue;
    const float y = top.y + kJsonLineHeight * static_cast<float>(v);
    const float mid = y + kJsonLineHeight * 0.5f;
    const bool selected = c.selected_line && *c.selected_line == row.line;
    if (selected || hovered_row == r)
      draw->AddRectFilled(ImVec2(top.x + text_offset - 4.0f, y), ImVec2(clip_max.x, y + kJsonLineHeight),
                          selected ? selected_fill : hover_fill, 3.0f);
    if (n == 0) {
      if (c.lines.fold_end[row.line] != 0) {
        const bool hovered = hovered_toggle && *hovered_toggle == v;
        if (hovered) {
          ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
          if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) toggled = row.line;
        }
        wd::paint::icon_centred(draw, ImVec2(top.x + 9.0f, mid), hovered ? palette::kAccent : palette::kMutedText,
                                row.folded ? kChevronRight : kChevronDown, 14.0f);
      }
      char number[24];
      std::snprintf(number, sizeof number, "%*u", digits, row.line + 1);
      const float nw = cw * static_cast<float>(std::strlen(number));
      if (mono) draw->AddText(mono, 12.0f, ImVec2(top.x + gutter + 20.0f - nw, mid - text_h * 0.5f), number_colour, number);
    }
    auto found = c.line_cache.find(v);
    if (found == c.line_cache.end()) {
      auto& cached = c.row;
      if (!cached.valid || cached.lines_key != c.lines.key || cached.line != row.line || cached.folded != row.folded ||
          cached.wrap != wrap) {
        // A long line (a minified body is one line) is highlighted a visual line at a time, from
        // the body itself: the whole line is neither copied nor highlighted at once.
        const std::string_view whole = row.folded ? std::string_view() : api_bench::json_line_text(c.lines, body, row.line);
        cached.piecewise = whole.size() > kWholeRowHighlight;
        if (cached.piecewise) {
          cached.job = {};
          cached.breaks.clear();
        } else {
          cached.job = colour(api_bench::json_row_text(c.lines, body, row));
          cached.breaks = visual_breaks(cached.job.text, wrap);
        }
        cached.lines_key = c.lines.key;
        cached.line = row.line;
        cached.folded = row.folded;
        cached.wrap = wrap;
        cached.valid = true;
      }
      JsonViewCache::Line line;
      if (cached.piecewise) {
        // Visual line n: `wrap` characters from character n * wrap, found from the nearest mark.
        const std::string_view whole = api_bench::json_line_text(c.lines, body, row.line);
        const std::size_t from = api_bench::json_char_offset(c.lines, body, row.line, std::size_t{n} * wrap);
        if (n == 0 || from < whole.size()) {
          const std::size_t to = from + utf8_prefix(whole.substr(from), wrap).size();
          line.job = colour(whole.substr(from, to - from));
          line.layout = richtext::layout_text(line.job, metrics);
        }
      } else if (n < cached.breaks.size()) {
        const std::size_t from = cached.breaks[n];
        const std::size_t size = cached.job.text.size();
        const std::size_t to = n + 1 < cached.breaks.size() ? cached.breaks[n + 1] : size;
        line.job = api_bench::slice_text_job(cached.job, from, to);
        line.layout = richtext::layout_text(line.job, metrics);
      }
      found = c.line_cache.emplace(v, std::move(line)).first;
    }
    // Each piece is at most the wrap width: it ends before the view's right edge, and the line
    // height keeps it inside its 18 pixels, so no clip rectangle of its own is needed.
    wd::draw_text_layout(draw, ImVec2(top.x + text_offset, mid - text_h * 0.5f), found->second.job,
                         found->second.layout, metrics);
  }
}

// The line view's gutter and characters per visual line at a width, for a text of `line_count`
// lines (the gutter holds the last line's number).
struct LineViewLayout {
  int digits = 1;
  float gutter = 0, text_offset = 0, content_w = 0;
  std::size_t wrap = 1;
};
LineViewLayout line_view_layout(const LineViewWidth& w, std::size_t line_count) {
  LineViewLayout out;
  for (std::size_t n = line_count; n >= 10; n /= 10) ++out.digits;
  out.gutter = static_cast<float>(out.digits) * w.advance;
  out.text_offset = out.gutter + 34.0f;
  out.content_w = std::max(w.width - w.scrollbar, w.advance + out.text_offset);
  const std::size_t per_line =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::floor((out.content_w - out.text_offset) / w.advance)));
  out.wrap = std::max<std::size_t>(per_line > 2 ? per_line - 2 : 1, 1);
  return out;
}

// The width the next line view at the cursor has.
LineViewWidth line_view_width(const GuiFontMetrics& metrics) {
  return {ImGui::GetContentRegionAvail().x, ImGui::GetStyle().ScrollbarSize,
          std::max(metrics.advance(kMono, 12.0f, U'0'), 1.0f)};
}

// One frame of the view; `key` tells `body` apart from other texts. A line table made for this
// key beforehand (`prepared`) is taken over instead of scanning the body, and its rows when they
// were made for this width. `whole_bytes` (not 0): `body` is the first lines of a text that size.
void json_view_frame(std::string_view body, std::uint64_t key, JsonViewCache& c, LineColourer colour, bool foldable,
                     std::optional<PreparedLines>* prepared = nullptr, std::uint64_t whole_bytes = 0) {
  std::optional<api_bench::JsonRows> prepared_rows;
  if (!c.has_lines || c.lines.key != key) {
    if (prepared && *prepared && (*prepared)->lines.key == key) {
      c.lines = std::move((*prepared)->lines);
      prepared_rows = std::move((*prepared)->rows);
      prepared->reset();
    } else {
      c.lines = api_bench::build_json_lines(body, foldable, key);
    }
    c.has_lines = true;
  }
  // Another text: no folds, no selection, and shown from its first line (the view kept the last
  // text's scroll, so a body that followed one scrolled far showed somewhere in its middle).
  bool another_text = false;
  if (c.fold.key != c.lines.key) {
    c.fold.folded.clear();
    c.fold.key = c.lines.key;
    c.selected_line.reset();
    another_text = true;
  }
  GuiFontMetrics metrics;
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // The first lines of a text still counted stand for the whole at their own bytes per line: the
  // gutter and the scroll bar are those of the whole as estimated, the lines past them blank.
  const bool counting = whole_bytes > body.size() && !body.empty();
  auto estimated = [&](std::uint64_t n) {
    if (!counting) return n;
    const long double whole = static_cast<long double>(n) * static_cast<long double>(whole_bytes) /
                              static_cast<long double>(body.size());
    return static_cast<std::uint64_t>(std::min<long double>(whole, std::numeric_limits<std::uint32_t>::max()));
  };
  const LineViewLayout layout = line_view_layout(line_view_width(metrics), estimated(c.lines.line_count()));
  const int digits = layout.digits;
  const float gutter = layout.gutter, text_offset = layout.text_offset, content_w = layout.content_w;
  const std::size_t wrap = layout.wrap;
  if (!c.fold_key_valid || c.fold_size != c.fold.folded.size()) {
    c.fold_key = api_bench::fold_set_fingerprint(c.fold.folded);
    c.fold_size = c.fold.folded.size();
    c.fold_key_valid = true;
  }
  const std::uint64_t fold_key = c.fold_key;
  if (!c.has_rows || c.rows.lines_key != c.lines.key || c.rows.wrap_width != wrap || c.rows.fold_key != fold_key) {
    if (prepared_rows && prepared_rows->lines_key == c.lines.key && prepared_rows->wrap_width == wrap &&
        prepared_rows->fold_key == fold_key)
      c.rows = std::move(*prepared_rows);
    else
      c.rows = api_bench::build_json_rows(c.lines, body, c.fold, wrap);
    c.has_rows = true;
  }
  const std::uint32_t total = c.rows.total_visual_lines();
  const float content_h =
      std::max(avail.y, static_cast<float>(std::max<std::uint64_t>(estimated(total), 1)) * kJsonLineHeight);

  std::optional<std::uint32_t> toggled;
  if (another_text) ImGui::SetNextWindowScroll(ImVec2(0, 0));  // taken by this frame's BeginChild
  ImGui::BeginChild("api_bench_json_view", avail, false);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(content_w, content_h));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 clip_min = draw->GetClipRectMin(), clip_max = draw->GetClipRectMax();
  // One hit test for the whole view instead of an item per line: the visual line under the
  // pointer, and whether the pointer is on its fold toggle or on its text.
  const bool view_hovered = ImGui::IsWindowHovered();
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  std::optional<std::uint32_t> hovered_v;
  if (view_hovered && mouse.y >= std::max(clip_min.y, top.y) && mouse.y < clip_max.y)
    hovered_v = static_cast<std::uint32_t>(std::floor((mouse.y - top.y) / kJsonLineHeight));
  const bool on_toggle = hovered_v && mouse.x >= top.x && mouse.x < top.x + 18.0f;
  const bool on_text = hovered_v && mouse.x >= top.x + text_offset;
  if (clip_max.y > top.y && clip_min.y < top.y + content_h) {
    const auto first = static_cast<std::uint32_t>(std::max(0.0f, std::floor((std::max(clip_min.y, top.y) - top.y) / kJsonLineHeight)));
    const auto last = std::min<std::uint32_t>(
        total, static_cast<std::uint32_t>(std::max(0.0f, std::ceil((clip_max.y - top.y) / kJsonLineHeight))) + 2);
    const std::uint64_t cache_key = mix(mix(c.lines.key, fold_key), wrap);
    // Laid-out lines are kept for a few screens' worth of scrolling, not for the whole body.
    if (c.lines_cache_key != cache_key || c.line_cache.size() > std::max<std::size_t>(256, 4 * (last - first))) {
      c.line_cache.clear();
      c.lines_cache_key = cache_key;
    }
    std::optional<std::size_t> hovered_row;
    if (hovered_v && *hovered_v < total) hovered_row = c.rows.row_of_visual_line(*hovered_v);
    // Everything that decides what the visible lines look like this frame.
    std::uint64_t paint_key = mix(cache_key, (static_cast<std::uint64_t>(first) << 32) | last);
    auto bits = [](float f) {
      std::uint32_t u;
      std::memcpy(&u, &f, sizeof u);
      return static_cast<std::uint64_t>(u);
    };
    paint_key = mix(paint_key, (bits(top.x) << 32) | bits(top.y));
    paint_key = mix(paint_key, (bits(clip_min.y) << 32) | bits(clip_max.x));
    paint_key = mix(paint_key, (bits(clip_max.y) << 32) | static_cast<std::uint64_t>(digits));
    paint_key = mix(paint_key, c.selected_line ? *c.selected_line + 1ull : 0ull);
    paint_key = mix(paint_key, on_text && hovered_row ? *hovered_row + 1ull : 0ull);
    paint_key = mix(paint_key, on_toggle ? *hovered_v + 1ull : 0ull);
    if (c.painted.valid && c.painted.key == paint_key) {
      // Nothing changed: the last frame's vertices, appended as they were.
      const int vn = static_cast<int>(c.painted.vtx.size()), in = static_cast<int>(c.painted.idx.size());
      draw->PrimReserve(in, vn);
      const ImDrawIdx base = static_cast<ImDrawIdx>(draw->_VtxCurrentIdx);
      std::memcpy(draw->_VtxWritePtr, c.painted.vtx.data(), sizeof(ImDrawVert) * c.painted.vtx.size());
      for (int i = 0; i < in; ++i) draw->_IdxWritePtr[i] = static_cast<ImDrawIdx>(c.painted.idx[i] + base);
      draw->_VtxWritePtr += vn;
      draw->_IdxWritePtr += in;
      draw->_VtxCurrentIdx += static_cast<unsigned int>(vn);
      if (on_toggle) {
        const std::size_t r = c.rows.row_of_visual_line(*hovered_v);
        const api_bench::JsonRow row = c.rows.row(r);
        if (*hovered_v == c.rows.prefix[r] && c.lines.fold_end[row.line] != 0) {
          ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
          if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) toggled = row.line;
        }
      }
    } else {
      const int cmd_count = draw->CmdBuffer.Size;
      const int vtx_start = draw->VtxBuffer.Size, idx_start = draw->IdxBuffer.Size;
      const unsigned int base = draw->_VtxCurrentIdx;
      paint_json_lines(body, c, colour, draw, metrics, top, clip_max, first, last, gutter, text_offset, digits, wrap,
                       on_text ? hovered_row : std::nullopt, on_toggle ? hovered_v : std::nullopt, toggled);
      c.painted.valid = false;
      // Kept only when it all went into one draw command (a vertex offset change starts another).
      if (draw->CmdBuffer.Size == cmd_count) {
        c.painted.vtx.assign(draw->VtxBuffer.Data + vtx_start, draw->VtxBuffer.Data + draw->VtxBuffer.Size);
        c.painted.idx.resize(static_cast<std::size_t>(draw->IdxBuffer.Size - idx_start));
        for (std::size_t i = 0; i < c.painted.idx.size(); ++i)
          c.painted.idx[i] = static_cast<ImDrawIdx>(draw->IdxBuffer.Data[idx_start + static_cast<int>(i)] - base);
        c.painted.key = paint_key;
        c.painted.valid = true;
      }
    }
    if (on_text && hovered_row && ImGui::IsMouseClicked(ImGuiMouseButton_Left))
      c.selected_line = c.rows.row(*hovered_row).line;
  }
  if (counting) {
    // Said over the view's lower right corner, where it moves nothing when it goes.
    std::string note(tr(TextKey::preparing_the_body));
    note += ' ';
    note += format_bytes(whole_bytes);
    const float w = wd::paint::text_width(note, 12.0f);
    const ImVec2 at(std::max(clip_min.x, clip_max.x - w - 14.0f), std::max(clip_min.y, clip_max.y - 26.0f));
    draw->AddRectFilled(ImVec2(at.x - 6.0f, at.y - 3.0f), ImVec2(at.x + w + 6.0f, at.y + 19.0f), palette::kCard, 4.0f);
    wd::paint::text(draw, at, palette::kMutedText, note, 12.0f);
  }
  // Ctrl+C over the view copies the selected line as shown (a folded line as its summary).
  const ImGuiIO& io = ImGui::GetIO();
  if (view_hovered && c.selected_line && io.KeyCtrl && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_C), false)) {
    for (std::size_t r = 0; r < c.rows.size(); ++r) {
      const api_bench::JsonRow row = c.rows.row(r);
      if (row.line != *c.selected_line) continue;
      const std::string text = api_bench::json_row_text(c.lines, body, row);
      if (!clipboard::set_text(text)) c.copy_refused_bytes = text.size();
      break;
    }
  }
  ImGui::EndChild();
  if (toggled) {
    if (!c.fold.folded.erase(*toggled)) c.fold.folded.insert(*toggled);
  }
}

}  // namespace

namespace {

richtext::LayoutJob json_line_job(std::string_view line) { return api_bench::highlight_preview_line(line, 12.0f); }

}  // namespace

void show_json_view(const api_bench::SharedText& body, JsonViewCache& c) {
  static const std::string empty;
  const std::string& text = body ? *body : empty;
  if (c.held != body || !body) {
    c.held = body;
    c.held_key = api_bench::body_fingerprint(text);
  }
  json_view_frame(text, c.held_key, c, json_line_job, true);
}

void show_json_view(std::string_view body, JsonViewCache& c) {
  c.held.reset();
  json_view_frame(body, api_bench::body_fingerprint(body), c, json_line_job, true);
}

void show_line_view(std::string_view text, std::uint64_t key, JsonViewCache& c, LineColourer colour, bool foldable,
                    std::optional<PreparedLines>* prepared, std::uint64_t whole_bytes) {
  c.held.reset();
  json_view_frame(text, key, c, colour, foldable, prepared, whole_bytes);
}

namespace {

// A line view key of its own for each preparation: a serial spread over 64 bits (the splitmix64
// finaliser), so that it neither repeats nor falls among the fingerprints of other texts but by
// the chance of any 64-bit collision.
std::uint64_t new_view_key() {
  static std::atomic<std::uint64_t> made{0};
  std::uint64_t z = (made.fetch_add(1, std::memory_order_relaxed) + 1) * 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// The whole-body passes, off the window thread: the UTF-8 check, the repair of a body that is not
// UTF-8 (each invalid sequence one U+FFFD, so the lines are those the received bytes make), the
// line table and the rows for the view's width. The body is shared and immutable, so the job
// reads it as it is.
Result<PreparedLargeBody> prepare_large_body(const std::shared_ptr<const Bytes>& body, bool known_utf8,
                                             LargeBodyKind kind, std::uint64_t key, const LineViewWidth& width,
                                             jobs::JobContext* ctx) {
  auto cancelled = [&] { return ctx && ctx->cancelled(); };
  const std::string_view bytes = bytes_view(*body);
  PreparedLargeBody out;
  out.valid = known_utf8 || utf8_valid(bytes);
  if (cancelled()) return tl::unexpected(std::string("cancelled"));
  if (!out.valid) out.repaired = api_bench::utf8_lossy(bytes);
  if (cancelled()) return tl::unexpected(std::string("cancelled"));
  out.key = key;
  const std::string_view text = out.valid ? bytes : std::string_view(out.repaired);
  out.lines.lines = api_bench::build_json_lines(text, kind == LargeBodyKind::Json, out.key);
  if (cancelled()) return tl::unexpected(std::string("cancelled"));
  out.lines.rows = api_bench::build_json_rows(out.lines.lines, text, {},
                                              line_view_layout(width, out.lines.lines.line_count()).wrap);
  return out;
}

void keep_prepared(LargeBodyText& cache, Result<PreparedLargeBody> done) {
  cache.ready = true;
  if (!done) {
    cache.error = std::move(done.error());
    return;
  }
  cache.error.reset();
  cache.valid = done->valid;
  cache.repaired = std::move(done->repaired);
  cache.key = done->key;
  cache.lines = std::move(done->lines);
}

}  // namespace

void take_prepared_large_body(LargeBodyText& cache) {
  if (!cache.job.valid()) return;
  if (auto done = cache.job.take()) {
    cache.job = {};
    keep_prepared(cache, std::move(*done));
  }
}

std::optional<std::string_view> large_body_text(const HttpResponseView& r, LargeBodyKind kind, LargeBodyText& cache,
                                                jobs::JobRunner* runner, const LineViewWidth& width) {
  if (!r.body_full || !*r.body_full) return std::string_view();
  const std::shared_ptr<const Bytes>& full = *r.body_full;
  if (cache.of != full || cache.kind != kind) {
    // Another body (a newer response, a restored one) or another view of it: what was made or is
    // being made for the old one is dropped, and it is never shown for this one.
    cache.job.reset();
    cache = LargeBodyText{};
    cache.of = full;
    cache.kind = kind;
    const std::uint64_t key = new_view_key();
    if (runner) {
      cache.job = runner->start("ApiBench large body", [full, utf8 = r.body_full_utf8, kind, key, width](jobs::JobContext& ctx) {
        return prepare_large_body(full, utf8, kind, key, width, &ctx);
      });
      // The first screen meanwhile: the whole lines of the body's first bytes, which are UTF-8 as
      // the body is, so they are shown as received. A first line longer than that waits for the job.
      const std::string_view head = bytes_view(*full).substr(0, kLargeBodyFirstScreen);
      if (r.body_full_utf8 && full->size() > head.size()) {
        if (const std::size_t end = head.rfind('\n'); end != std::string_view::npos) {
          cache.first_bytes = end + 1;
          cache.first_key = new_view_key();
          const std::string_view first = head.substr(0, cache.first_bytes);
          PreparedLines& lines = cache.first_lines.emplace();
          lines.lines = api_bench::build_json_lines(first, false, cache.first_key);
        }
      }
    } else {
      keep_prepared(cache, prepare_large_body(full, r.body_full_utf8, kind, key, width, nullptr));
    }
  }
  take_prepared_large_body(cache);
  if (!cache.ready || cache.error) return std::nullopt;
  return cache.valid ? bytes_view(*full) : std::string_view(cache.repaired);
}

namespace {

std::string too_large_to_copy_text(std::size_t bytes) {
  return tr_prefixed_fmt(nullptr, "ApiBench", TextKey::is_too_large_for_the, {format_bytes(bytes)});
}

}  // namespace

void show_response_body(api_bench::ApiBenchRuntimeState& rt, const BodyViewSelection& selection, BodyViewState& state,
                        const BodyViewServices& services, std::string& status) {
  // A line the view's Ctrl+C could not copy is told once the frame's view is drawn.
  struct TellRefusedCopy {
    JsonViewCache& json;
    std::string& status;
    ~TellRefusedCopy() {
      if (!json.copy_refused_bytes) return;
      status = too_large_to_copy_text(*json.copy_refused_bytes);
      json.copy_refused_bytes.reset();
    }
  } tell_refused_copy{state.json, status};
  poll_save_body(state.save, services, status);
  poll_open_in_browser(state.open_in_browser, status);
  if (selection.websocket) {
    auto snapshot = api_bench::ws_snapshot(rt.ws_session);
    if (snapshot.log.empty()) {
      wd::card_frame("WebSocket", tr(TextKey::connect_to_start_exchanging_messages));
    } else {
      show_ws_messages(snapshot.log);
    }
    return;
  }
  if (send_in_flight_for(rt.pending_send, selection.request_id)) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                      rt.pending_send->started)
                  .count();
    // Whole seconds: the panel draws once a second while it waits.
    wd::card_frame(tr(TextKey::sending_735), std::to_string(ms / 1000) + " s");
    return;
  }
  HttpResponseView& r = rt.current_response;
  if (r.error) {
    wd::card_frame(tr(TextKey::error), *r.error);
    return;
  }
  if (r.status == 0 && r.body_text().empty() && r.raw().empty()) {
    wd::card_frame(tr(TextKey::no_response_yet), tr(TextKey::send_a_request_to_see_740));
    return;
  }
  if (api_bench::large_body_hidden(r, rt.always_show_large_preview, rt.current_request_id, rt.shown_large_bodies)) {
    show_large_body_guard(rt, state, services, status);
    return;
  }
  if (api_bench::is_textual(r.preview_kind) && r.body_bytes > api_bench::kLargeBodyGuard && r.body_full && *r.body_full) {
    // A large text the user chose to see: read from the whole body as received (or its repaired
    // copy), one line table over it, and only the lines in view laid out. The passes over the
    // whole body run in a job; until it ends the view says so.
    const LargeBodyKind kind = r.preview_kind == PreviewKind::Json ? LargeBodyKind::Json
                               : r.preview_kind == PreviewKind::Html || r.preview_kind == PreviewKind::Xml
                                   ? LargeBodyKind::Markup
                                   : LargeBodyKind::Plain;
    const LineViewWidth width = line_view_width(GuiFontMetrics());
    std::optional<std::string_view> text = large_body_text(r, kind, state.large, services.runner, width);
    if (text && !state.large.lines && (!state.json.has_lines || state.json.lines.key != state.large.key)) {
      // The line table went to another body's view meanwhile: the body is prepared again.
      state.large.of.reset();
      text = large_body_text(r, kind, state.large, services.runner, width);
    }
    if (state.large.error) {
      wd::card_frame(tr(TextKey::error), *state.large.error);
      return;
    }
    const std::uint64_t whole_size = (*r.body_full)->size();
    if (!text && !state.large.first_bytes) {
      wd::card_frame(tr(TextKey::preparing_the_body), format_bytes(whole_size));
      return;
    }
    if (kind == LargeBodyKind::Markup) {
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
      if (wd::ghost_button_28(tr(TextKey::open_in_browser)))
        start_open_in_browser(r, state.open_in_browser, services.runner, status);
      wd::paint::space(4.0f);
      ImGui::PopStyleVar();
    }
    const LineColourer colour = kind == LargeBodyKind::Json     ? json_line_job
                                : kind == LargeBodyKind::Markup ? api_bench::highlight_markup
                                                                : api_bench::plain_text_job;
    if (!text) {
      // Counted so far: the first whole lines, without folds, the view saying the rest is coming.
      const std::string_view first = bytes_view(**r.body_full).substr(0, state.large.first_bytes);
      show_line_view(first, state.large.first_key, state.json, colour, false, &state.large.first_lines, whole_size);
      return;
    }
    // The whole follows the first lines as the same view: the line the user selected stays so.
    if (state.large.first_bytes && state.json.has_lines && state.json.lines.key == state.large.first_key)
      state.json.fold.key = state.large.key;
    show_line_view(*text, state.large.key, state.json, colour, kind == LargeBodyKind::Json, &state.large.lines);
    return;
  }
  state.large.job.reset();
  state.large = {};
  if (r.body_truncated && r.body_full && *r.body_full) {
    r.body_truncated = false;
    if (api_bench::is_textual(r.preview_kind)) {
      r.body = api_bench::make_body_preview(r.preview_kind, bytes_view(**r.body_full));
      state.response_changed = true;
    }
  }
  if (r.preview_kind == PreviewKind::Text) {
    if (api_bench::looks_like_json_text(r.body_text())) {
      r.preview_kind = PreviewKind::Json;
      set_body(r, api_bench::make_preview_text(r.body_text()));
      state.response_changed = true;
    } else {
      const std::uint64_t key = mix(api_bench::response_fingerprint(r), 2);
      show_text_job("api_bench_response_text", key, state.text, [&] { return api_bench::plain_text_job(r.body_text()); });
      return;
    }
  }
  switch (r.preview_kind) {
    case PreviewKind::Json:
      if (api_bench::wants_reindent(r.body_text())) {
        set_body(r, api_bench::make_preview_text(r.body_text()));
        state.response_changed = true;
      }
      show_json_view(r.body, state.json);
      return;
    case PreviewKind::Html:
    case PreviewKind::Xml: {
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
      if (wd::ghost_button_28(tr(TextKey::open_in_browser)))
        start_open_in_browser(r, state.open_in_browser, services.runner, status);
      wd::paint::space(4.0f);
      ImGui::PopStyleVar();
      const std::uint64_t key = mix(api_bench::response_fingerprint(r), 3);
      show_text_job("api_bench_response_markup", key, state.text, [&] { return api_bench::highlight_markup(r.body_text()); });
      return;
    }
    case PreviewKind::Image:
      show_image(r, state, services);
      return;
    case PreviewKind::Binary:
    case PreviewKind::Text: {
      wd::card_frame(tr(TextKey::binary_download), api_bench::binary_card_text(r));
      wd::paint::label(tr(TextKey::hex_dump_first_512_bytes), 12.0f, palette::kMutedText);
      const std::string dump = api_bench::hex_dump(bytes_view(r.raw()), kBinaryHexBytes);
      show_text_job("api_bench_response_hex", mix(api_bench::response_fingerprint(r), 4), state.text,
                    [&] { return api_bench::plain_text_job(dump); });
      return;
    }
  }
}

void start_save_body(const HttpResponseView& response, BodySaveState& save, const BodyViewServices& services) {
  if (save.active() || !services.dialogs) return;
  if (response.body_full && *response.body_full) {
    save.whole = *response.body_full;
  } else {
    std::optional<std::string> bytes = api_bench::body_bytes_to_save(response);
    if (!bytes) {
      save.refused = true;
      save.refusal = api_bench::body_save_refusal(response);
      return;
    }
    save.bytes = std::move(*bytes);
  }
  platform::DialogRequest request;
  request.kind = platform::DialogKind::Save;
  request.file_name = api_bench::save_file_name(response);
  request.confirm_overwrite = true;
  save.dialog = services.dialogs->open(request);
}

void poll_save_body(BodySaveState& save, const BodyViewServices& services, std::string& status) {
  if (save.refused) {
    save.refused = false;
    status = tr_prefixed(nullptr, "ApiBench", save.refusal);
  }
  if (save.dialog) {
    auto outcome = save.dialog->poll();
    if (!outcome) return;
    save.dialog.reset();
    if (!*outcome) {
      status = save_failed_text(outcome->error());
      save.bytes.clear();
      save.whole.reset();
      return;
    }
    if ((*outcome)->cancelled()) {
      status = tr_prefixed(nullptr, "ApiBench", TextKey::save_cancelled);
      save.bytes.clear();
      save.whole.reset();
      return;
    }
    save.path = (*outcome)->paths.front().string();
    auto write = [path = save.path, bytes = std::move(save.bytes), whole = std::move(save.whole)](
                     jobs::JobContext&) -> Result<void> {
      return store::write_atomic(path, whole ? bytes_view(*whole) : std::string_view(bytes),
                                 store::WriteOptions{.owner_only = false});
    };
    save.bytes.clear();
    save.whole.reset();
    if (services.runner) {
      save.write = services.runner->start("api_bench_save_body", std::move(write));
    } else {
      jobs::JobState dummy("api_bench_save_body", [] {});
      jobs::JobContext ctx(dummy);
      auto done = write(ctx);
      status = done ? tr_prefixed_fmt(nullptr, "ApiBench", TextKey::saved_190, {save.path}) : save_failed_text(done.error());
    }
    return;
  }
  if (save.write.valid()) {
    if (auto done = save.write.take()) {
      status = *done ? tr_prefixed_fmt(nullptr, "ApiBench", TextKey::saved_190, {save.path}) : save_failed_text(done->error());
      save.write = {};
    }
  }
}

void start_open_in_browser(const HttpResponseView& response, jobs::Job<void>& job, jobs::JobRunner* runner,
                           std::string& status) {
  if (api_bench::body_being_read(response)) {
    status = tr_prefixed(nullptr, "ApiBench", TextKey::the_whole_body_is_still);
    return;
  }
  if (api_bench::body_is_cut(response)) {
    status = tr_prefixed(nullptr, "ApiBench", TextKey::this_response_was_kept_only);
    return;
  }
  // The record is copied with its immutable body shared; the write and the hand-over block.
  auto open = [r = response, lang = current_lang()](jobs::JobContext&) -> Status {
    auto path = write_preview_file(r, lang);
    if (!path) return fail(path.error());
    return platform::open_with_default_checked(*path);
  };
  if (!runner) {
    jobs::JobState here("api_bench_open_in_browser", [] {});
    jobs::JobContext ctx(here);
    if (auto done = open(ctx); !done) status = "ApiBench: " + done.error();
    return;
  }
  job.reset();
  job = runner->start("ApiBench open in browser", std::move(open));
}

void poll_open_in_browser(jobs::Job<void>& job, std::string& status) {
  if (!job.valid()) return;
  if (auto done = job.take()) {
    job = {};
    if (!*done) status = "ApiBench: " + done->error();
  }
}

namespace {

std::string put_on_clipboard(const api_bench::BodyCopy& copy) {
  if (copy.to_clipboard && !clipboard::set_text(copy.text)) return too_large_to_copy_text(copy.text.size());
  return copy.message;
}

}  // namespace

std::string copy_response_body(const HttpResponseView& response) {
  return put_on_clipboard(api_bench::body_copy(response, current_lang()));
}

void start_copy_body(const HttpResponseView& response, jobs::Job<api_bench::BodyCopy>& copy, jobs::JobRunner* runner,
                     std::string& status) {
  if (!runner || !response.body_truncated || !response.body_full || !*response.body_full) {
    status = copy_response_body(response);
    return;
  }
  // The whole body: read (and repaired) off the window thread, from a copy of the record that
  // shares the immutable body.
  copy.reset();
  copy = runner->start("ApiBench copy body", [r = response, lang = current_lang()](jobs::JobContext&) {
    return api_bench::body_copy(r, lang);
  });
}

void poll_copy_body(jobs::Job<api_bench::BodyCopy>& copy, std::string& status) {
  if (!copy.valid()) return;
  if (auto done = copy.take()) {
    copy = {};
    status = *done ? put_on_clipboard(**done) : "ApiBench: " + done->error();
  }
}

}  // namespace wd::api_bench_ui
