#pragma once
// The workspace left rail inside each module panel: a centred row of rail tabs and, below it,
// the selected tab's stack of fold panels, whose bodies the module draws. Which tab is active and
// how each tab's panels are folded and sized is stored per module (persisted), and modules can
// publish a short note per panel that its header shows.
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "i18n/texts.hpp"

namespace wd::panels {

struct RailPanel {
  const char* id;  // unique within its tab
  TextKey title;
  TextKey placeholder_title;
  TextKey placeholder_body;
};

struct RailTab {
  const char* id;  // unique within the module
  std::span<const RailPanel> panels;
  TextKey label;
};

// Draws one panel's body; true when it drew something (else the placeholder card is shown).
using RailPanelDrawer = std::function<bool(std::string_view tab_id, std::string_view panel_id)>;

struct RailDescription {
  std::string_view module_key;  // "sql_pier" ...
  std::span<const RailTab> tabs;
  RailPanelDrawer drawer;       // optional
};

// Draws the rail into the available area; nothing at all when the module has no tabs.
void show_left_rail(const RailDescription& rail);

// One rail tab button in `rect`; returns whether it was clicked.
bool rail_tab_button(const ImRect& rect, std::string_view tab_id, std::string_view label,
                     bool active);

// The id of a triple of texts (module key, tab id, panel id) under which panel notes are kept.
ImGuiID text_triple_id(std::string_view a, std::string_view b, std::string_view c);
// The id of a module's stored rail state.
ImGuiID rail_persist_id(std::string_view module_key);

struct RailPanelNote {
  std::string text;
  std::optional<std::string> hover;
};
// Publishes a note (text not blank after trimming) or clears it. A blank hover is dropped.
void set_rail_panel_note(std::string_view module_key, std::string_view tab_id,
                         std::string_view panel_id, const std::optional<std::string>& text,
                         const std::optional<std::string>& hover);
const RailPanelNote* find_rail_panel_note(std::string_view module_key, std::string_view tab_id,
                                          std::string_view panel_id);

}  // namespace wd::panels
