#include "workspace/age.hpp"

namespace wd::workspace {

std::string format_age_seconds(std::uint64_t s) {
  if (s < 45) return "just now";
  if (s < 90) return "1m ago";
  if (s < 3600) return std::to_string(s / 60) + "m ago";
  if (s < 7200) return "1h ago";
  if (s < 86400) return std::to_string(s / 3600) + "h ago";
  if (s < 172800) return "yesterday";
  if (s < 604800) return std::to_string(s / 86400) + "d ago";
  return std::to_string(s / 604800) + "w ago";
}

std::string format_age(std::chrono::system_clock::time_point then,
                       std::chrono::system_clock::time_point now) {
  if (then > now) return "just now";
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - then).count();
  return format_age_seconds(static_cast<std::uint64_t>(seconds));
}

std::string format_age_since(std::uint64_t unix_seconds) {
  const auto then = std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds));
  return format_age(then, std::chrono::system_clock::now());
}



}  // namespace wd::workspace
