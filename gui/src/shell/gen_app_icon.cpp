// Build-time tool: draws the 512 x 512 RGBA window icon (a dark rounded tile holding a fanned deck
// of three cards in the accent colours), scales it to the window's big and small icon and writes
// both as RGBA pixels embedded in a C++ source file, so that the program starts with its icons
// ready (decoding and scaling at run time cost more than the rest of the start after the window
// opened). The full-size icon is written as a PNG beside it.
//
// Usage: gen_app_icon <output.cpp> [<output.png>]
#include <stb_image_resize.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kEdge = 512;
// Edges of the big and the small window icon.
constexpr int kBigEdge = 64;
constexpr int kSmallEdge = 16;

struct Rgba {
  float r, g, b, a;
};

// Signed distance from p to a rounded box centred at c with half sizes h, rotated by `angle`.
float rounded_box(float px, float py, float cx, float cy, float hx, float hy, float radius, float angle) {
  float s = std::sin(-angle), c = std::cos(-angle);
  float x = (px - cx) * c - (py - cy) * s;
  float y = (px - cx) * s + (py - cy) * c;
  float qx = std::abs(x) - hx + radius;
  float qy = std::abs(y) - hy + radius;
  float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
  return outside + std::min(std::max(qx, qy), 0.0f) - radius;
}

// Coverage of a shape from its signed distance, one pixel of anti-aliasing.
float coverage(float d) { return std::clamp(0.5f - d, 0.0f, 1.0f); }

// Paints `src` with coverage `k` over `dst` (straight alpha).
void over(Rgba& dst, Rgba src, float k) {
  float a = src.a * k;
  float out_a = a + dst.a * (1 - a);
  if (out_a <= 0) {
    dst = {0, 0, 0, 0};
    return;
  }
  dst.r = (src.r * a + dst.r * dst.a * (1 - a)) / out_a;
  dst.g = (src.g * a + dst.g * dst.a * (1 - a)) / out_a;
  dst.b = (src.b * a + dst.b * dst.a * (1 - a)) / out_a;
  dst.a = out_a;
}

Rgba rgb(int r, int g, int b, float a = 1.0f) { return {r / 255.0f, g / 255.0f, b / 255.0f, a}; }

std::vector<unsigned char> draw_icon() {
  std::vector<unsigned char> pixels(kEdge * kEdge * 4);
  const float pi = 3.14159265f;
  for (int y = 0; y < kEdge; ++y) {
    for (int x = 0; x < kEdge; ++x) {
      float px = x + 0.5f, py = y + 0.5f;
      Rgba out{0, 0, 0, 0};
      // The tile: a vertical blend of the panel colours, with a thin stroke.
      float tile = rounded_box(px, py, 256, 256, 240, 240, 96, 0);
      float t = py / kEdge;
      Rgba fill = rgb(int(30 - 12 * t), int(35 - 14 * t), int(42 - 17 * t));
      over(out, rgb(78, 88, 104), coverage(tile));
      over(out, fill, coverage(tile + 6));
      // Three fanned cards, back to front.
      const Rgba cards[3] = {rgb(48, 150, 122), rgb(72, 186, 154), rgb(90, 204, 172)};
      const float angles[3] = {-14 * pi / 180, -2 * pi / 180, 10 * pi / 180};
      const float offsets[3] = {-46, 0, 46};
      for (int i = 0; i < 3; ++i) {
        float d = rounded_box(px, py, 256 + offsets[i], 270 - 10 * (i == 1), 92, 136, 22, angles[i]);
        over(out, rgb(16, 18, 22, 0.55f), coverage(d - 10));  // soft edge behind each card
        over(out, cards[i], coverage(d));
      }
      // Three text lines on the front card.
      for (int line = 0; line < 3; ++line) {
        float d = rounded_box(px, py, 292 - (line == 2 ? 14 : 0), 214 + line * 44, line == 2 ? 44 : 58, 8, 8,
                              10 * pi / 180);
        over(out, rgb(10, 28, 24, 0.85f), coverage(d));
      }
      unsigned char* p = &pixels[(y * kEdge + x) * 4];
      p[0] = static_cast<unsigned char>(std::lround(std::clamp(out.r, 0.0f, 1.0f) * 255));
      p[1] = static_cast<unsigned char>(std::lround(std::clamp(out.g, 0.0f, 1.0f) * 255));
      p[2] = static_cast<unsigned char>(std::lround(std::clamp(out.b, 0.0f, 1.0f) * 255));
      p[3] = static_cast<unsigned char>(std::lround(std::clamp(out.a, 0.0f, 1.0f) * 255));
    }
  }
  return pixels;
}

void append_png(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<unsigned char>*>(context);
  auto* bytes = static_cast<unsigned char*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

// The icon scaled to edge x edge pixels (empty when the scaler fails).
std::vector<unsigned char> scaled(const std::vector<unsigned char>& pixels, int edge) {
  std::vector<unsigned char> out(static_cast<std::size_t>(edge) * edge * 4);
  if (!stbir_resize_uint8_generic(pixels.data(), kEdge, kEdge, 0, out.data(), edge, edge, 0, 4, 3, 0, STBIR_EDGE_CLAMP,
                                  STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_LINEAR, nullptr))
    return {};
  return out;
}

// `const unsigned char name[] = {...};` with the bytes as decimal numbers.
std::string byte_array(const char* name, const std::vector<unsigned char>& bytes) {
  std::string text = std::string("const unsigned char ") + name + "[] = {";
  char buf[8];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 20 == 0) text += "\n ";
    std::snprintf(buf, sizeof buf, " %u,", bytes[i]);
    text += buf;
  }
  return text + "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gen_app_icon <output.cpp> [<output.png>]\n");
    return 2;
  }
  auto pixels = draw_icon();
  const std::vector<unsigned char> big = scaled(pixels, kBigEdge);
  const std::vector<unsigned char> small = scaled(pixels, kSmallEdge);
  if (big.empty() || small.empty()) {
    std::fprintf(stderr, "gen_app_icon: scaling failed\n");
    return 1;
  }
  std::string text =
      "// Generated at build time by gen_app_icon: the big and the small window icon as RGBA pixels.\n"
      "namespace wd::shell {\n\n"
      "extern const int kAppIconBigEdge;\n"
      "extern const int kAppIconSmallEdge;\n"
      "extern const unsigned char kAppIconBig[];\n"
      "extern const unsigned char kAppIconSmall[];\n"
      "const int kAppIconBigEdge = " + std::to_string(kBigEdge) + ";\n"
      "const int kAppIconSmallEdge = " + std::to_string(kSmallEdge) + ";\n";
  text += byte_array("kAppIconBig", big);
  text += byte_array("kAppIconSmall", small);
  text += "\n}  // namespace wd::shell\n";
  FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "gen_app_icon: cannot write %s\n", argv[1]);
    return 1;
  }
  if (argc > 2) {
    std::vector<unsigned char> png;
    if (!stbi_write_png_to_func(append_png, &png, kEdge, kEdge, 4, pixels.data(), kEdge * 4) || png.empty()) {
      std::fprintf(stderr, "gen_app_icon: PNG encoding failed\n");
      return 1;
    }
    FILE* p = std::fopen(argv[2], "wb");
    if (!p || std::fwrite(png.data(), 1, png.size(), p) != png.size() || std::fclose(p) != 0) return 1;
  }
  return 0;
}
