#pragma once
// Small Office helpers of the slide viewer: the tint and shade colour transforms of DrawingML and
// the recognition of slide part names.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace wd::paper_turn {

// Packed RGB: red in the low byte, then green, then blue.
// Each channel c becomes c * t + 255 * (1 - t), rounded half away from zero; t already in 0..1.
std::uint32_t tint_rgb(std::uint32_t rgb, double t);
// Each channel c becomes c * s with s clamped to 0..1, rounded half away from zero.
std::uint32_t shade_rgb(std::uint32_t rgb, double s);

// "ppt/slides/slide<N>.xml" in any case, with "\" or a leading "/" allowed: the slide number and
// the name as given; none for any other name.
std::optional<std::pair<std::uint64_t, std::string>> slide_xml_path(std::string_view entry_name);

}  // namespace wd::paper_turn
