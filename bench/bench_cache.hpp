#pragma once
// Where the hand-run benches keep the large inputs they make once (media, photographs):
// $WORKDECK_CACHE, else $XDG_CACHE_HOME/workdeck, else ~/.cache/workdeck.
#include <cstdlib>
#include <filesystem>

namespace wd::bench {

inline std::filesystem::path cache_folder() {
  if (const char* c = std::getenv("WORKDECK_CACHE"); c && *c) return std::filesystem::path(c);
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x) return std::filesystem::path(x) / "workdeck";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/tmp") / ".cache" / "workdeck";
}

}  // namespace wd::bench
