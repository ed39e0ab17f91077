// The Colors tab until the fill panel lands: a line saying what the tab is for.
#include <imgui.h>

#include "i18n.hpp"
#include "panels/ink_slate/frame.hpp"
#include "panels/ink_slate/side_tabs.hpp"

namespace wd::panels::ink {

void show_colors_tab(InkSlatePanelState&, InkServices&, std::string&) {
  ImGui::TextDisabled("%s", std::string(lookup_text(current_lang(), TextKey::colors)).c_str());
}

}  // namespace wd::panels::ink
