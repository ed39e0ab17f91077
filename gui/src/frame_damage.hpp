#pragma once
// What of the window a frame changes: the draw data of a frame compared with the frame before,
// triangle by triangle, gives the framebuffer rectangle outside of which both draw the same
// pixels. The renderer keeps the last picture and draws only inside that rectangle (a playhead
// moving over a waveform redraws a strip, not the window).
//
// A pixel outside every triangle that differs is covered by the same triangles in the same order,
// with the same texture and clip, in both frames, so it comes out the same. What the draw data does
// not show counts as a change: a texture whose pixels changed under the same id (made again, or
// a freed name handed out again), a callback that draws by itself (its drawing is not in the
// vertices), another size or scale.
#include <imgui.h>

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

namespace wd::gl {

// Framebuffer pixels, top row 0: [x0, x1) × [y0, y1).
struct PixelRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  long long area() const { return empty() ? 0 : static_cast<long long>(x1 - x0) * (y1 - y0); }
  bool operator==(const PixelRect&) const = default;
};

// The draw data of the frame before, kept (vertices in index order) to compare the next with.
class FrameDamage {
 public:
  // The rectangle of `dd` that differs from the frame last given (which `dd` then replaces): the
  // whole framebuffer for the first frame, after forget(), for another size or scale, or when a
  // callback draws in either frame; empty when nothing differs. `changed` are the textures whose
  // pixels changed since the frame before: wherever either frame draws with one is damaged.
  PixelRect next(const ImDrawData* dd, const std::unordered_set<ImTextureID>& changed);
  // The next frame is taken as wholly new (the kept picture was lost or never made).
  void forget() { kept_.reset(); }

 private:
  struct Command {
    ImVec4 clip;
    ImTextureID texture = nullptr;
    std::uint32_t first = 0;  // into Frame::vertices
    std::uint32_t count = 0;  // vertices, three a triangle
  };
  struct Frame {
    ImVec2 pos, size, scale;
    bool callback = false;
    std::vector<Command> commands;
    std::vector<ImDrawVert> vertices;
  };
  // Fills `into` from `dd`, reusing its buffers.
  static void take(const ImDrawData* dd, Frame& into);

  std::optional<Frame> kept_;
  Frame spare_;  // the frame before last, whose buffers the next take reuses
};

}  // namespace wd::gl
