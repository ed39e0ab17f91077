#pragma once
// FrameReel's selected media file as the secondary status bar reads it (per-id memory).
#include <optional>
#include <string>

namespace wd::frame_reel {

struct ReelSelectedMedia {
  std::optional<std::string> path;
};

}  // namespace wd::frame_reel
