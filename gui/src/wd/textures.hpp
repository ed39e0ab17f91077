#pragma once
// Pictures as GUI textures, one cache for the whole window. Encoded pictures (PNG, JPEG, GIF,
// BMP, WebP; by content or from a file) are decoded in jobs of the shared runner, a few at a
// time, and uploaded on the GUI thread in a later frame; until then a lookup answers "loading"
// and the finished job asks for that frame. The cache keeps textures up to a byte budget and
// frees the least recently used ones beyond it, never one that was used in the current frame
// (so a texture already in this frame's draw lists stays alive). Freed entries free their GL
// texture. Pictures beyond the pixel limits are refused from their header, with a message.
//
//   if (auto tex = cache.image(bytes)) draw->AddImage(tex->id, a, b);
//   else if (auto err = cache.lookup_image(bytes).error; !err.empty()) show(err);
#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/image_decode.hpp"
#include "common/jobs.hpp"

namespace wd::textures {

using image::RgbaImage;

// Makes and frees textures: OpenGL in the program, a recorder in tests.
class Uploader {
 public:
  virtual ~Uploader() = default;
  virtual ImTextureID create(const RgbaImage& image) = 0;
  virtual void destroy(ImTextureID id) = 0;
};

// Textures in the current OpenGL context.
Uploader& opengl_uploader();

struct Texture {
  ImTextureID id = nullptr;
  int width = 0;
  int height = 0;
  bool operator==(const Texture&) const = default;
};

struct Lookup {
  std::optional<Texture> texture;  // ready to draw
  bool loading = false;            // a decode is queued or running
  std::string error;               // why there is no texture (the picture was refused or is damaged)
};

struct CacheOptions {
  std::size_t byte_budget = 384u << 20;  // texture bytes kept (width x height x 4 each)
  int max_decodes = 4;                   // decode jobs running at once
  // The current frame; the toolkit's frame count by default.
  std::function<int()> frame_clock;
};

class TextureCache {
 public:
  TextureCache(Uploader& uploader, jobs::JobRunner& runner, CacheOptions options = {});
  ~TextureCache();  // frees every texture, cancels queued decodes
  TextureCache(const TextureCache&) = delete;
  TextureCache& operator=(const TextureCache&) = delete;

  // An encoded picture, keyed by its content. The bytes are copied for the decode.
  std::optional<Texture> image(std::string_view bytes) { return lookup_image(bytes).texture; }
  Lookup lookup_image(std::string_view bytes);
  // The same under the caller's key (no hashing of large bytes every frame).
  Lookup lookup_image(const std::string& key, std::string_view bytes);
  // A picture file, read and decoded in a job; keyed by its path (forget() re-reads it).
  std::optional<Texture> file(const std::filesystem::path& path) { return lookup_file(path).texture; }
  Lookup lookup_file(const std::filesystem::path& path);
  // A picture made by the caller's decoder in a job (a reader that shrinks what the common decoder
  // refuses), under the caller's key.
  Lookup lookup_decoded(const std::string& key, std::function<Result<RgbaImage>()> decode);
  // Drops a file's entry, so that the next lookup reads the file again.
  void forget_file(const std::filesystem::path& path);
  // Pixels made by the caller, uploaded at once under the caller's key; none is remembered as
  // "no picture".
  std::optional<Texture> pixels(const std::string& key, const std::optional<RgbaImage>& image);

  // Drops one entry (its texture is freed unless it was used in this frame; then at the next
  // frame's first lookup).
  void forget(const std::string& key);
  void clear();

  std::size_t size() const { return entries_.size(); }
  std::size_t bytes() const { return bytes_; }
  std::size_t byte_budget() const { return options_.byte_budget; }
  std::size_t decoding() const;
  bool contains(const std::string& key) const { return entries_.count(key) != 0; }

  // The content key of encoded bytes.
  static std::string content_key(std::string_view bytes);

 private:
  struct Entry {
    std::optional<Texture> texture;
    std::size_t bytes = 0;
    std::string error;
    int last_frame = 0;
    std::uint64_t last_use = 0;
    // While loading: the work not yet started, or the running job.
    std::function<Result<RgbaImage>()> work;
    jobs::Job<RgbaImage> job;
  };

  Lookup lookup(const std::string& key, const std::function<std::function<Result<RgbaImage>()>()>& make_work);
  void maintain(int frame);
  void finish(Entry& e);
  void start_queued();
  void touch(Entry& e, int frame);
  void evict(int frame);
  void release(Entry& e);
  int frame() const;

  Uploader* uploader_;
  jobs::JobRunner* runner_;
  CacheOptions options_;
  std::unordered_map<std::string, Entry> entries_;
  std::vector<ImTextureID> deferred_;  // freed at the next frame (they were drawn in this one)
  std::size_t bytes_ = 0;
  std::uint64_t uses_ = 0;
  int maintained_frame_ = -1;
};

}  // namespace wd::textures
