#pragma once
// The tab strip over a page of fixed height (the preferences window's pages).
#include <imgui.h>

#include <cstddef>
#include <functional>
#include <span>

#include "panels/workspace/pane_frame.hpp"

namespace wd::shell {

// The strip (its selection kept in the context's temporary memory under the strip id), 4 px of
// space, then a page 392 px high in which `body` draws the selected tab (keeping within that
// height, in a scroll area of its own when it may be taller). Returns the
// selected index (clamped to the tabs; 0 without tabs).
std::size_t show_fixed_tab_page(ImGuiID strip_id, std::span<const panels::PaneTab> tabs,
                                const std::function<void(std::size_t)>& body);

}  // namespace wd::shell
