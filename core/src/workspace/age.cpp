/*
 * Turns an age in seconds into a short localized text and tells how many seconds that text stays
 * valid. Each formatter is paired with a function that walks the same ranges, so a limit changed
 * in one must be changed in the other, or a caller that waits for the next change would redraw too
 * late or too early.
 */
#include "workspace/age.hpp"

#include <algorithm>
#include <cstdint>

namespace wd::workspace {

namespace {

std::string count_ago(AppLocale lang, TextKey key, std::uint64_t n) { return tr_fmt(lang, key, {std::to_string(n)}); }

}  // namespace

std::string format_age_seconds(std::uint64_t s, AppLocale lang) {
  if (s < 45) return std::string(lookup_text(lang, TextKey::just_now));
  if (s < 90) return count_ago(lang, TextKey::m_ago, 1);
  if (s < 3600) return count_ago(lang, TextKey::m_ago, s / 60);
  // One hour and one day have branches of their own, so the divisions below start at 2: 7200 s
  // gives 2 hours, 172800 s gives 2 days.
  if (s < 7200) return count_ago(lang, TextKey::h_ago, 1);
  if (s < 86400) return count_ago(lang, TextKey::h_ago, s / 3600);
  if (s < 172800) return std::string(lookup_text(lang, TextKey::yesterday));
  if (s < 604800) return count_ago(lang, TextKey::d_ago, s / 86400);
  return count_ago(lang, TextKey::w_ago, s / 604800);
}

std::string format_age_long(std::uint64_t s, AppLocale lang) {
  if (s < 1209600) return format_age_seconds(s, lang);
  // Weeks run from 2 to 4 here, since 30 days end them.
  if (s < 2592000) return count_ago(lang, TextKey::w_ago, s / 604800);
  if (s < 5184000) return std::string(lookup_text(lang, TextKey::n1mo_ago));
  // Months count 30 days and years 365, so days 360 to 364 read as 12 months.
  if (s < 31536000) return count_ago(lang, TextKey::mo_ago, s / 2592000);
  if (s < 63072000) return std::string(lookup_text(lang, TextKey::n1y_ago));
  return count_ago(lang, TextKey::y_ago, s / 31536000);
}

namespace {

// The next multiple of `unit` above `s`, at most `end`.
std::uint64_t next_step(std::uint64_t s, std::uint64_t unit, std::uint64_t end) {
  // The cap matters where `end` is no multiple of `unit`: at 2500000 s the next week starts at
  // 3024000, but the text already turns to months at 2592000.
  return std::min((s / unit + 1) * unit, end);
}

}  // namespace

// The boundaries follow format_age_seconds and format_age_long, range by range.
std::uint64_t age_text_changes_in(std::uint64_t s) {
  std::uint64_t at;
  if (s < 45) at = 45;
  else if (s < 120) at = 120;  // "1m ago" from 45 s to 119 s
  else if (s < 3600) at = next_step(s, 60, 3600);
  else if (s < 7200) at = 7200;
  else if (s < 86400) at = next_step(s, 3600, 86400);
  else if (s < 172800) at = 172800;
  else if (s < 604800) at = next_step(s, 86400, 604800);
  else at = next_step(s, 604800, UINT64_MAX);
  // At 130 s the next step is 180, so the answer is 50.
  return at - s;
}

std::uint64_t age_text_long_changes_in(std::uint64_t s) {
  std::uint64_t at;
  if (s < 1209600) return age_text_changes_in(s);
  if (s < 2592000) at = next_step(s, 604800, 2592000);
  else if (s < 5184000) at = 5184000;
  else if (s < 31536000) at = next_step(s, 2592000, 31536000);
  else if (s < 63072000) at = 63072000;
  else at = next_step(s, 31536000, UINT64_MAX);
  return at - s;
}

std::string format_age(std::chrono::system_clock::time_point then,
                       std::chrono::system_clock::time_point now, AppLocale lang) {
  // A time in the future must stop here: its negative difference would become a huge unsigned age
  // below.
  if (then > now) return std::string(lookup_text(lang, TextKey::just_now));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - then).count();
  return format_age_seconds(static_cast<std::uint64_t>(seconds), lang);
}

std::string format_age_since(std::uint64_t unix_seconds, AppLocale lang) {
  const auto then = std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds));
  return format_age(then, std::chrono::system_clock::now(), lang);
}

}  // namespace wd::workspace
