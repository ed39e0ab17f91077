/*
 * Draws the application's frame: the constructor keeps the toolkit context and installs fonts into
 * it, then each update passes on the language and lays one empty window over the viewport's work
 * area.
 */
#include "app.hpp"

#include <imgui.h>

#include "fonts.hpp"
#include "i18n.hpp"
#include "palette.hpp"

namespace wd {

std::string window_title() {
  return std::string(kProductName) + " " + kVersion;
}

WorkdeckApp::WorkdeckApp(const CreationContext& cc) : gui_(cc.gui) {
  fonts::install_fonts(gui_);
  status = std::string(kProductName) + " ready \u2014 layout placeholders only";
}

void WorkdeckApp::update() {
  // Passed on every frame, so a change to the public locale field takes effect at the next update.
  set_current_lang(gui_, locale);
  // The central area: one borderless panel over the whole window.
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->WorkPos);
  ImGui::SetNextWindowSize(viewport->WorkSize);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, palette::kPanelFill);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  // Without NoBringToFrontOnFocus, a click on this full-size panel would raise it over other
  // windows.
  constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                           ImGuiWindowFlags_NoSavedSettings |
                                           ImGuiWindowFlags_NoBringToFrontOnFocus;
  ImGui::Begin("workdeck_central", nullptr, kPanelFlags);
  ImGui::End();
  // Two pops match the rounding and border pushes; colours have their own stack.
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
}

std::unique_ptr<App> create_app(const CreationContext& cc) {
  return std::make_unique<WorkdeckApp>(cc);
}

}  // namespace wd
