#include "shell/title_bar_drag.hpp"

#include <imgui.h>
#include <imgui_internal.h>

namespace wd::shell {

void title_bar_drag_guard() {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Not laid out: the guard must not grow an auto-sized window.
  ImRect area = window->InnerRect;
  ImGuiID id = window->GetID("__workdeck_title_bar_drag_only");
  // No place for the keyboard, whatever the caller pushed for the controls after it: neither a
  // target of the arrows nor a stop of Tab.
  if (!ImGui::ItemAdd(area, id, nullptr, ImGuiItemFlags_NoNav | ImGuiItemFlags_NoTabStop)) return;
  bool hovered = false, held = false;
  // Overlap: widgets drawn later over the guard take hover and clicks first.
  ImGui::ButtonBehavior(area, id, &hovered, &held, ImGuiButtonFlags_AllowItemOverlap);
  ImGui::SetItemAllowOverlap();
}

}  // namespace wd::shell
