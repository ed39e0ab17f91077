#include "frame_damage.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace wd::gl {

namespace {

bool same_vertices(const ImDrawVert* a, const ImDrawVert* b, std::size_t n) {
  static_assert(sizeof(ImDrawVert) == sizeof(ImVec2) * 2 + sizeof(ImU32), "vertices compare as bytes");
  return std::memcmp(a, b, n * sizeof(ImDrawVert)) == 0;
}

bool same_clip(const ImVec4& a, const ImVec4& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

// The damaged area in display coordinates, grown triangle by triangle.
struct Bounds {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool any = false;

  // The box of vertices [from, to) cut to the clip rectangle they are drawn in.
  void add(const ImDrawVert* from, const ImDrawVert* to, const ImVec4& clip) {
    if (from == to) return;
    float lx = from->pos.x, ly = from->pos.y, hx = lx, hy = ly;
    for (const ImDrawVert* v = from; v != to; ++v) {
      lx = std::min(lx, v->pos.x);
      ly = std::min(ly, v->pos.y);
      hx = std::max(hx, v->pos.x);
      hy = std::max(hy, v->pos.y);
    }
    lx = std::max(lx, clip.x);
    ly = std::max(ly, clip.y);
    hx = std::min(hx, clip.z);
    hy = std::min(hy, clip.w);
    if (!(hx > lx && hy > ly)) return;  // nothing of it is drawn (NaN included)
    if (!any) {
      x0 = lx, y0 = ly, x1 = hx, y1 = hy;
      any = true;
      return;
    }
    x0 = std::min(x0, lx), y0 = std::min(y0, ly), x1 = std::max(x1, hx), y1 = std::max(y1, hy);
  }
};

}  // namespace

void FrameDamage::take(const ImDrawData* dd, Frame& into) {
  into.pos = dd->DisplayPos;
  into.size = dd->DisplaySize;
  into.scale = dd->FramebufferScale;
  into.callback = false;
  into.commands.clear();
  into.vertices.clear();
  for (int n = 0; n < dd->CmdListsCount; ++n) {
    const ImDrawList* list = dd->CmdLists[n];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback) {
        into.callback = true;
        continue;
      }
      Command c;
      c.clip = cmd.ClipRect;
      c.texture = cmd.GetTexID();
      c.first = static_cast<std::uint32_t>(into.vertices.size());
      c.count = cmd.ElemCount;
      const ImDrawIdx* idx = list->IdxBuffer.Data + cmd.IdxOffset;
      const ImDrawVert* vtx = list->VtxBuffer.Data + cmd.VtxOffset;
      for (unsigned i = 0; i < cmd.ElemCount; ++i) into.vertices.push_back(vtx[idx[i]]);
      into.commands.push_back(c);
    }
  }
}

PixelRect FrameDamage::next(const ImDrawData* dd, const std::unordered_set<ImTextureID>& changed) {
  const int fb_w = static_cast<int>(dd->DisplaySize.x * dd->FramebufferScale.x);
  const int fb_h = static_cast<int>(dd->DisplaySize.y * dd->FramebufferScale.y);
  const PixelRect whole{0, 0, std::max(fb_w, 0), std::max(fb_h, 0)};
  Frame now = std::move(spare_);
  take(dd, now);
  std::optional<Frame> before = std::move(kept_);
  kept_ = std::move(now);
  const Frame& b = *kept_;
  auto keep_spare = [&] {
    if (before) spare_ = std::move(*before);
  };
  if (!before || before->callback || b.callback || before->size.x != b.size.x || before->size.y != b.size.y ||
      before->scale.x != b.scale.x || before->scale.y != b.scale.y || before->pos.x != b.pos.x ||
      before->pos.y != b.pos.y) {
    keep_spare();
    return whole;
  }
  const Frame& a = *before;
  Bounds bounds;
  auto verts = [](const Frame& f, const Command& c) { return f.vertices.data() + c.first; };
  auto add_whole = [&](const Frame& f, const Command& c) { bounds.add(verts(f, c), verts(f, c) + c.count, c.clip); };
  auto same_head = [](const Command& x, const Command& y) { return same_clip(x.clip, y.clip) && x.texture == y.texture; };
  auto same_command = [&](const Command& x, const Command& y) {
    return same_head(x, y) && x.count == y.count && same_vertices(verts(a, x), verts(b, y), x.count);
  };
  // Two commands of one clip and texture: the triangles that differ. Those of both paired in
  // order (the same ones at both ends, then past a run added or removed, one for one), and a
  // triangle left unpaired or paired with another counts with its box. Any pairing in order holds:
  // a pixel outside every box counted is covered by the same triangles in the same order.
  auto add_differences = [&](const Command& x, const Command& y) {
    const ImDrawVert* va = verts(a, x);
    const ImDrawVert* vb = verts(b, y);
    auto tri_same = [&](std::size_t i, std::size_t j) { return same_vertices(va + 3 * i, vb + 3 * j, 3); };
    auto add_a = [&](std::size_t from, std::size_t to) { bounds.add(va + 3 * from, va + 3 * to, x.clip); };
    auto add_b = [&](std::size_t from, std::size_t to) { bounds.add(vb + 3 * from, vb + 3 * to, y.clip); };
    const std::size_t ta = x.count / 3, tb = y.count / 3;
    std::size_t head = 0;
    while (head < ta && head < tb && tri_same(head, head)) ++head;
    std::size_t tail = 0;
    while (tail < ta - head && tail < tb - head && tri_same(ta - 1 - tail, tb - 1 - tail)) ++tail;
    std::size_t ia = head, ib = head;
    const std::size_t ea = ta - tail, eb = tb - tail;
    if (eb - ib > ea - ia) {  // triangles added: the first place from which the rest pairs up
      const std::size_t d = (eb - ib) - (ea - ia);
      std::size_t j = ia;
      while (j < ea && !tri_same(j, j + d)) ++j;
      add_a(ia, j);
      add_b(ib, j + d);
      ib = j + d;
      ia = j;
    } else if (ea - ia > eb - ib) {  // triangles removed
      const std::size_t d = (ea - ia) - (eb - ib);
      std::size_t j = ib;
      while (j < eb && !tri_same(j + d, j)) ++j;
      add_a(ia, j + d);
      add_b(ib, j);
      ia = j + d;
      ib = j;
    }
    for (; ia < ea && ib < eb; ++ia, ++ib)
      if (!tri_same(ia, ib)) {
        add_a(ia, ia + 1);
        add_b(ib, ib + 1);
      }
  };

  const std::size_t na = a.commands.size(), nb = b.commands.size();
  std::size_t head = 0;
  while (head < na && head < nb && same_command(a.commands[head], b.commands[head])) ++head;
  std::size_t tail = 0;
  while (tail < na - head && tail < nb - head && same_command(a.commands[na - 1 - tail], b.commands[nb - 1 - tail]))
    ++tail;
  // The commands between: paired in order where they share clip and texture, otherwise new.
  const std::size_t ma = na - head - tail, mb = nb - head - tail;
  for (std::size_t i = 0; i < std::max(ma, mb); ++i) {
    const Command* x = i < ma ? &a.commands[head + i] : nullptr;
    const Command* y = i < mb ? &b.commands[head + i] : nullptr;
    if (x && y && same_head(*x, *y)) {
      add_differences(*x, *y);
      continue;
    }
    if (x) add_whole(a, *x);
    if (y) add_whole(b, *y);
  }
  // Pixels of a texture that changed change wherever it is drawn.
  if (!changed.empty()) {
    for (const Command& c : a.commands)
      if (changed.contains(c.texture)) add_whole(a, c);
    for (const Command& c : b.commands)
      if (changed.contains(c.texture)) add_whole(b, c);
  }
  keep_spare();
  if (!bounds.any) return PixelRect{};
  // To framebuffer pixels, a pixel wider on each side for the rounding of edges (cut to the
  // framebuffer before the conversion, so that no coordinate overflows).
  const auto px = [](float v, float origin, float scale, int most) {
    const float at = (v - origin) * scale;
    return std::clamp(at, -2.0f, static_cast<float>(most) + 2.0f);
  };
  PixelRect r;
  r.x0 = std::max(0, static_cast<int>(std::floor(px(bounds.x0, b.pos.x, b.scale.x, whole.x1))) - 1);
  r.y0 = std::max(0, static_cast<int>(std::floor(px(bounds.y0, b.pos.y, b.scale.y, whole.y1))) - 1);
  r.x1 = std::min(whole.x1, static_cast<int>(std::ceil(px(bounds.x1, b.pos.x, b.scale.x, whole.x1))) + 1);
  r.y1 = std::min(whole.y1, static_cast<int>(std::ceil(px(bounds.y1, b.pos.y, b.scale.y, whole.y1))) + 1);
  if (r.empty()) return PixelRect{};
  return r;
}

}  // namespace wd::gl
