#pragma once
// Waiting for a change in folders without polling them (inotify on Linux).
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

#include "common/result.hpp"

namespace wd::platform {

// Blocks until a file appears, changes, is written to its end, moves or goes in one of
// `folders` (true), or `cancel` is set (false; it is looked at every `slice`). An error when a
// folder cannot be watched (missing, not a folder, no watches left). Call it from a job.
// `armed`, when given, is called once every folder is watched: a change from then on is seen, so
// a caller that reads the folders again at that moment misses nothing made before the watch.
Result<bool> wait_for_folder_change(const std::vector<std::filesystem::path>& folders, const std::atomic<bool>& cancel,
                                    std::chrono::milliseconds slice = std::chrono::milliseconds(200),
                                    const std::function<void()>& armed = {});

}  // namespace wd::platform
