#pragma once
// The interface text table: every text the interface shows, in ten languages, and the small
// formatters built on it.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "i18n/text_keys.hpp"

namespace wd {

// The interface language, stored by its code.
enum class AppLocale : std::uint8_t { ZhHans = 0, ZhHant, En, Ja, Ko, De, Fr, Es, Pt, Hi };
inline constexpr int kLocaleCount = 10;

// The text of a key in a language: static, never empty. Constant time, no allocation.
std::string_view lookup_text(AppLocale lang, TextKey key);

// The text with "{}" markers filled by the arguments in order; surplus arguments are ignored and
// markers left without an argument stay as they are.
std::string tr_fmt(AppLocale lang, TextKey key, std::initializer_list<std::string_view> args);
std::string tr_fmt(AppLocale lang, TextKey key, std::span<const std::string> args);

// The count in the key for one when it is 1, else in the key for any other count ("{}" marks it).
std::string tr_plural(AppLocale lang, std::uint64_t count, TextKey one, TextKey other);

// "<prefix>: <text>", the form of every module status line.
std::string tr_prefixed(AppLocale lang, std::string_view prefix, TextKey key);
std::string tr_prefixed_fmt(AppLocale lang, std::string_view prefix, TextKey key,
                            std::initializer_list<std::string_view> args);

// The stored code of a language ("zh-Hans", "en", ...).
std::string_view lang_code(AppLocale lang);
// The language's own name ("简体中文", "English", ...).
std::string_view lang_own_name(AppLocale lang);
// Reads a stored language code; accepts the 19 forms exactly and case-sensitively.
Result<AppLocale> parse_lang_code(std::string_view text);

// A short elapsed-time text ("1.5 s", "2 min 5 s", "1 h 3 min", "2分5秒").
std::string fmt_duration_short(AppLocale lang, std::uint64_t milliseconds);
// A size in B, KB, MB or GB with one decimal ("512 B", "1.2 KB").
std::string fmt_byte_size(std::uint64_t bytes);

// One named page of a paged document.
struct PageName {
  std::string name;
  std::uint64_t page_index = 0;
};
// The label of one page: its name when the document names every page, else "Page {n}".
std::string item_name_or_numbered(AppLocale lang, std::size_t page_count,
                                  std::span<const PageName> names, std::uint64_t page_index);

// Whether a text of the table fell back to English because its language had none (for checks).
bool text_is_fallback(AppLocale lang, TextKey key);
// Whether a key has one text for every language.
bool text_is_single(TextKey key);

}  // namespace wd
