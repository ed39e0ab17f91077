// libFuzzer target: the SVG reader and the path data reader must turn any bytes into shapes or
// a clear error, never a crash, an endless loop or undefined behaviour. The shapes read are also
// written back, so hostile geometry passes through the writer as well.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ink_slate/svg.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto rings = wd::ink_slate::parse_svg_path_data(text);
  for (const auto& r : rings)
    if (r.nodes.size() < 3 || !r.closed) __builtin_trap();  // the reader's own promise
  auto shapes = wd::ink_slate::parse_svg_shapes(text);
  if (shapes.shapes.size() > size + 1) __builtin_trap();  // every shape needs input bytes
  (void)wd::ink_slate::read_svg_root(text, 64, 64);
  if (size < 4096) (void)wd::ink_slate::write_svg(shapes.shapes, shapes.width, shapes.height);
  return 0;
}
