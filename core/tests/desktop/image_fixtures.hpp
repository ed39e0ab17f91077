#pragma once
// Picture files written by the tests themselves: PNG, BMP and JPEG through stb_image_write, WebP
// through libwebp's encoder, and a tiny GIF spelled out byte by byte.
#include <stb_image_write.h>
#include <webp/encode.h>

#include <cstdint>
#include <string>
#include <vector>

namespace wd::test {

// A w x h picture with a distinct colour per pixel position and alpha 255 (or a gradient in alpha).
inline std::vector<std::uint8_t> test_pixels(int w, int h, bool alpha = false) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 255 / (w > 1 ? w - 1 : 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (h > 1 ? h - 1 : 1));
      p[2] = static_cast<std::uint8_t>(((x / 4 + y / 4) % 2) * 200);
      p[3] = alpha ? static_cast<std::uint8_t>(64 + (x + y) % 192) : 255;
    }
  }
  return px;
}

inline void append_bytes(void* ctx, void* data, int size) {
  static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

inline std::string png_bytes(int w, int h, const std::vector<std::uint8_t>& px) {
  std::string out;
  stbi_write_png_to_func(&append_bytes, &out, w, h, 4, px.data(), w * 4);
  return out;
}
inline std::string bmp_bytes(int w, int h, const std::vector<std::uint8_t>& px) {
  std::string out;
  stbi_write_bmp_to_func(&append_bytes, &out, w, h, 4, px.data());
  return out;
}
inline std::string jpeg_bytes(int w, int h, const std::vector<std::uint8_t>& px, int quality = 95) {
  std::string out;
  stbi_write_jpg_to_func(&append_bytes, &out, w, h, 4, px.data(), quality);
  return out;
}
inline std::string webp_lossless_bytes(int w, int h, const std::vector<std::uint8_t>& px) {
  std::uint8_t* data = nullptr;
  const std::size_t size = WebPEncodeLosslessRGBA(px.data(), w, h, w * 4, &data);
  std::string out(reinterpret_cast<const char*>(data), size);
  WebPFree(data);
  return out;
}

// An 8 x 1 GIF: red, red, blue, blue, blue, blue, red, red.
inline std::string tiny_gif() {
  static const unsigned char bytes[] = {
      0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x08, 0x00, 0x01, 0x00, 0xf0, 0x00, 0x00, 0xff, 0x00,
      0x00, 0x00, 0x00, 0xff, 0x21, 0xf9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00,
      0x00, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x02, 0x04, 0x04, 0x82, 0x61, 0x05, 0x00, 0x3b};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

}  // namespace wd::test
