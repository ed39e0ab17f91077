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
// A panel whose content tells its own height (a list of the shared list widget does, by
// report_natural_height) and needs less than its share is given that height from the next
// frame on, and the panels that need more share what it leaves; other panels fill their share.
void show_fold_panels(std::string_view salt_a, std::string_view salt_b,
                      std::span<const FoldPanel> panels, workspace::WdFoldState& state,
                      const std::function<void(std::size_t)>& body);

// Whether the current window is the body of an open panel of such a stack, or an area drawn
// in one that tells its height in turn (a FittingArea).
bool in_fold_panel_body();
// Tells the body being drawn that an area just drawn in the current window, `given` pixels
// tall, needs `natural` pixels for all it holds (a list: its rows): the panel counts its
// content as that much taller or shorter.
void report_natural_height(float natural, float given);
// Called in the body of a fold panel whose content is as tall as it is drawn (a row of buttons,
// a card): the panel is given no more than that when others need the room.
void fold_body_has_own_height();
// While it lives, the current window counts as a body that areas tell their heights to, when
// `fits`: an area in a fold panel's body that works out its own natural height.
class FittingArea {
 public:
  explicit FittingArea(bool fits);
  ~FittingArea();
  FittingArea(const FittingArea&) = delete;
  FittingArea& operator=(const FittingArea&) = delete;
  // What the areas in it told: how much more (or, below zero, less) they need than they took,
  // and whether any told at all.
  float difference() const { return difference_; }
  bool told() const { return told_; }

 private:
  bool fits_;
  unsigned outer_window_ = 0;
  void* outer_ = nullptr;
  float difference_ = 0;
  bool told_ = false;
  friend void report_natural_height(float, float);
};

// One header row; returns whether it was clicked.
bool show_fold_header(std::string_view key, std::string_view title,
                      const std::optional<std::string>& badge,
                      const std::optional<std::string>& badge_hint, bool open);

}  // namespace wd
