#pragma once
// Measures of a fill mesh for the mesh tests.
#include <cmath>
#include <cstddef>

#include "ink_slate/geometry.hpp"

namespace wd::ink_slate::testing {

// The summed area of the mesh's triangles, whatever their winding.
inline float mesh_area(const FillMesh& m) {
  float sum = 0;
  for (std::size_t i = 0; i + 2 < m.indices.size(); i += 3) {
    const Vec2 a = m.vertices[m.indices[i]].pos, b = m.vertices[m.indices[i + 1]].pos,
               c = m.vertices[m.indices[i + 2]].pos;
    sum += std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2;
  }
  return sum;
}

}  // namespace wd::ink_slate::testing
