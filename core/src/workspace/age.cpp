#include "workspace/age.hpp"

namespace wd::workspace {

namespace {

std::string count_ago(AppLocale lang, TextKey key, std::uint64_t n) { return tr_fmt(lang, key, {std::to_string(n)}); }

}  // namespace

std::string format_age_seconds(std::uint64_t s, AppLocale lang) {
  if (s < 45) return std::string(lookup_text(lang, TextKey::just_now));
  if (s < 90) return count_ago(lang, TextKey::m_ago, 1);
  if (s < 3600) return count_ago(lang, TextKey::m_ago, s / 60);
  if (s < 7200) return count_ago(lang, TextKey::h_ago, 1);
  if (s < 86400) return count_ago(lang, TextKey::h_ago, s / 3600);
  if (s < 172800) return std::string(lookup_text(lang, TextKey::yesterday));
  if (s < 604800) return count_ago(lang, TextKey::d_ago, s / 86400);
  return count_ago(lang, TextKey::w_ago, s / 604800);
}

std::string format_age_long(std::uint64_t s, AppLocale lang) {
  if (s < 1209600) return format_age_seconds(s, lang);
  if (s < 2592000) return count_ago(lang, TextKey::w_ago, s / 604800);
  if (s < 5184000) return std::string(lookup_text(lang, TextKey::n1mo_ago));
  if (s < 31536000) return count_ago(lang, TextKey::mo_ago, s / 2592000);
  if (s < 63072000) return std::string(lookup_text(lang, TextKey::n1y_ago));
  return count_ago(lang, TextKey::y_ago, s / 31536000);
}

std::string format_age(std::chrono::system_clock::time_point then,
                       std::chrono::system_clock::time_point now, AppLocale lang) {
  if (then > now) return std::string(lookup_text(lang, TextKey::just_now));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - then).count();
  return format_age_seconds(static_cast<std::uint64_t>(seconds), lang);
}

std::string format_age_since(std::uint64_t unix_seconds, AppLocale lang) {
  const auto then = std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds));
  return format_age(then, std::chrono::system_clock::now(), lang);
}

}  // namespace wd::workspace
