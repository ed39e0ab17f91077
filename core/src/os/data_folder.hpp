#pragma once
// The per-user data folder, beneath everything else of core: the stores find their files here
// without depending on the rest of the platform layer (which builds on the common helpers).
#include <filesystem>
#include <optional>

namespace wd::os {

// $XDG_DATA_HOME/Workdeck/data (default ~/.local/share/Workdeck/data); on Windows the roaming
// application-data folder, then Workdeck\data. Computed at each call; none when the system gives
// no home folder.
std::optional<std::filesystem::path> data_folder();

}  // namespace wd::os
