#include "panels/api_bench/item_windows.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "api_bench/constructors.hpp"
#include "api_bench/panel_actions.hpp"
#include "font_atlas.hpp"
#include "fonts.hpp"
#include "i18n.hpp"
#include "palette.hpp"
#include "panels/api_bench/window_frame.hpp"
#include "panels/list_widget/named_list.hpp"
#include "wd/buttons.hpp"
#include "wd/window_keys.hpp"
#include "wd/paint.hpp"

namespace wd::api_bench_ui {

using namespace api_bench;

namespace {

constexpr float kContentMin = 280.0f;
constexpr char32_t kChevronDown = 0xE06D;
constexpr char32_t kChevronUp = 0xE070;

// A one-line field, full width, 28 high, 12-point text; true when Enter was pressed in it.
// `escaped` is set when Escape was pressed while it was being edited.
bool field(const char* id, std::string_view hint, std::string& text, float width, bool locked, bool& escaped) {
  ImFont* font = fonts::family_font(fonts::kProportional, 12);
  if (font) ImGui::PushFont(font);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8, std::max((28 - ImGui::GetFontSize()) * 0.5f, 0.0f)));
  ImGui::PushStyleColor(ImGuiCol_Text, palette::kText);
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, palette::kMutedText);
  ImGui::SetNextItemWidth(width);
  ImGui::BeginDisabled(locked);
  const std::string h(hint);
  const bool was_active = ImGui::GetActiveID() == ImGui::GetID(id);
  const bool entered = ImGui::InputTextWithHint(id, h.c_str(), &text, ImGuiInputTextFlags_EnterReturnsTrue);
  if (was_active && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) escaped = true;
  ImGui::EndDisabled();
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar();
  if (font) ImGui::PopFont();
  return entered && !locked;
}

float ghost_width(std::string_view label) {
  const ButtonClass c = ghost_button_class(28);
  return paint::text_size(label, c.text_size).x + 2 * c.padding;
}
float accent_width(std::string_view label) {
  const ButtonClass c = accent_button_class(28);
  return paint::text_size(label, c.text_size).x + c.padding;
}

// Closes an Edit window: buffers emptied, nothing edited, danger zone folded.
template <class W>
void close_edit(W& w) {
  w.edit.reset();
  w.edit_id.reset();
  w.advanced = false;
  w.name.clear();
}

// The index the edited item has now; none when it is gone.
template <class Items>
std::optional<std::size_t> follow(const Items& items, std::optional<std::size_t> index,
                                  const std::optional<std::string>& id) {
  if (!index || !id) return std::nullopt;
  if (*index < items.size() && items[*index].id == *id) return index;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i].id == *id) return i;
  return std::nullopt;
}

}  // namespace

ItemWindowResult show_item_window(const ItemWindowSpec& spec, std::string& name) {
  ItemWindowResult r;
  begin_window(spec.title, spec.window_id, 160, 60, 360);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 10));
  const float width = std::max(ImGui::GetContentRegionAvail().x, kContentMin);
  // Escape in a field closes the window, as it does outside them: the first press, not a second
  // one after the field has put back what was typed.
  bool escaped = false;
  if (!spec.name_locked) window_keys::first_field();
  bool entered = field("##item_name", spec.name_hint, name, width, spec.name_locked, escaped);
  if (spec.name_locked && spec.second) window_keys::first_field();
  if (spec.second && field("##item_second", spec.second_hint, *spec.second, width, false, escaped)) entered = true;
  if (spec.program_path) {
    const std::string browse(tr(TextKey::browse));
    if (field("##item_program", tr(TextKey::program_path), *spec.program_path,
              std::max(width - ghost_width(browse) - 8, 80.0f), false, escaped))
      entered = true;
    ImGui::SameLine(0, 8);
    if (ghost_button(browse, 28)) r.browse = true;
  }
  const bool enabled = spec.name_locked || !trim_unicode(name).empty();

  // Button row: Advanced / Normal at the left; Cancel, Clone and the primary button at the right.
  const std::string cancel(tr(TextKey::cancel)), clone(tr(TextKey::clone));
  const float left = ImGui::GetCursorScreenPos().x;
  const float row_y = ImGui::GetCursorScreenPos().y + 2;
  ImGui::SetCursorScreenPos(ImVec2(left, row_y));
  if (spec.advanced) {
    if (ghost_button(tr(*spec.advanced ? TextKey::normal : TextKey::advanced), 28)) *spec.advanced = !*spec.advanced;
    ImGui::SameLine(0, 0);
  }
  float buttons = accent_width(spec.primary_label) + 8 + ghost_width(cancel);
  if (spec.show_clone) buttons += ghost_width(clone) + 8;
  ImGui::SetCursorScreenPos(
      ImVec2(std::max(left + width - buttons, spec.advanced ? ImGui::GetCursorScreenPos().x + 8 : left), row_y));
  if (cancel_button(cancel, 28)) r.action = KvWindowAction::Cancel;
  if (spec.show_clone) {
    ImGui::SameLine(0, 8);
    if (ghost_button(clone, 28)) r.action = KvWindowAction::Clone;
  }
  ImGui::SameLine(0, 8);
  ImGui::BeginDisabled(!enabled);
  if (accent_button(spec.primary_label, 28) && enabled) r.action = KvWindowAction::Submit;
  ImGui::EndDisabled();
  if (r.action == KvWindowAction::None && entered && enabled) r.action = KvWindowAction::Submit;
  // The primary button is the default one (Escape presses Cancel).
  if (r.action == KvWindowAction::None && enabled && window_keys::enter_pressed()) r.action = KvWindowAction::Submit;
  if (escaped) r.action = KvWindowAction::Cancel;
  ImGui::SetCursorScreenPos(ImVec2(left, row_y + 30));
  ImGui::Dummy(ImVec2(width, 0));

  if (spec.advanced && *spec.advanced) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10, 8));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 8);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, palette::kSecondaryCard);
    ImGui::PushStyleColor(ImGuiCol_Border, palette::kStroke);
    const float caption_h = paint::text_size("Ag", 11).y;
    ImGui::BeginChild("danger_zone", ImVec2(width, caption_h + 6 + 28 + 16), true,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_AlwaysUseWindowPadding);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 6));
    paint::label(tr(TextKey::danger_zone), 11.0f, palette::kMutedText);
    if (danger_button(spec.delete_label)) r.action = KvWindowAction::Delete;
    ImGui::PopStyleVar();
    ImGui::EndChild();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
  }
  ImGui::PopStyleVar();
  end_window();
  return r;
}

// ---- variables ----

namespace {

template <class W>
void reset_keeping_owner(W& w) {
  auto owner = std::move(w.owner);
  const int shown = w.shown_frame;
  w = W{};
  w.owner = std::move(owner);
  w.shown_frame = shown;
}

// A window left open while its list was hidden (another tab shown) does not come back with it.
template <class W>
void close_when_hidden(W& w) {
  const int frame = ImGui::GetFrameCount();
  if (w.shown_frame >= 0 && w.shown_frame + 1 < frame) reset_keeping_owner(w);
  w.shown_frame = frame;
}

}  // namespace

bool show_kv_windows(std::vector<KvItem>& items, std::optional<std::string>& selected, const std::string& owner,
                     lists::NamedListState& list, KvWindowsState& w, const KvWindowTexts& texts) {
  if (w.owner != owner) {
    w = KvWindowsState{};
    w.owner = owner;
  }
  close_when_hidden(w);
  // The widget's New button and double-click, taken over.
  if (list.new_open) {
    list.new_open = false;
    reset_keeping_owner(w);
    w.new_open = true;
  }
  if (list.edit_index) {
    if (*list.edit_index < items.size()) {
      reset_keeping_owner(w);
      w.edit = *list.edit_index;
      w.edit_id = items[*list.edit_index].id;
      w.name = items[*list.edit_index].name;
      w.value = items[*list.edit_index].value;
    }
    list.edit_index.reset();
    list.edit_id.reset();
  }
  bool changed = false;
  const std::string name_hint(tr(TextKey::name_678)), value_hint(tr(TextKey::value_525));
  if (w.new_open) {
    ItemWindowSpec spec;
    spec.title = texts.new_title;
    spec.window_id = texts.new_window_id;
    spec.primary_label = tr(TextKey::create);
    spec.name_hint = name_hint;
    spec.second = &w.value;
    spec.second_hint = value_hint;
    const ItemWindowResult r = show_item_window(spec, w.name);
    if (r.action == KvWindowAction::Submit) {
      KvItem item = new_kv_item(std::string(trim_unicode(w.name)), std::string(trim_unicode(w.value)));
      selected = item.id;
      items.push_back(std::move(item));
      changed = true;
    }
    if (r.action == KvWindowAction::Submit || r.action == KvWindowAction::Cancel) reset_keeping_owner(w);
    return changed;
  }
  if (!w.edit) return false;
  const auto at = follow(items, w.edit, w.edit_id);
  if (!at) {
    reset_keeping_owner(w);
    return false;
  }
  const std::size_t i = *at;
  w.edit = i;
  ItemWindowSpec spec;
  spec.title = texts.edit_title;
  spec.window_id = texts.edit_window_id;
  spec.primary_label = tr(TextKey::save);
  spec.name_hint = name_hint;
  spec.second = &w.value;
  spec.second_hint = value_hint;
  spec.show_clone = true;
  spec.advanced = &w.advanced;
  spec.delete_label = texts.delete_label;
  const ItemWindowResult r = show_item_window(spec, w.name);
  switch (r.action) {
    case KvWindowAction::None: return false;
    case KvWindowAction::Cancel: break;
    case KvWindowAction::Submit:
      items[i].name = std::string(trim_unicode(w.name));
      items[i].value = std::string(trim_unicode(w.value));
      selected = items[i].id;
      changed = true;
      break;
    case KvWindowAction::Clone: {
      const KvItem source = items[i];
      KvItem copy = duplicate_kv_item(source, copy_name_in(source.name, items));
      selected = copy.id;
      items.insert(items.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(copy));
      changed = true;
      break;
    }
    case KvWindowAction::Delete:
      items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
      selected = items.empty() ? std::nullopt : std::optional<std::string>(items.front().id);
      changed = true;
      break;
  }
  reset_keeping_owner(w);
  return changed;
}

// ---- algorithms ----

void apply_algorithm_pick(AlgorithmWindowsState& w, const PickedFile& picked) {
  if (picked.error.empty() && picked.target == kAlgorithmProgramTarget && (w.new_open || w.edit))
    w.program_path = picked.path;
}

bool show_algorithm_windows(ProjectItem& project, lists::NamedListState& list, AlgorithmWindowsState& w,
                            FilePick& pick, dialogs::DialogService* dialogs) {
  auto& algs = project.algorithms;
  if (w.owner != project.id) {
    w = AlgorithmWindowsState{};
    w.owner = project.id;
  }
  close_when_hidden(w);
  if (list.new_open) {
    list.new_open = false;
    reset_keeping_owner(w);
    w.new_open = true;
  }
  if (list.edit_index) {
    if (*list.edit_index < algs.size()) {
      const AlgorithmItem& a = algs[*list.edit_index];
      reset_keeping_owner(w);
      w.edit = *list.edit_index;
      w.edit_id = a.id;
      w.name = a.name;
      w.key_var = a.key_var;
      w.program_path = a.program_path;
    }
    list.edit_index.reset();
    list.edit_id.reset();
  }
  const std::string name_hint(tr(TextKey::name_678));
  const std::string key_hint(tr(TextKey::key_env_var));
  if (w.new_open) {
    ItemWindowSpec spec;
    spec.title = tr(TextKey::new_algorithm);
    spec.window_id = "api_bench_new_algorithm_window";
    spec.primary_label = tr(TextKey::create);
    spec.name_hint = name_hint;
    spec.program_path = &w.program_path;
    const ItemWindowResult r = show_item_window(spec, w.name);
    if (r.browse) start_file_pick(pick, dialogs, kAlgorithmProgramTarget);
    bool changed = false;
    if (r.action == KvWindowAction::Submit) {
      AlgorithmItem a = new_custom_algorithm(unique_algorithm_name(w.name, algs),
                                             std::string(trim_unicode(w.program_path)));
      project.selected_algorithm = a.id;
      algs.push_back(std::move(a));
      changed = true;
    }
    if (r.action == KvWindowAction::Submit || r.action == KvWindowAction::Cancel) reset_keeping_owner(w);
    return changed;
  }
  if (!w.edit) return false;
  const auto at = follow(algs, w.edit, w.edit_id);
  if (!at) {
    reset_keeping_owner(w);
    return false;
  }
  const std::size_t i = *at;
  w.edit = i;
  const bool builtin = algs[i].builtin.has_value();
  ItemWindowSpec spec;
  spec.title = tr(TextKey::edit_algorithm);
  spec.window_id = "api_bench_edit_algorithm_window";
  spec.primary_label = tr(TextKey::save);
  spec.name_hint = name_hint;
  spec.name_locked = builtin;
  if (builtin) {
    spec.second = &w.key_var;
    spec.second_hint = key_hint;
  } else {
    spec.program_path = &w.program_path;
    spec.show_clone = true;
    spec.advanced = &w.advanced;
    spec.delete_label = tr(TextKey::delete_algorithm);
  }
  const ItemWindowResult r = show_item_window(spec, w.name);
  if (r.browse) start_file_pick(pick, dialogs, kAlgorithmProgramTarget);
  bool changed = false;
  switch (r.action) {
    case KvWindowAction::None: return false;
    case KvWindowAction::Cancel: break;
    case KvWindowAction::Submit: {
      AlgorithmItem& a = algs[i];
      if (builtin) {
        a.key_var = std::string(trim_unicode(w.key_var));
      } else {
        std::vector<AlgorithmItem> others = algs;  // the algorithm itself is no clash
        others.erase(others.begin() + static_cast<std::ptrdiff_t>(i));
        a.name = unique_algorithm_name(w.name, others);
        a.program_path = std::string(trim_unicode(w.program_path));
      }
      project.selected_algorithm = a.id;
      changed = true;
      break;
    }
    case KvWindowAction::Clone: {
      if (builtin) break;
      AlgorithmItem copy = clone_algorithm_with_new_id(algs[i], algs);
      project.selected_algorithm = copy.id;
      algs.insert(algs.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(copy));
      changed = true;
      break;
    }
    case KvWindowAction::Delete:
      if (builtin) break;
      algs.erase(algs.begin() + static_cast<std::ptrdiff_t>(i));
      project.selected_algorithm = algs.empty() ? std::nullopt : std::optional<std::string>(algs.front().id);
      changed = true;
      break;
  }
  reset_keeping_owner(w);
  return changed;
}

// ---- stages ----

bool show_stage_windows(ProjectItem& project, StageWindowsState& w) {
  bool changed = false;
  if (w.new_open) {
    switch (lists::show_new_item_window(tr(TextKey::new_stage_3004), tr(TextKey::name_e_g_dev),
                                        "api_bench_new_stage_window", w.name_buffer)) {
      case lists::NewItemOutcome::Create: {
        StageItem st = new_stage_item(unique_stage_name(w.name_buffer, project.stages, std::nullopt));
        project.selected_stage = st.id;
        project.stages.push_back(std::move(st));
        changed = true;
        [[fallthrough]];
      }
      case lists::NewItemOutcome::Cancel:
        w.name_buffer.clear();
        w.new_open = false;
        break;
      case lists::NewItemOutcome::None: break;
    }
    return changed;
  }
  if (!w.edit_open) return false;
  auto it = std::find_if(project.stages.begin(), project.stages.end(),
                         [&](const StageItem& s) { return project.selected_stage && s.id == *project.selected_stage; });
  if (it == project.stages.end()) {
    w.edit_open = false;
    return false;
  }
  const std::size_t i = static_cast<std::size_t>(it - project.stages.begin());
  const lists::EditItemOutcome outcome =
      lists::show_edit_item_window(tr(TextKey::edit_stage_3005), tr(TextKey::stage_name), "api_bench_edit_stage_window",
                                   w.name_buffer, w.advanced, tr(TextKey::delete_stage), std::nullopt);
  switch (outcome) {
    case lists::EditItemOutcome::None:
    case lists::EditItemOutcome::Extra: return false;
    case lists::EditItemOutcome::Cancel:
      w.name_buffer.clear();
      w.edit_open = false;
      w.advanced = false;
      return false;
    case lists::EditItemOutcome::Save:
      project.stages[i].name = unique_stage_name(w.name_buffer, project.stages, i);
      break;
    case lists::EditItemOutcome::Clone: {
      StageItem copy = duplicate_stage(project.stages[i]);
      copy.name = copy_name_in(project.stages[i].name, project.stages);
      project.selected_stage = copy.id;
      project.stages.insert(project.stages.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(copy));
      break;
    }
    case lists::EditItemOutcome::Delete:
      project.stages.erase(project.stages.begin() + static_cast<std::ptrdiff_t>(i));
      project.selected_stage =
          project.stages.empty() ? std::nullopt : std::optional<std::string>(project.stages.front().id);
      break;
  }
  w.name_buffer.clear();
  w.edit_open = false;
  w.advanced = false;
  return true;
}

bool show_stage_chooser(ProjectItem& project, StageWindowsState& w) {
  const StageItem* current = nullptr;
  for (const StageItem& s : project.stages)
    if (project.selected_stage && s.id == *project.selected_stage) current = &s;
  const std::string label = current ? current->name : std::string("stage");
  float text_w = paint::text_size(tr(TextKey::stage), 12).x;
  for (const StageItem& s : project.stages) text_w = std::max(text_w, paint::text_size(s.name, 12).x);
  const float width = std::min(ImGui::GetContentRegionAvail().x, std::max(text_w + 30, 48.0f));
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImGuiID popup = ImGui::GetID("api_bench_apply_stage_combo_popup");
  const bool open = ImGui::IsPopupOpen(popup, 0);
  const bool clicked = tile_button("api_bench_apply_stage_combo", ImVec2(width, 28));
  const bool hovered = ImGui::IsItemHovered();
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 end(pos.x + width, pos.y + 28);
  draw->AddRectFilled(pos, end, (open || hovered) ? IM_COL32(34, 42, 48, 255) : IM_COL32(28, 32, 38, 255), 8.0f);
  draw->AddRect(pos, end, open ? palette::kAccent : palette::kMutedText, 8.0f, 0, 1.0f);
  const float text_h = paint::text_size(label, 12).y;
  paint::text(draw, ImVec2(pos.x + 8, pos.y + (28 - text_h) * 0.5f), palette::kText, label, 12);
  paint::icon_centred(draw, ImVec2(end.x - 12, pos.y + 14), (open || hovered) ? palette::kText : palette::kMutedText,
                      open ? kChevronUp : kChevronDown, 14);
  if (clicked) {
    if (open) ImGui::ClosePopupToLevel(ImGui::GetCurrentContext()->BeginPopupStack.Size, true);
    else ImGui::OpenPopupEx(popup);
  }
  bool changed = false;
  ImGui::SetNextWindowPos(ImVec2(pos.x, end.y));
  ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0), ImVec2(FLT_MAX, FLT_MAX));
  if (ImGui::BeginPopupEx(popup, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings)) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 2));
    for (const StageItem& s : project.stages) {
      ImGui::PushID(s.id.c_str());
      if (ImGui::Selectable(s.name.c_str(), current == &s)) {
        project.selected_stage = s.id;
        changed = true;
      }
      ImGui::PopID();
    }
    ImGui::PopStyleVar();
    ImGui::Separator();
    if (ImGui::Selectable(std::string(tr(TextKey::new_stage_3009)).c_str())) {
      w.new_open = true;
      w.edit_open = false;
      w.name_buffer.clear();
    }
    if (ImGui::Selectable(std::string(tr(TextKey::edit_stage_3010)).c_str()) && current) {
      w.edit_open = true;
      w.new_open = false;
      w.advanced = false;
      w.name_buffer = current->name;
    }
    ImGui::EndPopup();
  }
  return changed;
}

}  // namespace wd::api_bench_ui
