/*
 * Keeps pictures as textures in a keyed cache that advances only when it is asked for something.
 * The first request in a frame frees postponed textures, uploads finished decodes, starts queued
 * ones and evicts, then answers its own key. An entry goes from stored work to a job to a texture
 * or an error, and errors stay cached so a bad picture is not decoded every frame. Only decoding
 * runs in jobs; the entries have no lock and uploads need the GL context, so calls belong on the
 * GUI thread. `bytes_` must stay the sum of the entries' texture bytes.
 */
#include "wd/textures.hpp"

#include <GL/gl.h>

#include <algorithm>
#include <limits>

#include "gl_renderer.hpp"

namespace wd::textures {

namespace {

// Entries kept at most, textures or not (failed pictures cost no texture but still memory).
constexpr std::size_t kMaxEntries = 4096;

class OpenGlUploader final : public Uploader {
 public:
  ImTextureID create(const RgbaImage& image) override {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    // GL's default minifying filter expects mipmaps, and only level 0 is uploaded, so the texture
    // would be incomplete without this.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 image.pixels.data());
    const auto id = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex));
    gl::note_texture_changed(id);
    return id;
  }
  void destroy(ImTextureID id) override {
    // Told before the deletion, after which GL may hand out the same name for another texture.
    gl::note_texture_changed(id);
    const auto tex = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(id));
    glDeleteTextures(1, &tex);
  }
};

}  // namespace

Uploader& opengl_uploader() {
  static OpenGlUploader uploader;
  return uploader;
}

// The prefix keeps content keys apart from the "file:" keys in the same map; keys chosen by
// callers share that map too.
std::string TextureCache::content_key(std::string_view bytes) {
  return "bytes:" + std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string_view>{}(bytes));
}

TextureCache::TextureCache(Uploader& uploader, jobs::JobRunner& runner, CacheOptions options)
    : uploader_(&uploader), runner_(&runner), options_(std::move(options)) {}

// Postponed textures no longer belong to an entry, so they are freed separately. The uploader is
// held by pointer and must outlive the cache.
TextureCache::~TextureCache() {
  for (auto& [key, e] : entries_) release(e);
  for (ImTextureID id : deferred_) uploader_->destroy(id);
}

int TextureCache::frame() const {
  if (options_.frame_clock) return options_.frame_clock();
  return ImGui::GetCurrentContext() ? ImGui::GetFrameCount() : 0;
}

std::size_t TextureCache::decoding() const {
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const auto& kv) { return kv.second.job.running(); }));
}

// Can be called on an entry in any state. The texture test keeps its bytes from being subtracted
// twice, which `forget` relies on after it has moved a texture away.
void TextureCache::release(Entry& e) {
  if (e.texture) {
    uploader_->destroy(e.texture->id);
    bytes_ -= e.bytes;
    e.texture.reset();
    e.bytes = 0;
  }
  e.job.reset();
  e.work = nullptr;
}

// The frame number protects an entry from eviction, while the counter orders entries even within
// one frame.
void TextureCache::touch(Entry& e, int f) {
  e.last_frame = f;
  e.last_use = ++uses_;
}

void TextureCache::finish(Entry& e) {
  auto r = e.job.take();
  // An empty outer result means there is nothing to take; the inner one tells a decoded picture
  // from a failed decode.
  if (!r) return;
  e.job = {};
  if (!*r) {
    e.error = r->error();
    return;
  }
  const RgbaImage& img = **r;
  e.texture = Texture{uploader_->create(img), img.width, img.height};
  e.bytes = img.byte_size();
  bytes_ += e.bytes;
}

void TextureCache::start_queued() {
  int running = static_cast<int>(decoding());
  // With a limit of 4 and 3 decodes running, one queued entry is started.
  if (running >= options_.max_decodes) return;
  // The most recently asked for first: what is on screen now beats what scrolled away.
  std::vector<Entry*> queued;
  for (auto& [key, e] : entries_) {
    if (e.work && !e.job.valid()) queued.push_back(&e);
  }
  std::sort(queued.begin(), queued.end(), [](const Entry* a, const Entry* b) { return a->last_use > b->last_use; });
  for (Entry* e : queued) {
    if (running >= options_.max_decodes) break;
    e->job = runner_->start("decode picture", [work = std::move(e->work)](jobs::JobContext& ctx) -> Result<RgbaImage> {
      if (ctx.cancelled()) return fail("Cancelled");
      return work();
    });
    // A moved-from std::function has an unspecified state, and a non-empty `work` marks an entry
    // as queued, so it is cleared explicitly.
    e->work = nullptr;
    ++running;
  }
}

// Removes the least recently used entry until both limits hold. With a budget of 100 and A = 60
// drawn now, B = 50 and C = 30 the oldest, C goes first (110 left), then B (60 left).
void TextureCache::evict(int f) {
  while (bytes_ > options_.byte_budget || entries_.size() > kMaxEntries) {
    auto victim = entries_.end();
    const bool over_bytes = bytes_ > options_.byte_budget;
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      const Entry& e = it->second;
      if (e.last_frame == f) continue;  // drawn in this frame: kept
      // Dropping an entry without a texture would free no texture bytes and could lose a pending
      // decode. When only the entry count is too high, such entries may go.
      if (over_bytes && !e.texture) continue;
      if (victim == entries_.end() || e.last_use < victim->second.last_use) victim = it;
    }
    if (victim == entries_.end()) break;  // everything left is on screen now: over budget for a while
    release(victim->second);
    entries_.erase(victim);
  }
}

// Runs once per frame number. Postponed textures are freed first, as the frame that drew them is
// over; finishing comes before starting to open decode places, and evicting last counts the new
// uploads.
void TextureCache::maintain(int f) {
  if (f == maintained_frame_) return;
  maintained_frame_ = f;
  for (ImTextureID id : deferred_) uploader_->destroy(id);
  deferred_.clear();
  for (auto& [key, e] : entries_) {
    if (e.job.finished()) finish(e);
  }
  start_queued();
  evict(f);
}

Lookup TextureCache::lookup(const std::string& key,
                            const std::function<std::function<Result<RgbaImage>()>()>& make_work) {
  const int f = frame();
  maintain(f);
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    Entry e;
    // The work is built only on a miss, so encoded bytes are copied once and not on every frame's
    // lookup.
    e.work = make_work();
    touch(e, f);
    it = entries_.emplace(key, std::move(e)).first;
    start_queued();
    Lookup out;
    out.loading = true;
    return out;
  }
  Entry& e = it->second;
  touch(e, f);
  // Catches a job that ended after this frame's maintenance. The entry was just touched, so the
  // eviction cannot remove it and `e` stays valid.
  if (e.job.finished()) {
    finish(e);
    evict(f);
  }
  Lookup out;
  out.texture = e.texture;
  out.error = e.error;
  out.loading = !e.texture && e.error.empty() && (e.work || e.job.valid());
  return out;
}

Lookup TextureCache::lookup_image(std::string_view bytes) { return lookup_image(content_key(bytes), bytes); }

Lookup TextureCache::lookup_image(const std::string& key, std::string_view bytes) {
  return lookup(key, [&] {
    // The job may outlive the caller's view, so it owns a copy of the bytes.
    return std::function<Result<RgbaImage>()>([copy = std::string(bytes)] { return image::decode(copy); });
  });
}

Lookup TextureCache::lookup_file(const std::filesystem::path& path) {
  return lookup("file:" + path.string(), [&] {
    return std::function<Result<RgbaImage>()>([path] { return image::decode_file(path); });
  });
}

Lookup TextureCache::lookup_decoded(const std::string& key, std::function<Result<RgbaImage>()> decode) {
  return lookup(key, [&] { return std::move(decode); });
}

void TextureCache::forget_file(const std::filesystem::path& path) { forget("file:" + path.string()); }

std::optional<Texture> TextureCache::pixels(const std::string& key, const std::optional<RgbaImage>& img) {
  const int f = frame();
  maintain(f);
  // A known key returns its stored texture without looking at `img`; new pixels under the same key
  // need a `forget` first.
  if (auto it = entries_.find(key); it != entries_.end()) {
    touch(it->second, f);
    return it->second.texture;
  }
  Entry e;
  touch(e, f);
  // Checks that the buffer covers the dimensions before the upload reads it: 2 x 3 pixels need 24
  // bytes.
  if (img && img->width > 0 && img->height > 0 &&
      img->pixels.size() >= static_cast<std::size_t>(img->width) * static_cast<std::size_t>(img->height) * 4) {
    e.texture = Texture{uploader_->create(*img), img->width, img->height};
    e.bytes = static_cast<std::size_t>(img->width) * static_cast<std::size_t>(img->height) * 4;
    bytes_ += e.bytes;
  } else {
    e.error = "No picture";
  }
  auto tex = e.texture;
  entries_.emplace(key, std::move(e));
  evict(f);
  return tex;
}

void TextureCache::forget(const std::string& key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  Entry& e = it->second;
  // This frame's draw lists may still refer to the texture, so it is only queued for freeing. Its
  // bytes leave the count now, and the reset keeps `release` from destroying it.
  if (e.texture && e.last_frame == frame()) {
    deferred_.push_back(e.texture->id);
    bytes_ -= e.bytes;
    e.texture.reset();
  }
  release(e);
  entries_.erase(it);
}

void TextureCache::clear() {
  // The keys are copied first because `forget` erases from the map that would otherwise be
  // iterated.
  std::vector<std::string> keys;
  for (const auto& [key, e] : entries_) keys.push_back(key);
  for (const auto& k : keys) forget(k);
}

}  // namespace wd::textures
