/*
 * Recolours packed RGB values one channel at a time and pulls the slide number out of an archive
 * entry name. Both colour functions hand a formula to one shared loop, which rounds and clamps
 * each result; nothing here keeps state.
 */
#include "paper_turn/office_colors.hpp"

#include <algorithm>
#include <cmath>

namespace wd::paper_turn {

namespace {

std::uint32_t channel(double v) { return static_cast<std::uint32_t>(std::clamp(std::round(v), 0.0, 255.0)); }

template <class F>
std::uint32_t per_channel(std::uint32_t rgb, F f) {
  std::uint32_t out = 0;
  // Bits above the low 24 are ignored, so the result's top byte is zero.
  for (int k = 0; k < 3; ++k) out |= channel(f(static_cast<double>((rgb >> (8 * k)) & 0xFF))) << (8 * k);
  return out;
}

}  // namespace

std::uint32_t tint_rgb(std::uint32_t rgb, double t) {
  return per_channel(rgb, [t](double c) { return c * t + 255.0 * (1.0 - t); });
}

std::uint32_t shade_rgb(std::uint32_t rgb, double s) {
  // std::clamp would let NaN through, so NaN becomes 0, which gives black.
  const double k = std::isnan(s) ? 0.0 : std::clamp(s, 0.0, 1.0);
  return per_channel(rgb, [k](double c) { return c * k; });
}

std::optional<std::pair<std::uint64_t, std::string>> slide_xml_path(std::string_view entry_name) {
  std::string n(entry_name);
  for (auto& c : n) {
    if (c == '\\') c = '/';
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::size_t lead = 0;
  while (lead < n.size() && n[lead] == '/') ++lead;
  std::string_view v(n);
  v.remove_prefix(lead);
  constexpr std::string_view kHead = "ppt/slides/slide", kTail = ".xml";
  if (!v.starts_with(kHead) || !v.ends_with(kTail) || v.size() < kHead.size() + kTail.size()) return std::nullopt;
  std::string_view mid = v.substr(kHead.size(), v.size() - kHead.size() - kTail.size());
  // One plus sign is accepted: slide+7.xml gives 7, while slide+.xml gives none.
  if (mid.starts_with('+')) mid.remove_prefix(1);
  if (mid.empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (const char c : mid) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so a number above UINT64_MAX is refused instead of wrapping.
    if (number > (UINT64_MAX - d) / 10) return std::nullopt;
    number = number * 10 + d;
  }
  return std::make_pair(number, std::string(entry_name));
}

}  // namespace wd::paper_turn
