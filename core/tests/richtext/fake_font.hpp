#pragma once
// A font where every character advances half its size (bold and monospace alike) and a line is
// as high as the size: geometry in tests is plain arithmetic.
#include "richtext/text_layout.hpp"

namespace wd::richtext::test {

class FixedFont final : public FontMetrics {
 public:
  float advance(const FontStyle&, float size, char32_t c) const override { return c == '\t' ? size * 2 : size * 0.5f; }
  float line_height(const FontStyle&, float size) const override { return size; }
};

}  // namespace wd::richtext::test
