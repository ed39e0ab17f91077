#pragma once
// Pictures of the document views as GUI textures: image files (PNG, JPEG, GIF, BMP) decoded on
// first use and kept per content, behind a sink that creates the textures (OpenGL in the program,
// a recorder in tests).
#include <imgui.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace wd::paper_turn_gui {

// Straight (not premultiplied) RGBA pixels, rows top to bottom.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// Decodes an image file; none when the bytes are no image the decoder knows or it is larger than
// 16384 pixels on a side.
std::optional<RgbaImage> decode_image(std::string_view bytes);

class TextureSink {
 public:
  virtual ~TextureSink() = default;
  virtual ImTextureID create(const RgbaImage& image) = 0;
  virtual void destroy(ImTextureID id) = 0;
};

// The program's sink: OpenGL textures in the current context.
TextureSink& opengl_texture_sink();

struct Texture {
  ImTextureID id = nullptr;
  int width = 0;
  int height = 0;
};

// Textures by content. A picture that cannot be decoded is remembered as such and not retried.
class TextureCache {
 public:
  explicit TextureCache(TextureSink& sink) : sink_(&sink) {}
  ~TextureCache();
  TextureCache(const TextureCache&) = delete;
  TextureCache& operator=(const TextureCache&) = delete;

  std::optional<Texture> image(std::string_view bytes);
  // A texture for pixels made by the caller (colour glyphs), under the caller's key.
  std::optional<Texture> pixels(const std::string& key, const std::optional<RgbaImage>& image);
  void clear();
  std::size_t size() const { return entries_.size(); }

 private:
  TextureSink* sink_;
  std::unordered_map<std::string, std::optional<Texture>> entries_;
};

}  // namespace wd::paper_turn_gui
