/*
 * Picks a free name for a duplicated list item and resets a list's state when it is bound to
 * another key.
 */
#include "lists/identity.hpp"

#include <algorithm>

#include "lists/filter.hpp"
#include "lists/ids.hpp"
#include "lists/list_state.hpp"

namespace wd::lists {

std::string unique_name_among(std::string_view base, std::span<const std::string_view> names) {
  const std::string trimmed(trim_unicode(base));
  auto taken = [&](const std::string& candidate) {
    return std::find(names.begin(), names.end(), std::string_view(candidate)) != names.end();
  };
  std::string candidate = trimmed + " copy";
  if (!taken(candidate)) return candidate;
  // Numbering starts at 2 because the plain " copy" counts as the first: with "A copy" taken, "A"
  // gives "A copy 2".
  for (int n = 2; n <= 9999; ++n) {
    candidate = trimmed + " copy " + std::to_string(n);
    if (!taken(candidate)) return candidate;
  }
  return trimmed + " copy " + std::to_string(unix_now_secs());
}

void bind_named_list_state(NamedListState& state, const std::optional<std::string>& key) {
  if (state.bound_key == key) return;
  state = NamedListState{};
  // The fresh state has no key, so it is set after the reset.
  state.bound_key = key;
}

}  // namespace wd::lists
