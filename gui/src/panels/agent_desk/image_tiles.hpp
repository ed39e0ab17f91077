#pragma once
// Pictures in the conversation as 52-point square tiles: the composer's pasted pictures with a
// remove button, and a sent message's saved pictures as a strip that scrolls sideways. Saved
// pictures are read once into the shared texture cache (decoded in a job); a missing or damaged
// file shows an empty tile and is tried again a second later, so a file that appears is shown.
#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "wd/textures.hpp"

namespace wd::agent_desk_gui {

inline constexpr float kImageTile = 52;

// The drawn size of a picture in a tile: scaled to touch the tile's edges, aspect kept, each side
// at least 1 (a side of 0 counts as 1).
ImVec2 image_tile_size(std::uint32_t width, std::uint32_t height);

// One tile; true when its remove button was clicked in this frame (always false without one).
bool show_image_thumb(const std::optional<textures::Texture>& texture, std::uint32_t width, std::uint32_t height,
                      std::uint64_t id_source, bool removable);

// When each saved picture that could not be shown was last tried.
struct SavedImageRetries {
  std::unordered_map<std::string, double> failed_at;
};

// A message's saved pictures in order, in a strip at most 64 high and `width` wide.
void show_saved_images(textures::TextureCache& cache, SavedImageRetries& retries, const std::vector<std::string>& paths,
                       std::uint64_t id_source, float width);

}  // namespace wd::agent_desk_gui
