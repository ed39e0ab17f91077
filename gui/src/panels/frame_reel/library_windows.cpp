/*
 * Draws the media library's sort, filter and types chips and the sort and filter windows they
 * open. The chips only flip flags in the library view; show_library_windows reads those flags and
 * draws the window. Each window edits a working copy kept between frames, filled from the stored
 * preferences on opening. Only Apply copies it back and marks the library dirty, so closing in
 * another way leaves the preferences alone. Opening one window through its chip closes the others.
 */
#include "panels/frame_reel/library_windows.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "frame_reel/media_library.hpp"
#include "i18n.hpp"
#include "id_memory.hpp"
#include "palette.hpp"
#include "panels/frame_reel/panel.hpp"
#include "panels/list_widget/choice_lists.hpp"
#include "wd/buttons.hpp"
#include "wd/filter_editor.hpp"
#include "wd/paint.hpp"
#include "wd/widgets.hpp"

namespace wd::frame_reel_gui {

using K = TextKey;

namespace {

// Found by a fixed id and inserted on first use, so that opening, drawing and closing all reach
// the same editor state.
FilterEditorState& filter_editor() { return mem::memory().get_or_insert<FilterEditorState>(ImHashStr("reel_filter_editor")); }

const FilterEditorConfig& filter_config() {
  static const FilterEditorConfig config = [] {
    FilterEditorConfig c;
    c.id_prefix = "reel";
    // Pairs with clip_field_label by position, so it needs kClipFieldCount entries in the same
    // order.
    const char* stored[] = {"file_name", "stem", "extension", "rel_path"};
    for (std::uint8_t i = 0; i < lists::kClipFieldCount; ++i)
      c.fields.push_back(FilterFieldChoice{stored[i], std::string(lists::clip_field_label(i))});
    return c;
  }();
  return config;
}

std::string with_on(K key, bool active) {
  std::string label(tr(key));
  if (active) label += std::string(" · ") + std::string(tr(K::on_1411));
  return label;
}

// Clears the editor's own open flag along with the view flags, so that neither says open while the
// other says closed.
void close_all(ReelState& s) {
  auto& view = reel_library(s).view();
  view.types_open = view.sort_open = view.filter_open = false;
  filter_editor().open = false;
}

}  // namespace

SortBuffer& sort_buffer() { return mem::memory().get_or_insert<SortBuffer>(ImHashStr("reel_sort_buffer")); }

// close_all has to come first, as it would clear the sort_open set at the end. Refilling the
// buffer here drops edits left over from a cancelled window. The check box starts ticked only when
// prefixes are in effect.
void open_sort_window(ReelState& s) {
  close_all(s);
  SortBuffer& b = sort_buffer();
  b.prefixes = fr::effective_strip_prefixes(reel_library(s).library().store.prefs);
  b.enabled = !b.prefixes.empty();
  reel_library(s).view().sort_open = true;
}

void open_filter_window(ReelState& s) {
  close_all(s);
  const auto& prefs = reel_library(s).library().store.prefs;
  open_filter_editor(filter_editor(), prefs.filter_root, prefs.next_filter_id, "reel_library");
  reel_library(s).view().filter_open = true;
}

// Empty entries are dropped: "a_", "" and "b_" store as "a_" and "b_". With the box unticked the
// stored list becomes empty. The single strip_prefix is cleared too, which leaves the list as the
// only one of the two fields that can hold a prefix.
void apply_sort_window(ReelState& s) {
  auto& lib = reel_library(s).library();
  SortBuffer& b = sort_buffer();
  std::vector<std::string> kept;
  if (b.enabled)
    for (const auto& p : b.prefixes)
      if (!p.empty()) kept.push_back(p);
  lib.store.prefs.strip_prefixes = std::move(kept);
  lib.store.prefs.strip_prefix.clear();
  lib.dirty = true;
  reel_library(s).view().sort_open = false;
}

void show_library_toolbar(ReelState& s) {
  auto& view = reel_library(s).view();
  const auto& prefs = reel_library(s).library().store.prefs;
  // A chip is its label's width and 24; a chip that does not fit the row starts the next line.
  const auto chip_width = [](const std::string& label) { return paint::text_width(label, 12.0f) + 24.0f; };
  const bool sort_active = !fr::effective_strip_prefixes(prefs).empty();
  // Lit while its window is open and also while the setting is in force, so an active sort stays
  // visible with the window closed.
  if (toggle_chip(with_on(K::sort, sort_active), view.sort_open || sort_active)) {
    if (view.sort_open) view.sort_open = false;
    else open_sort_window(s);
  }
  const bool filter_active = lists::count_active_conditions(prefs.filter_root) != 0;
  // Built before the width is measured, because the added mark makes the chip wider and can push
  // it to the next line.
  const std::string filter = with_on(K::filter, filter_active);
  same_line_or_wrap(chip_width(filter), 4);
  if (toggle_chip(filter, view.filter_open || filter_active)) {
    if (view.filter_open) close_all(s);
    else open_filter_window(s);
  }
  const std::string types(tr(K::types));
  same_line_or_wrap(chip_width(types), 4);
  if (toggle_chip(types, view.types_open)) {
    const bool open = !view.types_open;
    view.sort_open = view.filter_open = false;
    view.types_open = open;
  }
}

void show_library_windows(ReelState& s) {
  auto& view = reel_library(s).view();
  const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
  if (view.sort_open) {
    ImGui::SetNextWindowPos(ImVec2(centre.x - 180, centre.y - 110), ImGuiCond_Appearing);
    bool open = true, apply = false, cancel = false;
    // Only the part from ### on makes the window id, so the window stays the same one when the
    // translated title changes.
    const std::string title = std::string(tr(K::sort)) + "###reel_sort";
    if (ImGui::Begin(title.c_str(), &open,
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize)) {
      paint::drag_only_title_strip();
      ImGui::PushItemFlag(ImGuiItemFlags_Inputable, true);  // the check box is a stop of Tab too
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
      SortBuffer& b = sort_buffer();
      ImGui::Checkbox(std::string(tr(K::sort_after_stripping_prefixes)).c_str(), &b.enabled);
      ImGui::BeginDisabled(!b.enabled);
      // Removal waits until the loop is over, so the indices stay valid while rows are drawn. The
      // list size stands for none: with three prefixes it starts at 3, and the second row's button
      // makes it 1.
      std::size_t remove = b.prefixes.size();
      for (std::size_t i = 0; i < b.prefixes.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        ImGui::SetNextItemWidth(260);
        ImGui::InputText("##prefix", &b.prefixes[i]);
        ImGui::SameLine();
        if (ghost_button("x", 22)) remove = i;
        ImGui::PopID();
      }
      if (remove < b.prefixes.size()) b.prefixes.erase(b.prefixes.begin() + static_cast<std::ptrdiff_t>(remove));
      // Adds a blank row to type into; if it stays blank, apply_sort_window leaves it out.
      if (ghost_button("+", 22)) b.prefixes.emplace_back();
      ImGui::EndDisabled();
      if (accent_button(tr(K::apply), 28)) apply = true;
      ImGui::SameLine();
      if (cancel_button(tr(K::cancel), 28)) cancel = true;
      ImGui::PopStyleVar();
      ImGui::PopItemFlag();
    }
    // Called outside the if because Begin needs its End even when it returns false for a collapsed
    // or hidden window.
    ImGui::End();
    // Apply goes first and closes the window itself. Cancel and the title bar's close button only
    // clear the flag.
    if (apply) apply_sort_window(s);
    else if (cancel || !open) view.sort_open = false;
  }
  if (view.filter_open) {
    ImGui::SetNextWindowPos(ImVec2(centre.x - 280, centre.y - 200), ImGuiCond_Appearing);
    ImGui::SetNextWindowSize(ImVec2(560, 420), ImGuiCond_Appearing);
    FilterEditorState& editor = filter_editor();
    // Covers a view flag that is set while the editor is still closed: the working copy is then
    // loaded before the window is drawn.
    if (!editor.open) open_filter_window(s);
    const FilterEditorResult result = show_filter_window(editor, filter_config());
    // The id counter goes back with the tree, since open_filter_window hands both to the editor
    // next time.
    if (result == FilterEditorResult::Applied) {
      auto& lib = reel_library(s).library();
      lib.store.prefs.filter_root = editor.working;
      lib.store.prefs.next_filter_id = editor.counter;
      lib.dirty = true;
    }
    // Follows the editor when it closes itself without a result; otherwise the check above would
    // open it again in the next frame.
    if (result != FilterEditorResult::None || !editor.open) view.filter_open = false;
  }
}

}  // namespace wd::frame_reel_gui
