#pragma once
// PageLens's five capture views narrowed by the shared filter tree: which texts a condition tests
// in each view, the evaluation, the element-tree walk, the editor's tree edits and the stored form.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lists/filter_tree.hpp"
#include "page_lens/records.hpp"

namespace wd::page_lens {

using lists::FilterCombine;
using lists::FilterCondition;
using lists::FilterGroup;
using lists::FilterNode;
using lists::FilterOp;

// The stored field names a condition may name.
inline constexpr std::string_view kFilterFields[] = {"url", "method", "status", "mime", "host", "kind", "key",
                                                     "value", "level", "message", "tag", "text", "sel", "html"};

// The default tree: id 1, And, no children.
FilterGroup default_filter_group();

// The fields the editor offers for a view key ("traffic", "storage", "console", "elements",
// "dynamic"; any other key is traffic).
std::vector<std::string_view> offered_filter_fields(std::string_view view);

bool condition_holds(FilterOp op, std::string_view row_text, std::string_view value);

bool traffic_row_matches(const FilterGroup& g, const TrafficRow& row);
bool storage_row_matches(const FilterGroup& g, const StorageItem& item);
bool console_row_matches(const FilterGroup& g, const ConsoleLine& line);
bool dynamic_row_matches(const FilterGroup& g, const DynamicNode& node);
bool element_matches(const FilterGroup& g, const DomNode& node, std::string_view page_url);

// Lists the visible rows of an element tree (each match with its ancestors, depth below 25).
bool collect_element_rows(const DomNode& node, std::uint8_t depth, const FilterGroup& g, std::string_view page_url,
                          std::vector<std::pair<const DomNode*, std::uint8_t>>& rows);
bool element_subtree_matches(const FilterGroup& g, std::string_view page_url, const DomNode& node);

bool insert_after_id(FilterGroup& root, std::uint64_t id, const FilterNode& node);
bool remove_by_id(FilterGroup& root, std::uint64_t id);
bool nest_condition(FilterGroup& root, std::uint64_t id, const FilterCondition& cond, std::uint64_t& counter);

}  // namespace wd::page_lens
