#include "panels/api_bench/window_frame.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

namespace wd::api_bench_ui {

void begin_window(std::string_view title, std::string_view window_id, float left, float up, float width,
                  bool resizable) {
  const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
  ImGui::SetNextWindowPos(ImVec2(centre.x - left, centre.y - up), ImGuiCond_Appearing);
  if (width > 0) ImGui::SetNextWindowSize(ImVec2(width, 0), ImGuiCond_Appearing);
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse;
  if (!resizable) flags |= ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoResize;
  const std::string label = std::string(title) + "###" + std::string(window_id);
  ImGui::Begin(label.c_str(), nullptr, flags);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // A window comes to the front as it opens, and later when it is clicked: brought there every
  // frame, the one drawn last would cover one opened after it.
  if (ImGui::IsWindowAppearing()) {
    ImGui::BringWindowToDisplayFront(window);
    ImGui::FocusWindow(window);
  }
  // A press on empty content must not move the window: an item over the content takes it (no
  // place for the keyboard: Tab and the opening focus pass it by).
  const ImVec2 cursor = window->DC.CursorPos;
  ImRect content(window->InnerRect.Min, window->InnerRect.Max);
  content.Max = ImMax(content.Max, ImVec2(content.Min.x + 1, content.Min.y + 1));
  const ImGuiID drag_only = window->GetID("__workdeck_title_bar_drag_only");
  if (ImGui::ItemAdd(content, drag_only, nullptr, ImGuiItemFlags_NoNav)) {
    bool hovered = false, held = false;
    ImGui::ButtonBehavior(content, drag_only, &hovered, &held, ImGuiButtonFlags_AllowItemOverlap);
    ImGui::SetItemAllowOverlap();
  }
  ImGui::SetCursorScreenPos(cursor);
}

void end_window() { ImGui::End(); }

float right_aligned_start(float width, float total_buttons_width) {
  return ImGui::GetCursorScreenPos().x + std::max(width - total_buttons_width, 0.0f);
}

}  // namespace wd::api_bench_ui
