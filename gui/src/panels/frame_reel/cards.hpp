#pragma once
// The carousel's cards: each listed file as a card with its poster (video files) or a dark face,
// a row of level bars sketching its loudness, its name and its size. Posters are made on jobs and
// uploaded through the window's texture cache; level bars come from the library waveforms.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "wd/textures.hpp"

namespace wd::frame_reel_gui {

struct ReelState;

// Paints a card face into `rect`: the poster scaled to cover it (when it is larger than 1 x 1),
// else a dark rounded fill; then one bar per level (values of 0 or below leave a gap), over the
// bottom third on a poster and over the whole height on the plain face. Clipped to `rect`.
void paint_level_bars(ImDrawList* draw, const ImRect& rect, std::span<const float> levels,
                      const std::optional<textures::Texture>& poster);

// The poster texture of a video file: none until its job finished, and none for files that give
// no poster or are no video. Asks again on later frames by itself.
std::optional<textures::Texture> poster_texture(ReelState& s, const std::string& path);

// "1023 B", "1.5 KB", "1.0 MB", "2.0 GB".
std::string format_size(std::uint64_t bytes);

// The Carousel page: the selected folder's media as a grid of cards; a click picks a card, Ctrl or
// Shift adds or removes it, a double click opens it in the slicer.
void show_carousel(ReelState& s);

}  // namespace wd::frame_reel_gui
