#pragma once
// A vertical stack of foldable panels: each has a 28-pixel header that folds it and an 8-pixel
// separator below; the open panels share the height left by the headers in proportion to the
// caller's weights, and dragging a separator moves height between two open panels.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "workspace/fold.hpp"

namespace wd {

struct FoldPanel {
  std::string key;    // salts the separator's and the badge hint's ids
  std::string title;
  std::optional<std::string> badge;       // shown after the title in the accent colour
  std::optional<std::string> badge_hint;  // the badge's tooltip
};

// Draws the stack into the remaining space of the current window; `body` draws each open panel
// (called with the panel's index) inside a child area. All lasting effects go into `state`.
void show_fold_panels(std::string_view salt_a, std::string_view salt_b,
                      std::span<const FoldPanel> panels, workspace::WdFoldState& state,
                      const std::function<void(std::size_t)>& body);

// One header row; returns whether it was clicked.
bool show_fold_header(std::string_view key, std::string_view title,
                      const std::optional<std::string>& badge,
                      const std::optional<std::string>& badge_hint, bool open);

}  // namespace wd
