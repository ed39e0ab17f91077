#pragma once
// The package side of in-place translation: the translatable texts of Word, Excel and PowerPoint
// packages found by a small tag scanner on the raw part text, and the package rebuilt with
// translations put into exactly those places (every other byte of a part stays as it was).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace wd::agent_desk {

enum class OfficeKind { Docx, Xlsx, Pptx };
// Source fragment text (exact, whole) to its final text.
using TranslationMap = std::map<std::string, std::string, std::less<>>;

std::optional<OfficeKind> office_kind_from_ext(std::string_view ext);
Result<std::vector<std::string>> collect_office_fragments(const std::string& package, OfficeKind kind);
Result<std::string> apply_office_translations(const std::string& package, OfficeKind kind, const TranslationMap& map);
// Writes `<name>.agentdesk-tr.tmp` beside the target, then renames it over the target.
Status write_file_via_temp(const std::filesystem::path& target, std::string_view bytes);

// ---- the scanner (positions are byte offsets into the part text) ----
struct TextGroup {
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
};
struct NameAttribute {
  std::string value;
  std::size_t start = 0;
  std::size_t end = 0;
};
bool is_skipped_part(std::string_view name);
std::optional<std::size_t> find_tag_start(std::string_view text, std::size_t from, std::string_view tag);
std::optional<std::pair<std::size_t, std::size_t>> find_element(std::string_view text, std::size_t from,
                                                                std::string_view tag);
// The elements that are links: `element`, and when `holding` is given only those that hold it
// (a slide's link is a run whose properties hold a click target).
struct LinkElements {
  std::string_view element;
  std::string_view holding = {};
};
// The texts of each `outer` element, joined from its `inner` elements; with `links`, the texts
// inside each link and the stretches between them are groups of their own.
std::vector<TextGroup> collect_text_groups(std::string_view text, std::string_view outer, std::string_view inner,
                                           LinkElements links = {});
std::string apply_group_translations(std::string_view text, std::string_view outer, std::string_view inner,
                                     const TranslationMap& map, LinkElements links = {});
std::vector<NameAttribute> collect_name_attributes(std::string_view text, std::string_view tag);
std::string apply_name_attribute_translations(std::string_view text, std::string_view tag, const TranslationMap& map);
std::string xml_unescape_text(std::string_view text);
std::string xml_escape_text(std::string_view text);

}  // namespace wd::agent_desk
