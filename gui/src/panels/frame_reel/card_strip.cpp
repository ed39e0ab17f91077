#include "panels/frame_reel/card_strip.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "frame_reel/waveforms.hpp"
#include "i18n.hpp"
#include "id_memory.hpp"
#include "palette.hpp"
#include "panels/frame_reel/cards.hpp"
#include "panels/frame_reel/panel.hpp"
#include "wd/paint.hpp"

namespace wd::frame_reel_gui {

namespace fs = std::filesystem;

namespace {

constexpr ImU32 kStripFill = IM_COL32(13, 15, 20, 255);
constexpr ImU32 kHighlight = IM_COL32(234, 163, 52, 255);
constexpr ImU32 kMini = IM_COL32(148, 153, 168, 255);
constexpr ImU32 kProblem = IM_COL32(220, 120, 110, 255);  // error red

struct CardDrag {
  bool over_card = false;
  std::size_t hover_index = 0, from_index = 0;
  float press_x = 0, press_y = 0;
  bool moved = false;
};

}  // namespace

std::vector<std::string> card_text_rows(const std::string& text, float width, float size) {
  std::vector<std::string> rows(1);
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = 1;
    while (i + len < text.size() && (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80) ++len;
    const std::string ch = text.substr(i, len);
    if (!rows.back().empty() && paint::text_width(rows.back() + ch, size) > width) {
      if (rows.size() == 2) {
        std::string& last = rows.back();
        while (!last.empty() && paint::text_width(last + "…", size) > width) {
          std::size_t cut = last.size() - 1;
          while (cut > 0 && (static_cast<unsigned char>(last[cut]) & 0xC0) == 0x80) --cut;
          last.resize(cut);
        }
        last += "…";
        return rows;
      }
      // The row breaks at its last blank, the word being written moving down whole; a word wider
      // than the row breaks where it must.
      std::string carry;
      if (ch != " ") {
        const auto blank = rows.back().rfind(' ');
        if (blank != std::string::npos && blank > 0) {
          carry = rows.back().substr(blank + 1);
          rows.back().resize(blank);
        }
      }
      rows.push_back(std::move(carry));
      if (ch == " ") {  // the blank at the break is not drawn
        i += len;
        continue;
      }
    }
    rows.back() += ch;
    i += len;
  }
  return rows;
}

void paint_read_problem(ImDrawList* draw, ImVec2 min, ImVec2 max, std::string_view problem) {
  // Where the waveform would be: why the file cannot be read.
  const ImRect why(min, max);
  float wy = min.y + 2;
  for (const auto& row : card_text_rows(std::string(problem), std::max(max.x - min.x - 4, 20.f), 10)) {
    paint::text(draw, ImVec2(min.x + 2, wy), kProblem, row, 10, &why);
    wy += 13;
  }
}

namespace {

void paint_media_card(ImDrawList* draw, const ImRect& r, const std::string& path, bool selected, bool highlighted,
                      const std::optional<SpanOverlay>& overlay, const frame_reel::Peaks* peaks,
                      const std::optional<std::string>& problem) {
  draw->AddRectFilled(r.Min, r.Max, kStripFill, 5);
  draw->AddRect(r.Min, r.Max, highlighted ? kHighlight : (selected ? palette::kAccent : palette::kStroke), 5, 0, 1.5f);
  const ImRect area(ImVec2(r.Min.x + 6, r.Min.y + 6), ImVec2(r.Max.x - 6, r.Min.y + 64));
  if (peaks && !peaks->empty()) {
    const float col = area.GetWidth() / static_cast<float>(peaks->size());
    const float cy = area.GetCenter().y;
    for (std::size_t t = 0; t < peaks->size(); ++t) {
      const float x = area.Min.x + (static_cast<float>(t) + 0.5f) * col;
      const float h = 0.45f * 58 * std::clamp((*peaks)[t], 0.f, 1.f);
      draw->AddLine(ImVec2(x, cy - h), ImVec2(x, cy + h), kMini, 1.0f);
    }
  }
  if (overlay && overlay->duration_ms > 0 &&
      (overlay->start_ms > 40 || overlay->end_ms + 40 < overlay->duration_ms)) {
    const double d = static_cast<double>(overlay->duration_ms);
    const float w = area.GetWidth();
    const float sx = area.Min.x + static_cast<float>(std::min(1.0, overlay->start_ms / d)) * w;
    const float ex = area.Min.x + static_cast<float>(std::min(1.0, std::max(overlay->start_ms, overlay->end_ms) / d)) * w;
    if (sx > area.Min.x) draw->AddRectFilled(area.Min, ImVec2(sx, area.Max.y), IM_COL32(0, 0, 0, 140));
    if (ex < area.Max.x) draw->AddRectFilled(ImVec2(ex, area.Min.y), area.Max, IM_COL32(0, 0, 0, 140));
  }
  if (problem) paint_read_problem(draw, area.Min, ImVec2(area.Max.x, area.Max.y + 8), *problem);
  std::string name = fs::path(path).filename().string();
  if (name.empty()) name = "—";
  const ImRect clip(ImVec2(r.Min.x + 8, r.Min.y), ImVec2(r.Max.x - 8, r.Max.y - 16));
  float y = r.Max.y - 48;
  for (const auto& row : card_text_rows(name, std::max(r.GetWidth() - 16, 20.f), 11)) {
    paint::text(draw, ImVec2(r.Min.x + 8, y), palette::kText, row, 11, &clip);
    y += 14;
  }
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  paint::text(draw, ImVec2(r.Min.x + 8, r.Max.y - 14), palette::kMutedText, format_size(ec ? 0 : size), 10);
}

}  // namespace

float strip_max_offset(std::size_t n, float width) { return std::max(0.f, 8 + kStripPitch * static_cast<float>(n) - width); }

std::optional<std::size_t> strip_card_at(float c, float offset, std::size_t n) {
  c += offset;
  if (c < 8) return std::nullopt;
  const auto k = static_cast<std::size_t>(std::floor((c - 8) / kStripPitch));
  const float left = 8 + kStripPitch * static_cast<float>(k);
  if (k >= n || c < left || c >= left + kStripCardW) return std::nullopt;
  return k;
}

StripEvents show_card_strip(ReelState& s, std::span<const StripCard> cards, std::string_view id) {
  StripEvents ev;
  ImGui::PushID(id.data(), id.data() + id.size());
  const ImGuiID offset_id = ImGui::GetID("offset"), drag_id = ImGui::GetID("drag");
  const float w = std::max(ImGui::GetContentRegionAvail().x, 1.f);
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton("strip", ImVec2(w, kStripHeight));
  const ImRect r(p0, ImVec2(p0.x + w, p0.y + kStripHeight));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(r.Min, r.Max, kStripFill);
  if (cards.empty()) {
    paint::text_centred(draw, r.GetCenter(), palette::kMutedText, tr(TextKey::select_audio_or_video_on), 12);
    ImGui::PopID();
    return ev;
  }
  ImGui::SetItemUsingMouseWheel();  // over the cards the wheel moves them, not the view around the strip
  auto& memory = mem::memory();
  const ImGuiIO& io = ImGui::GetIO();
  const std::size_t n = cards.size();
  const float max_off = strip_max_offset(n, w);
  float offset = std::min(max_off, std::max(0.f, memory.get_or<float>(offset_id, 0.f)));
  if (r.Contains(io.MousePos) && (io.MouseWheel != 0 || io.MouseWheelH != 0)) {
    const float delta = (std::fabs(io.MouseWheel) > std::fabs(io.MouseWheelH) ? io.MouseWheel : io.MouseWheelH) * 50;
    offset = std::min(max_off, std::max(0.f, offset - delta));
  }
  offset = std::round(offset);
  memory.insert<float>(offset_id, offset);
  const auto card_at = [&](float x) { return strip_card_at(x - r.Min.x, offset, n); };

  if (ImGui::IsItemActivated()) {
    if (const auto k = card_at(io.MouseClickedPos[0].x))
      memory.insert<CardDrag>(drag_id, CardDrag{true, *k, *k, io.MouseClickedPos[0].x, io.MouseClickedPos[0].y, false});
  }
  if (ImGui::IsItemActive()) {
    if (const CardDrag* found = memory.find<CardDrag>(drag_id)) {
      CardDrag d = *found;
      const float dx = io.MousePos.x - d.press_x, dy = io.MousePos.y - d.press_y;
      if (std::sqrt(dx * dx + dy * dy) > 5) d.moved = true;
      const auto k = card_at(io.MousePos.x);
      d.over_card = k.has_value() && r.Contains(io.MousePos);
      if (k) d.hover_index = *k;
      memory.insert<CardDrag>(drag_id, d);
    }
  }
  if (ImGui::IsItemDeactivated()) {
    const CardDrag* d = memory.find<CardDrag>(drag_id);
    if (d && d->moved) {
      if (d->over_card && d->hover_index != d->from_index && d->hover_index < n && d->from_index < n)
        ev.swapped = std::pair{d->from_index, d->hover_index};
    } else if (ImGui::IsItemHovered()) {
      ev.clicked = card_at(io.MousePos.x);
    }
    memory.remove(drag_id);
  }
  const CardDrag* d = memory.find<CardDrag>(drag_id);
  auto& waves = wave_service(s);
  draw->PushClipRect(r.Min, r.Max, true);
  for (std::size_t i = 0; i < n; ++i) {
    const float left = r.Min.x + 8 + kStripPitch * static_cast<float>(i) - offset;
    if (left + kStripCardW < r.Min.x || left > r.Max.x) continue;
    const ImRect card(ImVec2(left, r.Min.y + 4), ImVec2(left + kStripCardW, r.Min.y + 4 + kStripCardH));
    const bool highlighted = d && ((d->moved && d->from_index == i) || (d->over_card && d->hover_index == i));
    const auto peaks = waves.library_wave_peaks(cards[i].path);
    const auto problem = s.durations ? s.durations->read_problem(cards[i].path) : std::nullopt;
    paint_media_card(draw, card, cards[i].path, cards[i].selected, highlighted, cards[i].overlay,
                     peaks ? &*peaks : nullptr, problem);
  }
  draw->PopClipRect();
  ImGui::PopID();
  return ev;
}

}  // namespace wd::frame_reel_gui
