/*
 * Evaluates a filter tree against the rows of the capture views and edits that tree in place by
 * node id. Each row type's match function hands group_matches a callback that turns a field name
 * into the row's text, so the And/Or logic exists once and a field the row does not have reads as
 * empty text. The element walks use the same match, one to list matches under their ancestors, one
 * to answer yes or no for a subtree. The edits search a group's own children before going into its
 * subgroups, and return whether the tree changed.
 */
#include "page_lens/lens_filters.hpp"

#include <functional>
#include <limits>

#include "lists/filter.hpp"
#include "page_lens/url_parts.hpp"

namespace wd::page_lens {

FilterGroup default_filter_group() {
  FilterGroup g;
  g.id = 1;
  return g;
}

// The match functions below know more names than are offered here: storage rows also answer "url",
// console rows "host" and elements "html", so a condition naming one of those still works.
std::vector<std::string_view> offered_filter_fields(std::string_view view) {
  if (view == "storage") return {"kind", "host", "key", "value"};
  if (view == "console") return {"level", "message", "url"};
  if (view == "elements") return {"tag", "text", "url", "sel"};
  if (view == "dynamic") return {"tag", "text", "url", "html", "sel"};
  return {"url", "method", "status", "mime", "host"};
}

// Both sides are lower-cased, so the text tests ignore case. The value is not trimmed: " js" with
// its space is not found in "app.js".
bool condition_holds(FilterOp op, std::string_view row_text, std::string_view value) {
  std::string text = lists::to_lower_full(row_text);
  std::string v = lists::to_lower_full(value);
  switch (op) {
    case FilterOp::Contains:
      return text.find(v) != std::string::npos;
    case FilterOp::NotContains:
      return text.find(v) == std::string::npos;
    case FilterOp::StartsWith:
      return text.size() >= v.size() && text.compare(0, v.size(), v) == 0;
    case FilterOp::EndsWith:
      // The size test must come first: for a value longer than the text the subtraction would wrap
      // round and compare would throw on that position.
      return text.size() >= v.size() && text.compare(text.size() - v.size(), v.size(), v) == 0;
    case FilterOp::IsEmpty:
      return lists::trim_unicode(text).empty();
    case FilterOp::IsNotEmpty:
      return !lists::trim_unicode(text).empty();
  }
  return false;
}

namespace {

using FieldText = std::function<std::string(std::string_view field)>;

// A text test with a blank value takes no part in the result, so a condition still being filled in
// hides no rows. The two emptiness tests need no value and always count.
bool active(const FilterCondition& c) {
  return c.op == FilterOp::IsEmpty || c.op == FilterOp::IsNotEmpty || !lists::trim_unicode(c.value).empty();
}

bool group_matches(const FilterGroup& g, const FieldText& text) {
  bool any_active = false;
  for (const auto& child : g.children) {
    bool result;
    if (const auto* c = std::get_if<FilterCondition>(&child.node)) {
      if (!active(*c)) continue;
      result = condition_holds(c->op, text(c->field), c->value);
    } else {
      const auto& sub = std::get<FilterGroup>(child.node);
      // Evaluated, a subgroup with nothing active would return true and let an Or parent accept
      // every row, so it is skipped like an inactive condition.
      if (lists::count_active_conditions(sub) == 0) continue;
      result = group_matches(sub, text);
    }
    any_active = true;
    if (g.combine == FilterCombine::And && !result) return false;
    if (g.combine == FilterCombine::Or && result) return true;
  }
  if (!any_active) return true;
  // No child decided the group early: under And every active child held, under Or none did.
  return g.combine == FilterCombine::And;
}

}  // namespace

bool traffic_row_matches(const FilterGroup& g, const TrafficRow& row) {
  return group_matches(g, [&](std::string_view f) -> std::string {
    if (f == "url") return row.url;
    if (f == "host") return host_of(row.url);
    if (f == "method") return row.method;
    if (f == "status") return std::to_string(row.status);
    if (f == "mime") return row.mime;
    return {};
  });
}

bool storage_row_matches(const FilterGroup& g, const StorageItem& item) {
  return group_matches(g, [&](std::string_view f) -> std::string {
    if (f == "url") return item.origin;
    if (f == "host") return host_of(item.origin);
    // These texts are what a condition is compared with: Contains "storage" holds for both storage
    // kinds and not for "Cookie".
    if (f == "kind")
      return item.kind == StorageKind::Cookie ? "Cookie" : item.kind == StorageKind::Local ? "localStorage" : "sessionStorage";
    if (f == "key") return item.key;
    if (f == "value") return item.value;
    return {};
  });
}

bool console_row_matches(const FilterGroup& g, const ConsoleLine& line) {
  return group_matches(g, [&](std::string_view f) -> std::string {
    if (f == "url") return line.href;
    if (f == "host") return host_of(line.href);
    if (f == "level") return line.level;
    if (f == "message") return line.msg;
    return {};
  });
}

bool dynamic_row_matches(const FilterGroup& g, const DynamicNode& node) {
  return group_matches(g, [&](std::string_view f) -> std::string {
    if (f == "url") return node.href;
    if (f == "host") return host_of(node.href);
    if (f == "tag") return node.tag;
    if (f == "text") return node.text;
    if (f == "sel") return node.sel;
    if (f == "html") return node.html;
    return {};
  });
}

// The url is the page's, the same for every node, so a url condition holds for the whole tree or
// for none of it.
bool element_matches(const FilterGroup& g, const DomNode& node, std::string_view page_url) {
  return group_matches(g, [&](std::string_view f) -> std::string {
    if (f == "url") return std::string(page_url);
    if (f == "tag") return node.tag;
    if (f == "text") return node.text;
    if (f == "sel") return node.sel;
    if (f == "html") return opening_tag_text(node.tag, node.attrs);
    return {};
  });
}

// The node's row goes in before its children's, which gives parents first, and is taken back if
// neither it nor a listed descendant matches. The rows point into the tree, so they are valid only
// while the tree stays alive and unchanged.
bool collect_element_rows(const DomNode& node, std::uint8_t depth, const FilterGroup& g, std::string_view page_url,
                          std::vector<std::pair<const DomNode*, std::uint8_t>>& rows) {
  std::size_t mark = rows.size();
  rows.emplace_back(&node, depth);
  bool kept;
  // Depth 24 is the last level listed; its children are not visited, so a match below it keeps no
  // ancestor.
  if (depth >= 24) {
    kept = element_matches(g, node, page_url);
  } else {
    bool any_child = false;
    // Every child is visited even after one has matched, because each call also adds its own rows.
    for (const auto& k : node.kids)
      if (collect_element_rows(k, static_cast<std::uint8_t>(depth + 1), g, page_url, rows)) any_child = true;
    kept = any_child || element_matches(g, node, page_url);
  }
  if (!kept) rows.resize(mark);
  return kept;
}

bool element_subtree_matches(const FilterGroup& g, std::string_view page_url, const DomNode& node) {
  // No depth limit: walked with an explicit stack.
  std::vector<const DomNode*> stack{&node};
  while (!stack.empty()) {
    const DomNode* cur = stack.back();
    stack.pop_back();
    if (element_matches(g, *cur, page_url)) return true;
    // Pushed last to first, so that the first child is popped next and nodes are tested in
    // document order.
    for (auto it = cur->kids.rbegin(); it != cur->kids.rend(); ++it) stack.push_back(&*it);
  }
  return false;
}

namespace {
std::uint64_t node_id(const FilterNode& n) {
  if (const auto* c = std::get_if<FilterCondition>(&n.node)) return c->id;
  return std::get<FilterGroup>(n.node).id;
}
}  // namespace

// The root's own id is not compared, so nothing can be placed beside the root. The function
// returns right after inserting, since the insert may move the children.
bool insert_after_id(FilterGroup& root, std::uint64_t id, const FilterNode& node) {
  for (std::size_t i = 0; i < root.children.size(); ++i) {
    if (node_id(root.children[i]) == id) {
      root.children.insert(root.children.begin() + static_cast<std::ptrdiff_t>(i + 1), node);
      return true;
    }
  }
  for (auto& child : root.children)
    if (auto* g = std::get_if<FilterGroup>(&child.node))
      if (insert_after_id(*g, id, node)) return true;
  return false;
}

// Removing a group removes everything under it. A parent left without children stays in the tree.
bool remove_by_id(FilterGroup& root, std::uint64_t id) {
  for (std::size_t i = 0; i < root.children.size(); ++i) {
    if (node_id(root.children[i]) == id) {
      root.children.erase(root.children.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  }
  for (auto& child : root.children)
    if (auto* g = std::get_if<FilterGroup>(&child.node))
      if (remove_by_id(*g, id)) return true;
  return false;
}

// Replaces the condition with that id by an And group holding it and then cond, in the same
// position. With counter 5 the group gets id 5 and counter becomes 6; both conditions keep their
// ids. An id that names a group changes nothing.
bool nest_condition(FilterGroup& root, std::uint64_t id, const FilterCondition& cond, std::uint64_t& counter) {
  for (auto& child : root.children) {
    if (node_id(child) != id) continue;
    if (std::holds_alternative<FilterGroup>(child.node)) return false;
    // Id 1 is the default root's, so group ids start at 2: a counter of 0 gives id 2 and leaves 3.
    std::uint64_t gid = std::max<std::uint64_t>(counter, 2);
    counter = gid == std::numeric_limits<std::uint64_t>::max() ? gid : gid + 1;
    FilterGroup g;
    g.id = gid;
    g.combine = FilterCombine::And;
    g.children.push_back(FilterNode{std::get<FilterCondition>(child.node)});
    g.children.push_back(FilterNode{cond});
    child.node = std::move(g);
    return true;
  }
  for (auto& child : root.children)
    if (auto* g = std::get_if<FilterGroup>(&child.node))
      if (nest_condition(*g, id, cond, counter)) return true;
  return false;
}

}  // namespace wd::page_lens
