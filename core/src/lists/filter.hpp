#pragma once
// The list filter: trimmed, fully lower-cased needle, case-insensitive substring match of names.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wd::lists {

// Whether a scalar is Unicode white space (the White_Space property).
bool is_unicode_space(char32_t c);
// Text without Unicode white space at either end.
std::string_view trim_unicode(std::string_view s);
// Full Unicode lower-casing of UTF-8 text (İ gives i and a combining dot; a capital sigma at the
// end of a word gives the final sigma).
std::string to_lower_full(std::string_view s);

// The needle of a filter text: trimmed, then lower-cased.
std::string filter_needle(std::string_view filter);

// The items a filter lets through, in list order. Without a filter every item passes and no
// index list is made, so a long unfiltered list costs nothing here.
class VisibleRows {
 public:
  static VisibleRows all(std::size_t count) { return VisibleRows(count, {}, true); }
  static VisibleRows some(std::vector<std::size_t> indices) {
    std::size_t n = indices.size();
    return VisibleRows(n, std::move(indices), false);
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The item index of the p-th shown row.
  std::size_t operator[](std::size_t p) const { return all_ ? p : indices_[p]; }
  // The row position of an item index, if it is shown.
  std::optional<std::size_t> position_of(std::size_t index) const;
  std::vector<std::size_t> indices() const;

 private:
  VisibleRows(std::size_t size, std::vector<std::size_t> indices, bool all)
      : size_(size), indices_(std::move(indices)), all_(all) {}
  std::size_t size_;
  std::vector<std::size_t> indices_;
  bool all_;
};

// The items whose names contain the needle once lower-cased (names are not trimmed); every item
// when the needle is empty. `name_at(i)` gives the name of item i.
template <class NameAt>
VisibleRows visible_rows(std::size_t count, std::string_view needle, NameAt name_at) {
  if (needle.empty()) return VisibleRows::all(count);
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < count; ++i) {
    if (to_lower_full(name_at(i)).find(needle) != std::string::npos) out.push_back(i);
  }
  return VisibleRows::some(std::move(out));
}

}  // namespace wd::lists
