#pragma once
// Opening a file with the program the system registered for it, waiting for the answer.
#include <chrono>
#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace wd::platform {

// Hands a file or a web address to the program the system registered for it and waits for the
// answer of the hand-over (xdg-open on Linux) up to `settle`: a refusal ("no method available")
// is an error naming the reason; still busy after `settle`, it counts as opened. Blocks: call it
// from a job.
Status open_with_default_checked(const std::string& file_or_url,
                                 std::chrono::milliseconds settle = std::chrono::seconds(10));

// Shows a file in the system's file manager and waits for the answer as above: the file manager
// on the session bus is asked to show it selected, and when none answers yes its folder is handed
// to the opener. An error names the opener's reason when neither showed it. Blocks: call it from
// a job.
Status reveal_in_file_manager_checked(const std::filesystem::path& path,
                                      std::chrono::milliseconds settle = std::chrono::seconds(10));

}  // namespace wd::platform
