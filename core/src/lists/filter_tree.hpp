#pragma once
// The filter tree that the PageLens, FrameReel and ApiBench lists share: And/Or groups of
// conditions on a field, nested to any depth, each node with its own id.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace wd::lists {

enum class FilterCombine : std::uint8_t { And = 0, Or = 1 };
enum class FilterOp : std::uint8_t { Contains, NotContains, StartsWith, EndsWith, IsEmpty, IsNotEmpty };

struct FilterCondition {
  std::uint64_t id = 0;
  std::string field;
  FilterOp op = FilterOp::Contains;
  std::string value;
  bool operator==(const FilterCondition&) const = default;
};

struct FilterNode;

struct FilterGroup {
  std::uint64_t id = 0;
  FilterCombine combine = FilterCombine::And;
  std::vector<FilterNode> children;  // in order
  bool operator==(const FilterGroup&) const;
};

// A child of a group: a condition or a nested group.
struct FilterNode {
  std::variant<FilterCondition, FilterGroup> node;
  bool operator==(const FilterNode&) const = default;
};

inline bool FilterGroup::operator==(const FilterGroup& o) const {
  return id == o.id && combine == o.combine && children == o.children;
}

// Conditions that filter, wherever they sit in the tree: is-empty and is-not-empty always, the
// others when their value is not blank.
std::uint64_t count_active_conditions(const FilterGroup& group);
// The largest node id of the tree, the root's included.
std::uint64_t max_filter_node_id(const FilterGroup& group);

}  // namespace wd::lists
