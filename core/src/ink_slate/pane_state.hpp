#pragma once
// InkSlate's view settings as the pane bars read and write them (kept in per-id memory).
#include "ink_slate/geometry.hpp"

namespace wd::ink_slate {

struct InkViewState {
  float zoom = 1.0f;
  DisplayUnit unit = DisplayUnit::Px;  // px, mm, cm, in, pt
  float pixels_per_inch = 96.0f;
};

}  // namespace wd::ink_slate
