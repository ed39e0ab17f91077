#pragma once
// The choice lists of filter and sort rows: what the pop-up under a field, test, combination,
// direction or column button shows. Each body draws its options in value order through the
// shared list body (wd/list_popup.hpp), writes the clicked option into the row's value and sets
// `changed`; the creating row opens, places and closes the pop-up.
//
//   if (ImGui::BeginPopup("reel_fop")) {
//     lists::filter_op_list(button_w, min_w, condition.op, changed);
//     ImGui::EndPopup();
//   }
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lists/filter_tree.hpp"

namespace wd::lists {

// The PageLens filter fields, 0 to 13: URL, Method, Status, MIME, Host, Kind, Key, Value, Level,
// Message, Tag, Text, Selector, HTML (stored as "url" … "html").
inline constexpr std::uint8_t kPageLensFieldCount = 14;
std::string_view page_lens_field_label(std::uint8_t field);
// The FrameReel library fields, 0 to 3: File name, Stem, Extension, Relative path.
inline constexpr std::uint8_t kClipFieldCount = 4;
std::string_view clip_field_label(std::uint8_t field);

// PageLens condition rows: the fields the editor offers, in its order.
void filter_field_list(float button_min_width, float min_width, std::span<const std::uint8_t> offered,
                       std::uint8_t& field, bool& changed);
// PageLens and FrameReel condition rows: the six tests in stored order (Contains … Is not empty).
void filter_op_list(float button_min_width, float min_width, FilterOp& op, bool& changed);
// FrameReel condition rows: the four library fields.
void clip_field_list(float button_min_width, float min_width, std::uint8_t& field, bool& changed);
// PageLens and FrameReel group rows, and the groups of the worksheet filter window: And, Or.
void filter_combine_list(float button_min_width, float min_width, FilterCombine& combine, bool& changed);
void table_combine_list(float button_min_width, float min_width, FilterCombine& combine, bool& changed);
// Worksheet filter window condition rows: the emptiness tests first (0 Is empty … 5 Ends with).
void table_op_list(float button_min_width, float min_width, std::uint8_t& op, bool& changed);
// Worksheet sort fields: 0 Ascending, 1 Descending.
void sort_direction_list(float button_min_width, float min_width, std::uint8_t& direction, bool& changed);
// Worksheet filter and sort column buttons: the table's columns in a scroll area at most 240 high.
void filter_column_popup(float button_min_width, float min_width, const std::vector<std::string>& columns,
                         std::string& column, bool& changed);
void sort_column_popup(float button_min_width, float min_width, const std::vector<std::string>& columns,
                       std::string& column, bool& changed);

}  // namespace wd::lists
