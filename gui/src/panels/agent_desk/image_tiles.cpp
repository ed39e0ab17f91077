/*
 * Draws pictures scaled into fixed square tiles, alone or in a strip. For each path,
 * show_saved_images asks the texture cache in every frame and passes what it finds to
 * show_image_thumb, which draws just the background when there is no texture. The times of failed
 * lookups live in the caller's SavedImageRetries, which has to last between frames for the retry
 * to work.
 */
#include "panels/agent_desk/image_tiles.hpp"

#include <imgui_internal.h>

#include <algorithm>

#include "wd/paint.hpp"

namespace wd::agent_desk_gui {
namespace {

constexpr ImU32 kTileFill = IM_COL32(22, 26, 34, 255);
constexpr ImU32 kRemoveHovered = IM_COL32(176, 64, 64, 255);
constexpr ImU32 kRemove = IM_COL32(28, 32, 40, 255);
constexpr ImU32 kWhite = IM_COL32(255, 255, 255, 255);
constexpr char32_t kIconX = 0xE1B2;
constexpr double kRetrySeconds = 1.0;

}  // namespace

ImVec2 image_tile_size(std::uint32_t width, std::uint32_t height) {
  const float w = static_cast<float>(std::max<std::uint32_t>(width, 1));
  const float h = static_cast<float>(std::max<std::uint32_t>(height, 1));
  // The smaller ratio makes both sides fit: 200 x 100 gives 0.26 and a size of 52 x 26. Small
  // pictures are enlarged, and a very thin one, such as 5200 x 10, has its height of 0.1 raised to
  // 1.
  const float scale = std::min(kImageTile / w, kImageTile / h);
  return ImVec2(std::max(w * scale, 1.0f), std::max(h * scale, 1.0f));
}

bool show_image_thumb(const std::optional<textures::Texture>& texture, std::uint32_t width, std::uint32_t height,
                      std::uint64_t id_source, bool removable) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(kImageTile, kImageTile));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 end(at.x + kImageTile, at.y + kImageTile);
  draw->AddRectFilled(at, end, kTileFill, 6);
  if (texture) {
    const ImVec2 size = image_tile_size(width, height);
    // Centres the picture in the tile; one of 52 x 26 starts 13 below the top.
    const ImVec2 a(at.x + (kImageTile - size.x) / 2, at.y + (kImageTile - size.y) / 2);
    draw->AddImage(texture->id, a, ImVec2(a.x + size.x, a.y + size.y));
  }
  if (!removable) return false;
  // The remove button: a 14-point square 2 inside the top right corner, drawn as a circle.
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  const ImVec2 b0(end.x - 2 - 14, at.y + 2);
  ImGui::SetCursorScreenPos(b0);
  // ImGui takes an int here, so the low 31 bits and the bits above them are pushed separately; ids
  // that differ just in the upper part then get different buttons.
  ImGui::PushID(static_cast<int>(id_source & 0x7fffffff));
  ImGui::PushID(static_cast<int>(id_source >> 31));
  const bool clicked = ImGui::InvisibleButton("##remove_image", ImVec2(14, 14));
  ImGui::PopID();
  ImGui::PopID();
  // Refers to the last item submitted, so it must come before anything else is added after the
  // button.
  const bool hovered = ImGui::IsItemHovered();
  // The button lies over the tile, so the cursor goes back to where the tile left it and the
  // layout around it is unchanged.
  ImGui::SetCursorScreenPos(cursor);
  const ImVec2 c(b0.x + 7, b0.y + 7);
  draw->AddCircleFilled(c, 7, hovered ? kRemoveHovered : kRemove, 16);
  if (ImGui::GetStyle().Alpha > 0) paint::icon_centred(draw, c, kWhite, kIconX, 10);
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return clicked;
}

void show_saved_images(textures::TextureCache& cache, SavedImageRetries& retries, const std::vector<std::string>& paths,
                       std::uint64_t id_source, float width) {
  // Also protects the gap count below, where size() - 1 would wrap around for an empty list.
  if (paths.empty()) return;
  const float row = kImageTile * static_cast<float>(paths.size()) + 4 * static_cast<float>(paths.size() - 1);
  // Three tiles need 3 x 52 + 2 x 4 = 164. In a narrower strip the height grows by 12 to make room
  // for the horizontal scrollbar.
  const float height = row > width ? 64 : kImageTile;
  const std::string id = "##agentdesk_saved_images_" + std::to_string(id_source);
  ImGui::BeginChild(id.c_str(), ImVec2(width, height), false,
                    ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoBackground);
  // The horizontal 4 must match the gap used in `row`.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 4));
  const double now = ImGui::GetTime();
  for (std::size_t k = 0; k < paths.size(); ++k) {
    if (k) ImGui::SameLine();
    const std::string& path = paths[k];
    auto look = cache.lookup_file(path);
    if (!look.texture && !look.loading) {
      // Not readable or not a picture: try again a moment later, so a file that appears shows.
      auto [it, first] = retries.failed_at.try_emplace(path, now);
      // The first failure just records the time. With a failure at 10.0, a frame at 10.5 does
      // nothing and one at 11.0 forgets the file, so the next frame's lookup starts afresh.
      if (!first && now - it->second >= kRetrySeconds) {
        retries.failed_at.erase(it);
        cache.forget_file(path);
      }
    } else if (look.texture) {
      // Drops the old time, so a later failure waits its full second again.
      retries.failed_at.erase(path);
    }
    const auto w = look.texture ? static_cast<std::uint32_t>(std::max(look.texture->width, 0)) : 0u;
    const auto h = look.texture ? static_cast<std::uint32_t>(std::max(look.texture->height, 0)) : 0u;
    show_image_thumb(look.texture, w, h, k, false);
  }
  ImGui::PopStyleVar();
  ImGui::EndChild();
}

}  // namespace wd::agent_desk_gui
