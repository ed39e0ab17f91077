#pragma once
// Waiting for a change in folders without polling them (inotify on Linux).
#include <atomic>
#include <chrono>
#include <filesystem>
#include <vector>

#include "common/result.hpp"

namespace wd::platform {

// Blocks until a file appears, changes, is written to its end, moves or goes in one of
// `folders` (true), or `cancel` is set (false; it is looked at every `slice`). An error when a
// folder cannot be watched (missing, not a folder, no watches left). Call it from a job.
Result<bool> wait_for_folder_change(const std::vector<std::filesystem::path>& folders, const std::atomic<bool>& cancel,
                                    std::chrono::milliseconds slice = std::chrono::milliseconds(200));

}  // namespace wd::platform
