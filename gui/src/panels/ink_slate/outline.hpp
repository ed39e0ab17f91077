#pragma once
// The shape outline of InkSlate's Outline tab: one row per shape of the current artboard, the
// front-most first, with a drag grip, a thumbnail, the name over the kind and area, and eye and
// lock buttons. Rows report what the user did as requests; the tab applies them afterwards. Only
// the rows in view are laid out and painted.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ink_slate/outline.hpp"
#include "panels/ink_slate/commands.hpp"

namespace wd::panels::ink {

struct InkSlatePanelState;

inline constexpr float kOutlineRowHeight = 50;

// The rows of `artboard` (drawn at the layout cursor) and their requests.
void show_outline_tree(const ink_slate::ArtboardItem& artboard, const std::unordered_set<std::string_view>& matched,
                       InkSlatePanelState& state, InkServices& services, ink_slate::OutlineRequests& requests);

}  // namespace wd::panels::ink
