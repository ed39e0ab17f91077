#include "os/data_folder.hpp"

#include <cstdlib>

namespace wd::os {

namespace fs = std::filesystem;

std::optional<fs::path> data_folder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / "Workdeck" / "data";
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return fs::path(home) / ".local" / "share" / "Workdeck" / "data";
}

}  // namespace wd::os
