#include "panels/list_widget/named_list.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <utility>

#include "lists/filter.hpp"
#include "panels/list_widget/list_parts.hpp"
#include "repaint.hpp"
#include "wd/fold_panel.hpp"

namespace wd::lists {

namespace {

void close_edit(NamedListState& state) {
  state.draft.clear();
  state.edit_index.reset();
  state.edit_id.reset();
  state.edit_advanced = false;
}

// Keeps `edit_index` on the item the edit window was opened for; false when that item is gone.
bool follow_edited_item(ListModel& items, NamedListState& state) {
  if (!state.edit_id) return true;
  const std::size_t n = items.size();
  if (*state.edit_index < n && items.id(*state.edit_index) == *state.edit_id) return true;
  for (std::size_t i = 0; i < n; ++i) {
    if (items.id(i) == *state.edit_id) {
      state.edit_index = i;
      return true;
    }
  }
  return false;
}

// The selection after a change to the items: the first item's id, or none.
void select_first(ListModel& items, std::optional<std::string>& selected) {
  if (items.size() == 0) selected.reset();
  else selected = std::string(items.id(0));
}

}  // namespace

bool show_named_list_model(ListModel& items, std::optional<std::string>& selected, NamedListState& state,
                           bool enabled, const std::optional<std::string>& unavailable_text,
                           const NamedListTexts& texts, const NamedListOptions& options) {
  bool changed = false;
  state.empty_clicked = false;
  state.double_clicked = false;
  state.row_action_id.reset();

  if (enabled) {
    // Keep the selection on an existing item.
    bool found = false;
    if (selected) {
      const std::size_t n = items.size();
      found = state.selected_at < n && items.id(state.selected_at) == *selected;
      for (std::size_t i = 0; i < n && !found; ++i) {
        if (items.id(i) == *selected) {
          found = true;
          state.selected_at = i;
        }
      }
    }
    if (!found) {
      std::optional<std::string> before = selected;
      select_first(items, selected);
      changed = before != selected;
    }
  }

  // The frame: a 6-pixel margin around the panel, nothing painted.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kPanelMargin, kPanelMargin));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const bool fits = in_fold_panel_body();
  ImGui::BeginChild((texts.list_id + "_frame").c_str(), ImVec2(std::max(avail.x, 1.0f), std::max(avail.y, 1.0f)),
                    false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                               ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NavFlattened);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  PanelInputs panel{items, selected, state, enabled, unavailable_text, texts, options, changed};
  // In a fold panel's body the frame tells the panel how tall it needs to be: what it holds,
  // with the list as tall as its rows.
  float natural = 0;
  bool told = false;
  {
    const FittingArea area(fits);
    show_named_list_panel(panel);
    const ImGuiWindow* frame = ImGui::GetCurrentWindow();
    natural = frame->DC.CursorMaxPos.y - frame->DC.CursorStartPos.y + 2 * frame->WindowPadding.y + area.difference();
    told = area.told();
  }
  ImGui::EndChild();
  if (told) report_natural_height(natural, std::max(avail.y, 1.0f));

  if (!enabled) return changed;

  // A refusal is shown until the name it was about is changed.
  if (!state.refusal.empty() && state.draft != state.refused_draft) state.refusal.clear();
  // Whether the module refuses the name typed for a new item (id empty) or item `id`; the reason
  // then stays in the window with the name.
  auto refused = [&](std::string_view name, std::string_view id) {
    if (!options.refuse_name) return false;
    std::optional<std::string> why = options.refuse_name(name, id);
    if (!why) return false;
    state.refusal = std::move(*why);
    state.refused_draft = state.draft;
    state.refocus_name = true;
    request_repaint();  // the frame that shows the reason
    return true;
  };
  auto forget_refusal = [&] {
    state.refusal.clear();
    state.refused_draft.clear();
  };

  if (state.new_open) {
    if (options.external_new) return changed;
    switch (show_new_item_window(texts.new_title, texts.name_label, texts.new_window_id, state.draft,
                                 {state.refusal, state.refused_draft, std::exchange(state.refocus_name, false)})) {
      case NewItemOutcome::None:
        return changed;
      case NewItemOutcome::Create: {
        std::string name(trim_unicode(state.draft));
        if (refused(name, {})) return changed;
        selected = items.create(std::move(name), options.insert_front);
        state.draft.clear();
        state.new_open = false;
        forget_refusal();
        changed = true;
        break;
      }
      case NewItemOutcome::Cancel:
        state.draft.clear();
        state.new_open = false;
        forget_refusal();
        break;
    }
    return changed;
  }

  if (!options.external_edit && state.edit_index) {
    if (!follow_edited_item(items, state) || *state.edit_index >= items.size()) {
      close_edit(state);  // the item went away while the window was open
      return changed;
    }
    const std::size_t i = *state.edit_index;
    const EditItemOutcome outcome =
        show_edit_item_window(texts.edit_title, texts.name_label, texts.edit_window_id, state.draft,
                              state.edit_advanced, texts.delete_label, options.extra_action_label,
                              {state.refusal, state.refused_draft, std::exchange(state.refocus_name, false)});
    if (outcome != EditItemOutcome::None && outcome != EditItemOutcome::Save) forget_refusal();
    switch (outcome) {
      case EditItemOutcome::None:
        return changed;
      case EditItemOutcome::Save: {
        std::string name(trim_unicode(state.draft));
        if (name != items.name(i) && refused(name, items.id(i))) return changed;
        forget_refusal();
        items.rename(i, std::move(name));
        selected = std::string(items.id(i));
        close_edit(state);
        changed = true;
        break;
      }
      case EditItemOutcome::Cancel:
        close_edit(state);
        break;
      case EditItemOutcome::Clone: {
        std::vector<std::string_view> names;
        names.reserve(items.size());
        for (std::size_t k = 0; k < items.size(); ++k) names.push_back(items.name(k));
        std::string name = unique_name_among(items.name(i), names);
        selected = items.duplicate(i, std::move(name));
        close_edit(state);
        changed = true;
        break;
      }
      case EditItemOutcome::Delete:
        items.remove(i);
        select_first(items, selected);
        close_edit(state);
        changed = true;
        break;
      case EditItemOutcome::Extra: {
        std::string t(trim_unicode(state.draft));
        if (!t.empty() && t != items.name(i)) {
          items.rename(i, std::move(t));
          changed = true;
        }
        state.pending_action_id = std::string(items.id(i));
        close_edit(state);
        break;
      }
    }
  }
  return changed;
}

}  // namespace wd::lists
