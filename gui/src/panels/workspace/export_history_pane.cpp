/*
 * Draws the export history as cards and runs the folder hand-over as a job, so that a blocking
 * file manager call does not stall drawing. A click on a card passes through start_folder_reveal
 * into the shared FolderReveal, and take_folder_reveal later collects the result as a message and
 * frees it for the next click. Clearing works in two steps linked by the caller's confirm_open
 * flag: the button sets it, and the confirmation body resets it.
 */
#include "panels/workspace/export_history_pane.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include "common/clock.hpp"
#include "i18n.hpp"
#include "palette.hpp"
#include "runner.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"
#include "wd/widgets.hpp"
#include "workspace/age.hpp"

namespace wd::panels {

namespace {
// "Show in folder" (icon 853 of the icon font) and "Clear history" (icon 2108).
constexpr char32_t kRevealIcon = 0xE000 + 853;
constexpr char32_t kClearIcon = 0xE000 + 2108;
}  // namespace

bool icon_tip_button(char32_t icon, std::string_view tooltip) {
  const ImVec2 size(28, 28);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // The icon is the only thing that tells these buttons apart, so two with the same icon in one ID
  // scope would clash. The card list avoids this by pushing the entry index around each card.
  ImGui::PushID(static_cast<int>(icon));
  const bool clicked = ImGui::InvisibleButton("##icon_tip", size);
  ImGui::PopID();
  // Both queries refer to the last item, so they have to follow the InvisibleButton before
  // anything else is submitted.
  const bool hovered = ImGui::IsItemHovered();
  const bool held = ImGui::IsItemActive();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImRect r(pos, ImVec2(pos.x + size.x, pos.y + size.y));
  if (held)
    draw->AddRectFilled(r.Min, r.Max, palette::rgba(34, 42, 48), 8.0f);
  else if (hovered)
    draw->AddRectFilled(r.Min, r.Max, palette::rgba(34, 42, 48, 166), 8.0f);
  paint::stroke_inside(draw, r, palette::kStroke, 8.0f);
  paint::icon_centred(draw, r.GetCenter(), hovered || held ? palette::kText : palette::kMutedText, icon, 15.0f);
  if (hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::SetTooltip("%.*s", static_cast<int>(tooltip.size()), tooltip.data());
  }
  return clicked;
}

std::string export_history_meta(const workspace::ExportHistoryEntry& entry, std::uint64_t now) {
  const std::string rows = entry.rows == 1 ? std::string(tr(TextKey::n1_row))
                                           : tr_fmt(current_lang(), TextKey::rows, {std::to_string(entry.rows)});
  // The times are unsigned, so an entry stamped later than now would wrap to a huge age. With at =
  // 1000 and now = 990 the age is 0.
  const std::string age = shown_age(entry.at > now ? 0 : now - entry.at, current_lang());
  return rows + " · " + workspace::format_export_size(entry.bytes) + " · " + age;
}

bool export_history_card(std::string_view name, std::string_view meta, float width) {
  paint::CardStyle style;
  style.margin_left = style.margin_right = 10;
  style.margin_top = style.margin_bottom = 8;
  style.rounding = 6;
  style.fill = palette::kCard;
  style.stroke = palette::kStroke;
  style.width = width;
  paint::begin_card(style);
  // Takes off the left and right margins of 10 each: a width of 300 leaves 280.
  const float inner = width - 20;
  ImGui::BeginGroup();
  paint::label(name, 13.0f, palette::kText);
  paint::label(meta, 11.0f, palette::kMutedText);
  ImGui::EndGroup();
  // SameLine measures from the window's left edge, hence the added padding. The clamp handles very
  // narrow cards, and at 0 SameLine puts the button right after the text.
  ImGui::SameLine(std::max(inner - 28 + ImGui::GetStyle().WindowPadding.x, 0.0f));
  const bool clicked = icon_tip_button(kRevealIcon, tr(TextKey::show_in_folder));
  paint::end_card();
  return clicked;
}

void show_export_history_cards(workspace::ExportHistory& history, FolderReveal& reveal, jobs::JobRunner& runner) {
  const auto& entries = history.entries();
  // Requested before the early return, so the repaint is scheduled for an empty list too.
  request_repaint_after(1.0);  // the age texts move on
  if (entries.empty()) {
    paint::label(tr(TextKey::no_exports_yet), 12.0f, palette::kMutedText);
    return;
  }
  const std::uint64_t now = unix_now_secs();
  const float width = ImGui::GetContentRegionAvail().x;
  std::optional<std::size_t> clicked;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    ImGui::PushID(static_cast<int>(i));
    if (export_history_card(e.file_name, export_history_meta(e, now), width)) clicked = i;
    ImGui::PopID();
  }
  // The click is handled after the loop. The lambda owns a copy of the path, because the job can
  // still be running after this frame, when `entries` may have changed.
  if (clicked)
    start_folder_reveal(reveal, runner, entries[*clicked].file_name,
                        [path = entries[*clicked].path] { return workspace::reveal_export_file(path); });
}

void start_folder_reveal(FolderReveal& reveal, jobs::JobRunner& runner, std::string name,
                         std::function<Status()> reveal_file) {
  // Returning before `name` is assigned keeps the name of the waiting job, which its message still
  // needs.
  if (reveal.job.valid()) return;
  reveal.name = std::move(name);
  reveal.job = runner.start("export_history_reveal",
                            [work = std::move(reveal_file)](jobs::JobContext&) -> Status { return work(); });
}

std::optional<std::string> take_folder_reveal(FolderReveal& reveal) {
  auto done = reveal.job.take();
  if (!done) return std::nullopt;
  // Resetting the job makes valid() false again, which lets start_folder_reveal accept a new
  // click. If the result is not collected here, later clicks keep being ignored.
  reveal.job = {};
  if (!*done) return done->error();
  return tr_fmt(current_lang(), TextKey::opened_folder_for, {reveal.name});
}

void show_clear_export_history_button(bool has_entries, bool& confirm_open) {
  ImGui::BeginDisabled(!has_entries);
  const bool clicked = icon_text_button(kClearIcon, tr(TextKey::clear_history), has_entries, false, confirm_open);
  ImGui::EndDisabled();
  if (clicked && has_entries) confirm_open = true;
}

std::optional<std::string> show_clear_export_history_confirm(workspace::ExportHistory& history, bool& confirm_open) {
  paint::drag_only_title_strip();
  ImGui::Dummy(ImVec2(300, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  paint::label(tr(TextKey::remove_all_export_history_entries), 12.0f, palette::kMutedText);
  std::optional<std::string> message;
  if (accent_button(std::string(tr(TextKey::clear)) + "##clear_history", 28)) {
    auto st = history.clear();
    message = st ? std::string(tr(TextKey::export_history_cleared)) : st.error();
    // The confirmation closes even when clearing failed; the error then reaches the user only
    // through the returned message.
    confirm_open = false;
  }
  ImGui::SameLine();
  if (ghost_button(std::string(tr(TextKey::cancel)) + "##cancel_clear", 28)) confirm_open = false;
  ImGui::PopStyleVar();
  return message;
}

}  // namespace wd::panels
