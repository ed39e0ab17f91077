#pragma once
// The strip of media cards under the slicer and the composition strip: one card per entry with a
// mini waveform, the file name and its size; scrolls sideways with the wheel, a click makes a card
// current, a card dragged onto another swaps the two.
#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include <string_view>
#include <utility>

namespace wd::frame_reel_gui {

struct ReelState;

struct SpanOverlay {
  std::uint64_t start_ms = 0, end_ms = 0, duration_ms = 0;
};

struct StripCard {
  std::string path;
  bool selected = false;
  std::optional<SpanOverlay> overlay;
};

struct StripEvents {
  std::optional<std::size_t> clicked;
  std::optional<std::pair<std::size_t, std::size_t>> swapped;  // from, onto
};

inline constexpr float kStripHeight = 156, kStripCardW = 158, kStripCardH = 148, kStripPitch = 166;

// The largest sideways offset of a strip of n cards in `width` points.
float strip_max_offset(std::size_t n, float width);
// The card under a strip x (from the strip's left edge, offset included); none over a gap.
std::optional<std::size_t> strip_card_at(float x_in_strip, float offset, std::size_t n);

// Why a media file cannot be read, in two rows at most, in the box where its waveform would be.
// A card's text (a file name, why it cannot be read) in rows of at most `width` points at `size`:
// rows break at blanks, a word wider than a row where it must; at most two rows, the second ending
// in "…" when the text is longer.
std::vector<std::string> card_text_rows(const std::string& text, float width, float size);
void paint_read_problem(ImDrawList* draw, ImVec2 min, ImVec2 max, std::string_view problem);

StripEvents show_card_strip(ReelState& s, std::span<const StripCard> cards, std::string_view id);

}  // namespace wd::frame_reel_gui
