#pragma once
// Selection keeping and duplicate names of named lists. Generic over the item type: the item is
// read through an accessor (its `id` or `name` member by default).
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wd::lists {

struct IdMember {
  template <class T>
  const std::string& operator()(const T& item) const { return item.id; }
};
struct NameMember {
  template <class T>
  const std::string& operator()(const T& item) const { return item.name; }
};

// Keeps `selected` naming an item: an empty list leaves no selection; a missing selection, or one
// that matches no id byte for byte, becomes the first item's id. True when `selected` changed.
template <class T, class IdOf = IdMember>
bool ensure_selected_id(std::span<const T> items, std::optional<std::string>& selected,
                        IdOf id_of = {}) {
  if (items.empty()) {
    bool had = selected.has_value();
    selected.reset();
    return had;
  }
  if (selected) {
    for (const T& item : items)
      if (id_of(item) == *selected) return false;
  }
  selected = std::string(id_of(items.front()));
  return true;
}
template <class T, class IdOf = IdMember>
bool ensure_selected_id(const std::vector<T>& items, std::optional<std::string>& selected,
                        IdOf id_of = {}) {
  return ensure_selected_id(std::span<const T>(items), selected, id_of);
}

// The name of a duplicate among the given names: the trimmed base and " copy", else " copy 2",
// " copy 3" ... up to 9999, else " copy " and the Unix seconds. Exact comparison.
std::string unique_name_among(std::string_view base, std::span<const std::string_view> names);

template <class T, class NameOf = NameMember>
std::string unique_item_name(std::string_view base, std::span<const T> items, NameOf name_of = {}) {
  std::vector<std::string_view> names;
  names.reserve(items.size());
  for (const T& item : items) names.emplace_back(name_of(item));
  return unique_name_among(base, names);
}
template <class T, class NameOf = NameMember>
std::string unique_item_name(std::string_view base, const std::vector<T>& items, NameOf name_of = {}) {
  return unique_item_name(base, std::span<const T>(items), name_of);
}

}  // namespace wd::lists
