/*
 * Turns encoded picture bytes into OpenGL textures and keeps them by content. TextureCache::image
 * looks up a key made from the bytes, decodes on a miss and hands the pixels to the cache's sink,
 * which uploads them. Uploading and destroying need the OpenGL context to be current on the
 * calling thread.
 */
#include "panels/paper_turn/textures.hpp"

#include <GL/gl.h>
#include <stb_image.h>

#include <cstring>
#include <functional>

namespace wd::paper_turn_gui {

namespace {

constexpr int kMaxSide = 16384;

class OpenGlSink final : public TextureSink {
 public:
  ImTextureID create(const RgbaImage& image) override {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    // No mipmaps are uploaded, and OpenGL's default minifying filter would need them for the
    // texture to be usable.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Row length 0 means tightly packed rows; a value left by other code would skew the upload.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 image.pixels.data());
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex));
  }
  void destroy(ImTextureID id) override {
    const auto tex = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(id));
    glDeleteTextures(1, &tex);
  }
};

// Content key: size plus a hash of the bytes (collisions would need equal length and hash).
std::string key_of(std::string_view bytes) {
  return std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string_view>{}(bytes));
}

}  // namespace

std::optional<RgbaImage> decode_image(std::string_view bytes) {
  // stb_image takes the length as an int, so longer input is refused before the cast.
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  int w = 0, h = 0, n = 0;
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int len = static_cast<int>(bytes.size());
  // Reads the dimensions without decoding, so an oversized picture is turned away before its
  // pixels are allocated.
  if (!stbi_info_from_memory(data, len, &w, &h, &n) || w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) {
    return std::nullopt;
  }
  // Asks for four channels whatever the file holds, matching the RGBA upload and the size copied
  // below.
  stbi_uc* px = stbi_load_from_memory(data, len, &w, &h, &n, 4);
  if (!px) return std::nullopt;
  RgbaImage img;
  img.width = w;
  img.height = h;
  img.pixels.assign(px, px + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  stbi_image_free(px);
  return img;
}

TextureSink& opengl_texture_sink() {
  static OpenGlSink sink;
  return sink;
}

TextureCache::~TextureCache() { clear(); }

// Texture ids handed out earlier are invalid after this, so a draw list still to be rendered must
// not refer to them.
void TextureCache::clear() {
  for (auto& [key, tex] : entries_) {
    if (tex) sink_->destroy(tex->id);
  }
  entries_.clear();
}

std::optional<Texture> TextureCache::image(std::string_view bytes) {
  const std::string key = key_of(bytes);
  if (const auto it = entries_.find(key); it != entries_.end()) return it->second;
  return pixels(key, decode_image(bytes));
}

std::optional<Texture> TextureCache::pixels(const std::string& key, const std::optional<RgbaImage>& image) {
  if (const auto it = entries_.find(key); it != entries_.end()) return it->second;
  std::optional<Texture> tex;
  if (image && image->width > 0 && image->height > 0) tex = Texture{sink_->create(*image), image->width, image->height};
  // A failed decode is stored as an empty entry too, so a broken picture isn't decoded again on
  // each frame.
  entries_.emplace(key, tex);
  return tex;
}

}  // namespace wd::paper_turn_gui
