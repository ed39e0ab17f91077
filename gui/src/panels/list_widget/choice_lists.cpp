/*
 * Turns small stored values (field numbers, tests, combinations, directions) into translated
 * option lists and passes them with the caller's value and change flag to the shared pop-up body.
 * Fixed choices go through one template that pairs values with text keys; the page field list is
 * built at run time from the numbers the caller offers, and column lists are forwarded as they
 * are. No state is kept between calls: texts are looked up again on each one, so a language change
 * needs no refresh here.
 */
#include "panels/list_widget/choice_lists.hpp"

#include <array>

#include "i18n.hpp"
#include "wd/list_popup.hpp"

namespace wd::lists {

using K = TextKey;

namespace {

// The position is the field number, so 3 gives the MIME text. Inserting or reordering entries
// changes what existing numbers mean. A missing entry would still compile and leave a zero key at
// the end.
constexpr std::array<TextKey, kPageLensFieldCount> kPageLensFields = {
    K::url, K::method, K::status, K::mime, K::host,     K::kind,     K::key,
    K::value_525, K::level, K::message, K::tag, K::text_241, K::selector, K::html};
constexpr std::array<TextKey, kClipFieldCount> kClipFields = {K::file_name, K::stem, K::extension, K::relative_path};

// Options over the byte values [0, count) with the texts of `keys`, in the current language.
template <class V, std::size_t N>
void keyed_list(float button_min_width, float min_width, const std::array<std::pair<V, TextKey>, N>& keys, V& value,
                bool& changed) {
  // These options live on the stack and are handed on as a span, valid until this function
  // returns.
  std::array<ListOption<V>, N> options;
  for (std::size_t i = 0; i < N; ++i) options[i] = {keys[i].first, tr(keys[i].second)};
  list_popup(button_min_width, min_width, std::span<const ListOption<V>>(options), value, changed);
}

}  // namespace

// A number of 14 or more gives an empty view instead of reading past the table.
std::string_view page_lens_field_label(std::uint8_t field) {
  return field < kPageLensFieldCount ? tr(kPageLensFields[field]) : std::string_view();
}

std::string_view clip_field_label(std::uint8_t field) {
  return field < kClipFieldCount ? tr(kClipFields[field]) : std::string_view();
}

// Rows follow the order of `offered`, not the numeric order: {7, 20, 0} lists Value, then URL, and
// drops 20 as out of range.
void filter_field_list(float button_min_width, float min_width, std::span<const std::uint8_t> offered,
                       std::uint8_t& field, bool& changed) {
  std::vector<ListOption<std::uint8_t>> options;
  options.reserve(offered.size());
  for (std::uint8_t f : offered)
    if (f < kPageLensFieldCount) options.push_back({f, tr(kPageLensFields[f])});
  list_popup(button_min_width, min_width, std::span<const ListOption<std::uint8_t>>(options), field, changed);
}

void filter_op_list(float button_min_width, float min_width, FilterOp& op, bool& changed) {
  static constexpr std::array<std::pair<FilterOp, TextKey>, 6> kOps = {{
      {FilterOp::Contains, K::contains},
      {FilterOp::NotContains, K::does_not_contain},
      {FilterOp::StartsWith, K::starts_with},
      {FilterOp::EndsWith, K::ends_with},
      {FilterOp::IsEmpty, K::is_empty},
      {FilterOp::IsNotEmpty, K::is_not_empty},
  }};
  keyed_list(button_min_width, min_width, kOps, op, changed);
}

// The numbers repeat the positions in `kClipFields`; change both together, or a row's label and
// its option will disagree.
void clip_field_list(float button_min_width, float min_width, std::uint8_t& field, bool& changed) {
  static constexpr std::array<std::pair<std::uint8_t, TextKey>, kClipFieldCount> kFields = {{
      {0, K::file_name}, {1, K::stem}, {2, K::extension}, {3, K::relative_path}}};
  keyed_list(button_min_width, min_width, kFields, field, changed);
}

void filter_combine_list(float button_min_width, float min_width, FilterCombine& combine, bool& changed) {
  static constexpr std::array<std::pair<FilterCombine, TextKey>, 2> kCombines = {{
      {FilterCombine::And, K::and_text_1011}, {FilterCombine::Or, K::or_text}}};
  keyed_list(button_min_width, min_width, kCombines, combine, changed);
}

void table_combine_list(float button_min_width, float min_width, FilterCombine& combine, bool& changed) {
  filter_combine_list(button_min_width, min_width, combine, changed);
}

// Numbered differently from the `FilterOp` list, which begins with Contains: here 0 is the empty
// test and 2 is Contains, so the two tables are not interchangeable.
void table_op_list(float button_min_width, float min_width, std::uint8_t& op, bool& changed) {
  static constexpr std::array<std::pair<std::uint8_t, TextKey>, 6> kOps = {{
      {0, K::is_empty}, {1, K::is_not_empty}, {2, K::contains}, {3, K::does_not_contain}, {4, K::starts_with},
      {5, K::ends_with}}};
  keyed_list(button_min_width, min_width, kOps, op, changed);
}

void sort_direction_list(float button_min_width, float min_width, std::uint8_t& direction, bool& changed) {
  static constexpr std::array<std::pair<std::uint8_t, TextKey>, 2> kDirections = {{
      {0, K::ascending}, {1, K::descending}}};
  keyed_list(button_min_width, min_width, kDirections, direction, changed);
}

void filter_column_popup(float button_min_width, float min_width, const std::vector<std::string>& columns,
                         std::string& column, bool& changed) {
  column_list_popup(button_min_width, min_width, columns, column, changed);
}

void sort_column_popup(float button_min_width, float min_width, const std::vector<std::string>& columns,
                       std::string& column, bool& changed) {
  column_list_popup(button_min_width, min_width, columns, column, changed);
}

}  // namespace wd::lists
