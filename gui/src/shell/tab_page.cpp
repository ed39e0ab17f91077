#include "shell/tab_page.hpp"

#include <algorithm>

#include "id_memory.hpp"
#include "wd/paint.hpp"

namespace wd::shell {

std::size_t show_fixed_tab_page(ImGuiID strip_id, std::span<const panels::PaneTab> tabs,
                                const std::function<void(std::size_t)>& body) {
  auto& memory = mem::memory();
  std::size_t selection = memory.get_or<std::size_t>(strip_id, 0);
  selection = tabs.empty() ? 0 : std::min(selection, tabs.size() - 1);
  panels::show_tab_strip(strip_id, tabs, selection, panels::TrailingArea{});
  memory.insert<std::size_t>(strip_id, selection);
  paint::space(4.0f);
  // The page: the body lays out at most 392 px (it brings its own scroll area), and the page
  // takes exactly that height.
  ImVec2 top = ImGui::GetCursorScreenPos();
  ImGui::BeginGroup();
  body(selection);
  ImGui::EndGroup();
  ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + 392.0f));
  ImGui::Dummy(ImVec2(0.0f, 0.0f));
  return selection;
}

}  // namespace wd::shell
