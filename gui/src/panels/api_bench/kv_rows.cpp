#include "panels/api_bench/kv_rows.hpp"

#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>

#include "api_bench/constructors.hpp"
#include "common/text.hpp"
#include "i18n.hpp"
#include "id_memory.hpp"
#include "palette.hpp"
#include "panels/api_bench/row_icons.hpp"
#include "panels/api_bench/window_frame.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"

namespace wd::api_bench_ui {

using api_bench::KvItem;

namespace {

constexpr ImU32 kPressedFill = palette::rgba(34, 42, 48);
constexpr ImU32 kHoverFill = palette::rgba(34, 42, 48, 179);

void text_field(const char* id, bool row_enabled, float width, float height, std::string& text, std::string_view hint,
                bool& dirty) {
  ImGui::BeginDisabled(!row_enabled);
  const float pad_y = std::max((height - ImGui::GetFontSize()) * 0.5f, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(6, pad_y));
  ImGui::PushStyleColor(ImGuiCol_Text, palette::kText);
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, palette::kMutedText);
  ImGui::SetNextItemWidth(width);
  const std::string hint_text(hint);
  if (ImGui::InputTextWithHint(id, hint_text.c_str(), &text)) dirty = true;
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar();
  ImGui::EndDisabled();
}

ImGuiID presets_flag_id() { return mem::make_id("api_bench_header_presets_open"); }

std::vector<std::pair<std::size_t, bool>> hit_areas(const std::vector<std::pair<std::size_t, ImRect>>& rows,
                                                    std::string_view a, std::string_view b) {
  std::vector<std::pair<std::size_t, bool>> out;
  out.reserve(rows.size());
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  for (const auto& [index, rect] : rows) {
    ImGui::PushID(a.data(), a.data() + a.size());
    if (!b.empty()) ImGui::PushID(b.data(), b.data() + b.size());
    ImGui::PushID(static_cast<int>(index));
    const ImGuiID id = w->GetID("hit");
    ImGui::PopID();
    if (!b.empty()) ImGui::PopID();
    ImGui::PopID();
    ImGui::KeepAliveID(id);
    out.emplace_back(index, ImGui::IsMouseHoveringRect(rect.Min, rect.Max) && ImGui::IsWindowHovered(
                                                                                   ImGuiHoveredFlags_AllowWhenBlockedByActiveItem));
  }
  return out;
}

}  // namespace

bool show_enable_toggle(bool& flag, float width, float height) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImGuiID id = window->GetID("enable_toggle");
  const ImVec2 pos = window->DC.CursorPos;
  const ImRect rect(pos, ImVec2(pos.x + width, pos.y + height));
  ImGui::ItemSize(rect);
  if (!ImGui::ItemAdd(rect, id)) return false;
  bool hovered = false, held = false;
  const bool clicked = ImGui::ButtonBehavior(rect, id, &hovered, &held);
  ImDrawList* draw = window->DrawList;
  const ImU32 fill = held ? kPressedFill : hovered ? kHoverFill : palette::kPanelFill;
  draw->AddRectFilled(rect.Min, rect.Max, fill, 8.0f);
  draw->AddRect(rect.Min, rect.Max, palette::kStroke, 8.0f, 0, 1.0f);
  if (flag) {
    const float size = std::clamp(0.55f * std::min(width, height), 12.0f, 16.0f);
    paint::icon_centred(draw, rect.GetCenter(), hovered ? palette::kAccent : palette::kText, icon::kCheck, size);
  }
  if (hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    const std::string_view tip = tr(flag ? TextKey::enabled_click_to_disable : TextKey::disabled_click_to_enable);
    ImGui::SetTooltip("%.*s", static_cast<int>(tip.size()), tip.data());
  }
  if (clicked) flag = !flag;
  return clicked;
}

namespace {
constexpr float kRowSpacing = 8.0f;
constexpr float kValueMin = 56.0f;
}  // namespace

void show_row_name_field(bool row_enabled, float row_height, std::string& text, std::string_view hint, bool& dirty) {
  // 132 wide where the row has room; narrower where it has not, so that the value, the toggle
  // and Delete after it stay in view (a narrow pane beside the widest rail).
  const float tail = kValueMin + 2.0f * (row_height + kRowSpacing) + kRowSpacing;
  const float width = std::clamp(ImGui::GetContentRegionAvail().x - tail, 40.0f, 132.0f);
  text_field("##name", row_enabled, width, row_height, text, hint, dirty);
}

void show_row_value_field(bool row_enabled, float row_height, std::string& text, std::string_view hint, bool& dirty) {
  text_field("##value", row_enabled, std::max(ImGui::GetContentRegionAvail().x, 80.0f), row_height, text, hint, dirty);
}

void show_row_tail(float row_height, std::optional<std::size_t>& delete_slot, std::size_t row, KvItem& item, bool& dirty,
                   std::string_view value_hint) {
  // Right to left: Delete at the edge, the toggle before it, the value filling what is left.
  const float spacing = kRowSpacing;
  const float value_w = std::max(ImGui::GetContentRegionAvail().x - 2.0f * (row_height + spacing), 40.0f);
  text_field("##value", item.enabled, value_w, row_height, item.value, value_hint, dirty);
  ImGui::SameLine(0, spacing);
  if (show_enable_toggle(item.enabled, row_height, row_height)) dirty = true;
  ImGui::SameLine(0, spacing);
  if (icon_tip_button(icon::kX, "Delete", row_height, row_height)) delete_slot = row;
}

void show_kv_row(std::string_view table_id, std::size_t row, FieldDragState& drag, std::vector<KvItem>& rows,
                 std::optional<std::size_t>& delete_slot, bool& dirty, std::string_view name_hint,
                 std::string_view value_hint) {
  if (row >= rows.size()) return;
  const float h = editor_row_height();
  ImGui::PushID(rows[row].id.c_str());
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, ImGui::GetStyle().ItemSpacing.y));
  const GripResponse grip = show_field_grip(table_id, row);
  if (grip.drag_started) drag.drag_source = row;
  const bool dragged = drag.drag_source == row;
  ImGui::SameLine();
  ImGui::BeginDisabled(dragged);
  KvItem& item = rows[row];
  show_row_name_field(item.enabled, h, item.name, name_hint, dirty);
  ImGui::SameLine();
  show_row_tail(h, delete_slot, row, item, dirty, value_hint);
  ImGui::EndDisabled();
  ImGui::PopStyleVar();
  ImGui::PopID();
}

void show_kv_toolbar(std::vector<KvItem>& rows, std::string_view new_row_name, bool& dirty, bool show_presets) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, ImGui::GetStyle().ItemSpacing.y));
  if (ghost_button(tr(TextKey::add), 20)) {
    rows.push_back(api_bench::new_kv_item(std::string(new_row_name), ""));
    dirty = true;
  }
  if (show_presets) {
    ImGui::SameLine();
    if (ghost_button(tr(TextKey::presets_802), 20)) set_presets_window_open(true);
  }
  ImGui::PopStyleVar();
}

std::vector<std::pair<std::size_t, bool>> kv_row_hit(std::string_view table_id,
                                                     const std::vector<std::pair<std::size_t, ImRect>>& rows) {
  return hit_areas(rows, "kv_hit", table_id);
}
std::vector<std::pair<std::size_t, bool>> multipart_row_hit(const std::vector<std::pair<std::size_t, ImRect>>& rows) {
  return hit_areas(rows, "mp_hit", {});
}
std::vector<std::pair<std::size_t, bool>> encrypt_row_hit(const std::vector<std::pair<std::size_t, ImRect>>& rows) {
  return hit_areas(rows, "kv_hit", "encrypt");
}

std::optional<lists::DropMove> field_drop_step(FieldDragState& drag, const std::vector<ImRect>& row_rects) {
  if (!drag.drag_source) return std::nullopt;
  const std::size_t n = row_rects.size();
  if (ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
    if (n > 0) {
      const float y = ImGui::GetIO().MousePos.y;
      auto ref = [&](std::size_t slot) { return slot < n ? row_rects[slot].Min.y : row_rects[n - 1].Max.y; };
      std::size_t best = 0;
      float best_d = std::fabs(y - ref(0));
      for (std::size_t s = 1; s <= n; ++s) {
        const float d = std::fabs(y - ref(s));
        if (d < best_d) {
          best = s;
          best_d = d;
        }
      }
      if (!(drag.drop_slot && *drag.drop_slot <= n && std::fabs(y - ref(*drag.drop_slot)) <= best_d + 6.0f))
        drag.drop_slot = best;
      const float line_y = ref(*drag.drop_slot);
      ImGui::GetWindowDrawList()->AddLine(ImVec2(row_rects[0].Min.x, line_y), ImVec2(row_rects[0].Max.x, line_y),
                                          palette::kAccent, 2.0f);
    }
    return std::nullopt;
  }
  // Released: the move, when both ends are known and in range.
  std::optional<lists::DropMove> move;
  if (drag.drop_slot && *drag.drag_source < n && *drag.drop_slot <= n)
    move = lists::DropMove{*drag.drag_source, *drag.drop_slot};
  drag = FieldDragState{};
  return move;
}

const std::array<HeaderPreset, 6>& header_presets() {
  static const std::array<HeaderPreset, 6> kPresets = {{{"Content-Type", "application/json"},
                                                        {"Authorization", "Bearer "},
                                                        {"Referer", "https://"},
                                                        {"Origin", "https://"},
                                                        {"Cookie", ""},
                                                        {"Sec-WebSocket-Protocol", "graphql-ws"}}};
  return kPresets;
}

bool header_preset_present(const std::vector<KvItem>& headers, std::string_view preset_name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const KvItem& h) { return ascii_iequals(trim(h.name), preset_name); });
}

bool presets_window_open() { return mem::memory().get_or<bool>(presets_flag_id(), false); }
void set_presets_window_open(bool open) { mem::memory().insert(presets_flag_id(), open); }

void show_header_presets(const std::vector<KvItem>& headers, std::optional<std::size_t>& picked, bool& close) {
  const float width = std::max(ImGui::GetContentRegionAvail().x, 320.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  paint::label(tr(TextKey::click_a_row_to_add), 12.0f, palette::kMutedText);
  // The framed list.
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float row_h = 32.0f, gap = 4.0f, margin = 6.0f;
  const auto& presets = header_presets();
  const float list_h = margin * 2 + row_h * static_cast<float>(presets.size()) + gap * static_cast<float>(presets.size() - 1);
  const ImRect frame(top, ImVec2(top.x + width, top.y + list_h));
  draw->AddRectFilled(frame.Min, frame.Max, palette::rgba(18, 20, 24, 140), 12.0f);
  draw->AddRect(frame.Min, frame.Max, palette::kStroke, 12.0f, 0, 1.0f);
  for (std::size_t i = 0; i < presets.size(); ++i) {
    const HeaderPreset& p = presets[i];
    const bool present = header_preset_present(headers, p.name);
    const float y = top.y + margin + static_cast<float>(i) * (row_h + gap);
    const ImRect row(ImVec2(top.x + margin, y), ImVec2(top.x + width - margin, y + row_h));
    ImGui::SetCursorScreenPos(row.Min);
    ImGui::PushID(static_cast<int>(i));
    const ImGuiID id = ImGui::GetID("preset");
    ImGui::ItemSize(row);
    bool hovered = false, held = false, clicked = false;
    // A preset not yet in the list is a stop of Tab (Space or Enter adds it); one already there
    // takes nothing.
    if (!present) clicked = tile_behavior(row, id, &hovered, &held);
    else if (ImGui::ItemAdd(row, id)) hovered = ImGui::ItemHoverable(row, id);
    if (!present) {
      if (held) draw->AddRectFilled(row.Min, row.Max, kPressedFill, 8.0f);
      else if (hovered) draw->AddRectFilled(row.Min, row.Max, palette::rgba(34, 42, 48, 166), 8.0f);
      if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    const float cy = (row.Min.y + row.Max.y) * 0.5f;
    paint::text_left_centred(draw, row.Min.x + 10, cy, present ? palette::rgba(130, 140, 155, 140) : palette::kText,
                             p.name, 12.5f);
    const std::string value = *p.value ? std::string(p.value) : std::string("(empty)");
    const float vw = paint::text_width(value, 11.5f);
    paint::text_left_centred(draw, row.Max.x - 10 - vw, cy, present ? palette::rgba(130, 138, 155, 115) : palette::kMutedText,
                             value, 11.5f);
    if (clicked) picked = i;
    ImGui::PopID();
  }
  ImGui::SetCursorScreenPos(ImVec2(top.x, frame.Max.y + 8));
  if (cancel_button(tr(TextKey::close))) close = true;
  ImGui::PopStyleVar();
}

bool add_header_preset(std::vector<KvItem>& headers, std::size_t preset) {
  if (preset >= header_presets().size()) return false;
  const HeaderPreset& p = header_presets()[preset];
  if (header_preset_present(headers, p.name)) return false;
  headers.push_back(api_bench::new_kv_item(p.name, p.value));
  return true;
}

void show_header_presets_window(std::vector<KvItem>& headers, bool& dirty) {
  if (!presets_window_open()) return;
  begin_window(tr(TextKey::presets_802), "api_bench_header_presets", 180, 140);
  std::optional<std::size_t> picked;
  bool close = false;
  show_header_presets(headers, picked, close);
  end_window();
  if (picked) {
    if (add_header_preset(headers, *picked)) dirty = true;
    set_presets_window_open(false);
  }
  if (close) set_presets_window_open(false);
}

}  // namespace wd::api_bench_ui
