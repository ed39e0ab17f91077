/*
 * Draws a module's left rail in immediate mode, rebuilding it each frame from a description and a
 * stored text. show_left_rail parses that text, settles the active tab, draws the tab row and then
 * the fold panels of the chosen tab, and finally writes the state back if its text changed. Panel
 * notes travel separately: modules put them into the shared memory under an id made from module,
 * tab and panel, and the rail looks them up while building the panel headers.
 */
#include "panels/workspace/left_rail.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "i18n.hpp"
#include "id_memory.hpp"
#include "palette.hpp"
#include "wd/buttons.hpp"
#include "wd/fold_panel.hpp"
#include "wd/paint.hpp"
#include "workspace/fold.hpp"
#include "workspace/tabs.hpp"

namespace wd::panels {

using namespace palette;
namespace ws = workspace;

ImGuiID text_triple_id(std::string_view a, std::string_view b, std::string_view c) {
  // Each hash seeds the next, so the order of the three texts matters: storing and finding a note
  // must pass them in the same order.
  ImGuiID id = ImHashData(a.data(), a.size(), 0);
  id = ImHashData(b.data(), b.size(), id);
  id = ImHashData(c.data(), c.size(), id);
  // Zero means "no ID" in ImGui, so a hash that comes out as 0 is replaced by 1.
  return id == 0 ? 1 : id;
}

ImGuiID rail_persist_id(std::string_view module_key) {
  return mem::make_id("left_rail", module_key);
}

void set_rail_panel_note(std::string_view module_key, std::string_view tab_id,
                         std::string_view panel_id, const std::optional<std::string>& text,
                         const std::optional<std::string>& hover) {
  const ImGuiID id = text_triple_id(module_key, tab_id, panel_id);
  auto& memory = mem::memory();
  // An absent text and a blank one such as "  " both delete the note. Otherwise the text is stored
  // as given, without trimming.
  if (!text || trim(*text).empty()) {
    memory.remove(id);
    return;
  }
  RailPanelNote note{*text, std::nullopt};
  if (hover && !trim(*hover).empty()) note.hover = *hover;
  memory.insert<RailPanelNote>(id, std::move(note));
}

const RailPanelNote* find_rail_panel_note(std::string_view module_key, std::string_view tab_id,
                                          std::string_view panel_id) {
  return mem::memory().find<RailPanelNote>(text_triple_id(module_key, tab_id, panel_id));
}

bool rail_tab_button(const ImRect& rect, std::string_view tab_id, std::string_view label,
                     bool active) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Seeding with an ID of the current window keeps equal tab ids in different windows apart.
  const ImGuiID id = ImHashData(tab_id.data(), tab_id.size(), window->GetID("rail_tab"));
  ImGui::KeepAliveID(id);  // not made by GetID: a held press would be dropped otherwise
  bool hovered = false, held = false;
  const bool clicked = tile_behavior(rect, id, &hovered, &held);  // a stop of Tab with the focus ring
  if (!ImGui::IsItemVisible()) return false;
  ImDrawList* draw = window->DrawList;
  if (active)
    draw->AddRectFilled(rect.Min, rect.Max, kSelectedRow, 8.0f);
  else if (hovered)
    draw->AddRectFilled(rect.Min, rect.Max, paint::at_factor(kSelectedRow, 0.55f), 8.0f);
  paint::text_centred(draw, rect.GetCenter(), active ? kAccent : kMutedText, label, 12.0f);
  if (active)
    draw->AddRectFilled(ImVec2(rect.Min.x + 6, rect.Max.y - 3), ImVec2(rect.Max.x - 6, rect.Max.y - 2),
                        kAccent);
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return clicked;
}

namespace {

// Falls back to a default state when nothing is stored or the text does not parse. In the second
// case show_left_rail saves the new state over the unreadable text at the end of the same frame.
ws::RailPersist read_persist(ImGuiID id) {
  auto text = mem::memory().persisted_text(id);
  if (!text) return {};
  auto parsed = ws::rail_persist_from_ron(*text);
  if (!parsed) {
    std::fprintf(stderr, "workdeck: dropping the stored left rail state: %s\n",
                 parsed.error().c_str());
    return {};
  }
  return std::move(*parsed);
}

}  // namespace

void show_left_rail(const RailDescription& rail) {
  if (rail.tabs.empty()) return;
  const ImGuiID persist_id = rail_persist_id(rail.module_key);
  ws::RailPersist persist = read_persist(persist_id);
  // Index 0 stays in force when the stored id matches no tab, for instance on the first run or
  // after a tab was removed; the stored id is then corrected below.
  std::size_t active = 0;
  for (std::size_t i = 0; i < rail.tabs.size(); ++i)
    if (persist.active_tab_id == rail.tabs[i].id) {
      active = i;
      break;
    }
  active = std::min(rail.tabs.size() - 1, active);
  if (persist.active_tab_id != rail.tabs[active].id) persist.active_tab_id = rail.tabs[active].id;

  // The frame: margin 12, radius 8, card fill and stroke.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImRect frame(window->DC.CursorPos, window->DC.CursorPos + avail);
  window->DrawList->AddRectFilled(frame.Min, frame.Max, kSecondaryCard, 8.0f);
  paint::stroke_inside(window->DrawList, frame, kStroke, 8.0f);
  // The child below moves the cursor, so the position is kept here. At the end it is restored and
  // ItemSize claims the whole area, which makes the rail count as one item in the parent's layout.
  const ImVec2 after = window->DC.CursorPos;
  ImGui::SetCursorScreenPos(frame.Min + ImVec2(12, 12));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  // ImGui reads a child size of zero or less as "use the remaining space", so both sides are held
  // at 1 or more: 20 available would otherwise give -4.
  ImGui::BeginChild(std::string("rail_body#").append(rail.module_key).c_str(),
                    ImVec2(std::max(avail.x - 24, 1.0f), std::max(avail.y - 24, 1.0f)), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                        ImGuiWindowFlags_NoBackground);
  ImGuiWindow* body = ImGui::GetCurrentWindow();
  const AppLocale lang = current_lang();

  // Tab row.
  const float row_w = ImGui::GetContentRegionAvail().x;
  const ImRect strip(body->DC.CursorPos, body->DC.CursorPos + ImVec2(row_w, ws::kTabStripHeight));
  // Reserves the strip in the layout as an item without an ID; the tab buttons placed over it
  // bring their own.
  ImGui::ItemSize(strip.GetSize());
  ImGui::ItemAdd(strip, 0);
  std::vector<float> labels;
  // Measured at size 12, the size rail_tab_button draws with, so that the computed widths fit the
  // labels.
  for (const auto& tab : rail.tabs) labels.push_back(paint::text_width(lookup_text(lang, tab.label), 12.0f));
  const ws::RailTabRow row = ws::layout_rail_tabs(strip.Min.x, row_w, labels);
  const float cy = strip.GetCenter().y;
  for (std::size_t i = 0; i < rail.tabs.size(); ++i) {
    const ImRect r(row.lefts[i], cy - 13, row.lefts[i] + row.widths[i], cy + 13);
    if (rail_tab_button(r, rail.tabs[i].id, lookup_text(lang, rail.tabs[i].label), i == active)) {
      // The panel stack below switches in this same frame, while this tab's highlight is already
      // painted and follows in the next one.
      active = i;
      persist.active_tab_id = rail.tabs[i].id;
    }
  }
  body->DrawList->AddLine(ImVec2(row.left, strip.Max.y - 1), ImVec2(row.left + row.width, strip.Max.y - 1),
                          kStroke, 1.0f);
  ImGui::Dummy(ImVec2(0, 4));

  // The active tab's panel stack.
  const RailTab& tab = rail.tabs[active];
  // try_emplace leaves a stored state untouched and inserts a fresh one only for a tab not seen
  // before. `state` refers into `persist`, so changes made to it while drawing are part of the
  // text saved at the end.
  auto [it, inserted] = persist.tabs.try_emplace(tab.id, ws::fresh_fold_state(tab.panels.size()));
  ws::WdFoldState& state = it->second;
  // The stored state may date from a different number of panels, so its length is adjusted before
  // use.
  ws::ensure_len(state, tab.panels.size());
  std::vector<FoldPanel> panels;
  panels.reserve(tab.panels.size());
  for (const auto& p : tab.panels) {
    FoldPanel fp{p.id, std::string(lookup_text(lang, p.title)), std::nullopt, std::nullopt};
    if (const RailPanelNote* note = find_rail_panel_note(rail.module_key, tab.id, p.id)) {
      fp.badge = note->text;
      fp.badge_hint = note->hover;
    }
    panels.push_back(std::move(fp));
  }
  show_fold_panels(rail.module_key, tab.id, panels, state, [&](std::size_t index) {
    const RailPanel& p = tab.panels[index];
    // Testing `drawer` first matters, since calling an empty std::function throws. Without a
    // drawer, or when it returns false, the placeholder card is drawn.
    if (rail.drawer && rail.drawer(tab.id, p.id)) return;
    card_frame(lookup_text(lang, p.placeholder_title), lookup_text(lang, p.placeholder_body));
    fold_body_has_own_height();
  });
  ImGui::EndChild();
  ImGui::PopStyleVar();
  window->DC.CursorPos = after;
  ImGui::ItemSize(avail);

  // Serialised after all drawing, so tab clicks and fold changes of this frame are included. The
  // comparison avoids storing the same text again every frame.
  const std::string text = ws::rail_persist_to_ron(persist);
  auto& memory = mem::memory();
  if (memory.persisted_text(persist_id) != text) memory.set_persisted_text(persist_id, text);
}

}  // namespace wd::panels
