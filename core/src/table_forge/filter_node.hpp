#pragma once
// The condition tree of the table filter editor: conditions and And/Or groups.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace wd::table_forge {

enum class FilterCombine : std::uint8_t { And = 0, Or = 1 };

struct ForgeFilterNode;

struct ForgeFilterCondition {
  std::string field;
  std::string value;
  std::uint64_t id = 0;
  std::uint8_t op = 0;
};

struct ForgeFilterGroup {
  std::vector<ForgeFilterNode> children;
  std::uint64_t id = 0;
  FilterCombine combine = FilterCombine::And;
};

struct ForgeFilterNode {
  std::variant<ForgeFilterCondition, ForgeFilterGroup> node;

  std::uint64_t id() const;
  bool is_group() const { return std::holds_alternative<ForgeFilterGroup>(node); }
  ForgeFilterGroup* group() { return std::get_if<ForgeFilterGroup>(&node); }
};

// Puts `node` right after the node carrying `after`, depth first with each list's own nodes
// compared before the children of its groups. False (tree unchanged, node dropped) when no node
// carries the id.
bool insert_filter_node_after(std::vector<ForgeFilterNode>& nodes, std::uint64_t after, ForgeFilterNode&& node);

}  // namespace wd::table_forge
