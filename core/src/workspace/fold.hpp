#pragma once
// Fold panel stacks: the caller-owned state (fold flags and height weights), the share of the
// free height among the open panels, and the weight rewrite of a separator drag. Also the stored
// record of the workspace left rail, which keeps one stack state per rail tab.
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace wd::workspace {

inline constexpr float kFoldHeaderHeight = 28.0f;
inline constexpr float kFoldSeparatorHeight = 8.0f;
inline constexpr float kFoldPanelOverhead = kFoldHeaderHeight + kFoldSeparatorHeight;  // 36
inline constexpr float kFoldMinBody = 48.0f;
inline constexpr float kFoldMinWeight = 0.05f;

struct WdFoldState {
  std::vector<bool> collapsed;
  std::vector<float> weights;
  friend bool operator==(const WdFoldState&, const WdFoldState&) = default;
};

// A state for n panels: all open, every weight 1/n (no weights for n = 0).
WdFoldState fresh_fold_state(std::size_t n);
// Replaces both lists as above when either length differs from n.
void ensure_len(WdFoldState& state, std::size_t n);
// Indices i in [from, to) whose panel is open, ascending. `to` must not exceed the flag count.
std::vector<std::size_t> open_panel_indices(const WdFoldState& state, std::size_t from,
                                            std::size_t to);

// The body height of each panel for an available height H (folded panels get 0). `state` must
// already fit its panel count.
std::vector<float> fold_body_heights(const WdFoldState& state, float available_height);
// The same where some panels need less: `wanted[i]` is the height panel i's content takes (NaN
// or infinity for a panel that fills whatever it gets). A panel whose share is more than it
// wants gets only what it wants, and what it leaves goes to the panels that want more, in
// proportion to their heights; a panel that wants more than its share keeps its share (and
// scrolls). `wanted` shorter than the panel count leaves the rest filling.
std::vector<float> fold_body_heights(const WdFoldState& state, float available_height, std::span<const float> wanted);

// A separator drag between open panel i and the next open panel j by dy: the pair's weights are
// rewritten so that body i becomes clamp(h_i + dy, 48, J - 48) of J = h_i + h_j, keeping the
// pair's weight sum (at least 0.1). When the pair is under 96 high the bounds meet at J / 2.
void drag_fold_separator(WdFoldState& state, std::size_t i, std::size_t j,
                         std::span<const float> heights, float dy);

// The stored state of a module's left rail: its active tab and one stack state per tab id.
struct RailPersist {
  std::string active_tab_id;
  std::map<std::string, WdFoldState> tabs;
  friend bool operator==(const RailPersist&, const RailPersist&) = default;
};
// Written in the toolkit's stored-value notation (RON).
std::string rail_persist_to_ron(const RailPersist& persist);
Result<RailPersist> rail_persist_from_ron(std::string_view text);

}  // namespace wd::workspace
