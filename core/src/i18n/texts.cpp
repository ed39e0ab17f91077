/*
 * Looks up interface texts in the generated table and builds status lines, durations, sizes and
 * page labels. Texts from the table all come through lookup_text, and both tr_fmt overloads fill
 * their markers with one shared helper. The language value is used directly as an index into the
 * text table, the code and name lists and the duration units, so the enum order and all these
 * arrays must agree. Nothing here keeps state between calls.
 */
#include "i18n/texts.hpp"

#include <cmath>
#include <cstdio>

#include "i18n/text_table_data.hpp"

namespace wd {

using i18n_detail::kTextEntries;

// Both arguments must be real enum values, since they index the table directly. The stored length
// saves scanning the text for its end.
std::string_view lookup_text(AppLocale lang, TextKey key) {
  const auto& e = kTextEntries[static_cast<std::uint16_t>(key)];
  auto l = static_cast<std::uint8_t>(lang);
  return {e.text[l], e.len[l]};
}

bool text_is_fallback(AppLocale lang, TextKey key) {
  // The bit number equals the language value: for De, which is 5, the mask is shifted right by
  // five and the lowest bit is read.
  return (kTextEntries[static_cast<std::uint16_t>(key)].fallback_mask >> static_cast<int>(lang)) & 1u;
}

bool text_is_single(TextKey key) { return kTextEntries[static_cast<std::uint16_t>(key)].single; }

namespace {

template <class Args>
std::string fill(std::string_view text, const Args& args) {
  std::string s(text);
  for (const auto& arg : args) {
    // Each argument takes the first marker still left, so "{} of {}" with 2 and 7 becomes "2 of
    // 7".
    auto at = s.find("{}");
    if (at == std::string::npos) continue;
    s.replace(at, 2, arg);
  }
  return s;
}

}  // namespace

std::string tr_fmt(AppLocale lang, TextKey key, std::initializer_list<std::string_view> args) {
  return fill(lookup_text(lang, key), args);
}

std::string tr_fmt(AppLocale lang, TextKey key, std::span<const std::string> args) {
  return fill(lookup_text(lang, key), args);
}

std::string tr_plural(AppLocale lang, std::uint64_t count, TextKey one, TextKey other) {
  // Zero takes the other key too, in every language.
  return tr_fmt(lang, count == 1 ? one : other, {std::to_string(count)});
}

std::string tr_prefixed(AppLocale lang, std::string_view prefix, TextKey key) {
  std::string s(prefix);
  s += ": ";
  s += lookup_text(lang, key);
  return s;
}

std::string tr_prefixed_fmt(AppLocale lang, std::string_view prefix, TextKey key,
                            std::initializer_list<std::string_view> args) {
  std::string s(prefix);
  s += ": ";
  s += tr_fmt(lang, key, args);
  return s;
}

namespace {

// Both lists are indexed by AppLocale and must keep its order. Each code here must also appear in
// kForms, or a stored language could not be read back.
constexpr std::string_view kCodes[kLocaleCount] = {"zh-Hans", "zh-Hant", "en", "ja", "ko",
                                                   "de",      "fr",      "es", "pt", "hi"};
constexpr std::string_view kOwnNames[kLocaleCount] = {"简体中文", "繁體中文", "English", "日本語",
                                                      "한국어",   "Deutsch",  "Français", "Español",
                                                      "Português", "हिन्दी"};

// Several spellings may lead to one language: zh, zh-CN and zh-Hans all read as ZhHans, for which
// lang_code then gives zh-Hans.
struct CodeForm {
  std::string_view text;
  AppLocale lang;
};
// In the order the error message names them.
constexpr CodeForm kForms[] = {
    {"zh", AppLocale::ZhHans}, {"zh-CN", AppLocale::ZhHans}, {"zh-Hans", AppLocale::ZhHans},
    {"zh-Hant", AppLocale::ZhHant}, {"zh-TW", AppLocale::ZhHant}, {"en", AppLocale::En},
    {"ja", AppLocale::Ja},     {"ko", AppLocale::Ko},        {"de", AppLocale::De},
    {"de-DE", AppLocale::De},  {"fr", AppLocale::Fr},        {"fr-FR", AppLocale::Fr},
    {"es", AppLocale::Es},     {"es-ES", AppLocale::Es},     {"pt", AppLocale::Pt},
    {"pt-BR", AppLocale::Pt},  {"pt-PT", AppLocale::Pt},     {"hi", AppLocale::Hi},
    {"hi-IN", AppLocale::Hi},
};

}  // namespace

std::string_view lang_code(AppLocale lang) { return kCodes[static_cast<int>(lang)]; }
std::string_view lang_own_name(AppLocale lang) { return kOwnNames[static_cast<int>(lang)]; }

// A linear search for an exact match; an empty or unknown text ends in an error that lists every
// form in table order.
Result<AppLocale> parse_lang_code(std::string_view text) {
  for (const auto& f : kForms)
    if (f.text == text) return f.lang;
  std::string msg = "unknown variant `" + std::string(text) + "`, expected one of";
  bool first = true;
  for (const auto& f : kForms) {
    msg += first ? " `" : ", `";
    msg += f.text;
    msg += "`";
    first = false;
  }
  return fail(msg);
}

std::string fmt_duration_short(AppLocale lang, std::uint64_t ms) {
  struct Units {
    const char* s;
    const char* m;
    const char* h;
  };
  static constexpr Units kUnits[kLocaleCount] = {
      {"秒", "分", "小时"}, {"秒", "分", "小时"}, {"s", "min", "h"},       {"秒", "分", "時間"},
      {"초", "분", "시간"}, {"s", "Min.", "Std."}, {"s", "min", "h"},      {"s", "min", "h"},
      {"s", "min", "h"},    {"सेकंड", "मिनट", "घंटे"},
  };
  const auto& u = kUnits[static_cast<int>(lang)];
  // Japanese and Korean join numbers and units without spaces; the other languages put one space
  // at each joint.
  const bool tight = lang == AppLocale::Ja || lang == AppLocale::Ko;
  const std::string gap = tight ? "" : " ";
  const std::string& joiner = gap;

  if (ms < 60'000) {
    // Rounds to whole tenths so that a zero fraction can be left out: 1234 ms gives 12 and reads
    // 1.2 s, 2000 ms gives 20 and reads 2 s.
    auto t = static_cast<std::uint64_t>(std::round(static_cast<double>(ms) / 1000.0 * 10.0));
    std::uint64_t whole = t / 10, tenth = t % 10;
    std::string number = std::to_string(whole);
    if (tenth != 0) {
      bool comma = lang == AppLocale::De || lang == AppLocale::Fr || lang == AppLocale::Es ||
                   lang == AppLocale::Pt;
      number += comma ? "," : ".";
      number += std::to_string(tenth);
    }
    return number + gap + u.s;
  }
  auto s = static_cast<std::uint64_t>(std::round(static_cast<double>(ms) / 1000.0));
  std::string out;
  if (s < 3600) {
    out = std::to_string(s / 60) + gap + u.m;
    if (s % 60 > 0) out += joiner + std::to_string(s % 60) + gap + u.s;
  } else {
    out = std::to_string(s / 3600) + gap + u.h;
    // From one hour on, leftover seconds are dropped: 3725 s reads 1 h 2 min, and 3630 s just 1 h.
    auto r = s % 3600;
    if (r >= 60) out += joiner + std::to_string(r / 60) + gap + u.m;
  }
  return out;
}

std::string fmt_byte_size(std::uint64_t bytes) {
  char buf[64];
  const auto d = static_cast<double>(bytes);
  // Units step by 1024, so 1536 bytes read 1.5 KB; below 1024 the count is exact and has no
  // decimal.
  if (bytes >= (1ull << 30)) {
    std::snprintf(buf, sizeof buf, "%.1f GB", d / static_cast<double>(1ull << 30));
  } else if (bytes >= (1ull << 20)) {
    std::snprintf(buf, sizeof buf, "%.1f MB", d / static_cast<double>(1ull << 20));
  } else if (bytes < 1024) {
    std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
  } else {
    std::snprintf(buf, sizeof buf, "%.1f KB", d / 1024.0);
  }
  return buf;
}

std::string item_name_or_numbered(AppLocale lang, std::size_t page_count,
                                  std::span<const PageName> names, std::uint64_t page_index) {
  // A page without an entry, or with an empty name, falls through to the numbered label, where
  // index 0 reads as page 1.
  if (names.size() == page_count) {
    for (const auto& n : names) {
      if (n.page_index == page_index) {
        if (!n.name.empty()) return n.name;
        break;
      }
    }
  }
  return tr_fmt(lang, TextKey::page, {std::to_string(page_index + 1)});
}

}  // namespace wd
