// The texture cache with a recording uploader: decodes in jobs and uploads in a later frame,
// keeps one texture per picture, evicts the least recently used beyond its byte budget but never
// what the current frame drew, frees what it drops, and reports refused pictures.
#include "wd/textures.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "image_fixtures.hpp"
#include "wd/clipboard.hpp"
#include "support/gui_harness.hpp"

using namespace wd::textures;

namespace {

class FakeUploader final : public Uploader {
 public:
  std::set<std::uintptr_t> live;
  std::vector<std::pair<int, int>> created;
  int destroyed = 0;
  ImTextureID create(const RgbaImage& image) override {
    created.emplace_back(image.width, image.height);
    const auto id = static_cast<std::uintptr_t>(created.size());
    live.insert(id);
    return reinterpret_cast<ImTextureID>(id);
  }
  void destroy(ImTextureID id) override {
    EXPECT_EQ(live.erase(reinterpret_cast<std::uintptr_t>(id)), 1u) << "freed twice or never made";
    ++destroyed;
  }
};

std::string png(int w, int h) { return wd::test::png_bytes(w, h, wd::test::test_pixels(w, h)); }

struct Fixture {
  FakeUploader up;
  wd::jobs::JobRunner runner;
  int frame = 1;
  std::unique_ptr<TextureCache> cache;
  explicit Fixture(std::size_t budget, int max_decodes = 4) {
    CacheOptions o;
    o.byte_budget = budget;
    o.max_decodes = max_decodes;
    o.frame_clock = [this] { return frame; };
    cache = std::make_unique<TextureCache>(up, runner, o);
  }
  // Asks for a picture until it is ready (frames advance while the decode runs).
  std::optional<Texture> ready(const std::string& bytes) {
    for (int i = 0; i < 50; ++i) {
      auto l = cache->lookup_image(bytes);
      if (l.texture || !l.error.empty()) return l.texture;
      runner.wait_idle();
      ++frame;
    }
    return std::nullopt;
  }
};

}  // namespace

TEST(TextureCache, DecodesInAJobAndUploadsOnce) {
  Fixture f(1 << 20);
  const std::string a = png(8, 4);
  auto first = f.cache->lookup_image(a);
  EXPECT_TRUE(first.loading);
  EXPECT_FALSE(first.texture);
  EXPECT_TRUE(f.up.created.empty());  // nothing decoded or uploaded in the asking frame
  f.runner.wait_idle();
  ++f.frame;
  auto tex = f.cache->image(a);
  ASSERT_TRUE(tex);
  EXPECT_EQ(tex->width, 8);
  EXPECT_EQ(tex->height, 4);
  EXPECT_EQ(f.cache->image(std::string(a)), tex);  // the same content, the same texture
  EXPECT_EQ(f.up.created.size(), 1u);
  EXPECT_EQ(f.cache->bytes(), 8u * 4 * 4);
}

TEST(TextureCache, RefusedAndDamagedPicturesReportWhy) {
  Fixture f(1 << 20);
  std::string big = png(2, 2);
  for (int i = 0; i < 4; ++i) big[16 + i] = static_cast<char>(i == 2 ? 0x40 : 0x00);  // width 16384
  for (int i = 0; i < 4; ++i) big[20 + i] = static_cast<char>(i == 2 ? 0x40 : 0x00);  // height 16384
  EXPECT_FALSE(f.ready(big));
  auto l = f.cache->lookup_image(big);
  EXPECT_FALSE(l.loading);
  EXPECT_NE(l.error.find("too large"), std::string::npos) << l.error;
  const std::string cut = png(40, 40).substr(0, 100);
  EXPECT_FALSE(f.ready(cut));
  EXPECT_NE(f.cache->lookup_image(cut).error.find("damaged"), std::string::npos);
  EXPECT_TRUE(f.up.created.empty());
}

TEST(TextureCache, EvictsLeastRecentlyUsedBeyondTheBudgetButNotThisFramesTextures) {
  // Each 16 x 16 picture is 1 KiB of texture; the budget holds three.
  Fixture f(3 * 1024);
  std::vector<std::string> pics;
  for (int i = 0; i < 5; ++i) {
    auto px = wd::test::test_pixels(16, 16);
    px[0] = static_cast<std::uint8_t>(i);  // distinct content
    pics.push_back(wd::test::png_bytes(16, 16, px));
  }
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(f.ready(pics[i]));
    ++f.frame;
  }
  EXPECT_EQ(f.cache->bytes(), 3u * 1024);
  f.cache->image(pics[0]);  // 0 is now more recent than 1 and 2
  ++f.frame;
  ASSERT_TRUE(f.ready(pics[3]));  // over budget: 1, the least recently used, goes
  EXPECT_EQ(f.cache->bytes(), 3u * 1024);
  EXPECT_EQ(f.up.destroyed, 1);
  EXPECT_TRUE(f.cache->contains(TextureCache::content_key(pics[0])));
  EXPECT_FALSE(f.cache->contains(TextureCache::content_key(pics[1])));
  EXPECT_TRUE(f.cache->contains(TextureCache::content_key(pics[2])));

  // All four drawn in one frame (a module showing everything): the one that comes back from its
  // decode in that frame is uploaded, nothing drawn in the frame is evicted, and the cache stays
  // over budget until they are no longer drawn.
  ++f.frame;
  const int frame_all = f.frame;
  for (int i : {0, 2, 3}) ASSERT_TRUE(f.cache->image(pics[i])) << i;
  EXPECT_TRUE(f.cache->lookup_image(pics[1]).loading);
  f.runner.wait_idle();
  ASSERT_TRUE(f.cache->image(pics[1]));
  ASSERT_EQ(f.frame, frame_all);
  EXPECT_EQ(f.cache->bytes(), 4u * 1024);
  EXPECT_EQ(f.up.live.size(), 4u);
  const std::set<std::uintptr_t> drawn = f.up.live;
  ++f.frame;
  f.cache->image(pics[3]);
  EXPECT_EQ(f.cache->bytes(), 3u * 1024);
  EXPECT_EQ(f.up.live.size(), 3u);
  EXPECT_FALSE(f.cache->contains(TextureCache::content_key(pics[0])));  // the least recent of that frame
  for (auto id : f.up.live) EXPECT_TRUE(drawn.count(id));
}

TEST(TextureCache, ForgetAndClearFreeTexturesButNotMidFrame) {
  Fixture f(1 << 20);
  const std::string a = png(4, 4);
  ASSERT_TRUE(f.ready(a));
  auto glyph = f.cache->pixels("glyph:1", RgbaImage{2, 2, std::vector<std::uint8_t>(16, 9)});
  ASSERT_TRUE(glyph);
  EXPECT_FALSE(f.cache->pixels("glyph:none", std::nullopt));
  EXPECT_EQ(f.up.live.size(), 2u);
  // Both were used in this frame: forgetting them frees the textures from the next frame on.
  f.cache->clear();
  EXPECT_EQ(f.cache->size(), 0u);
  EXPECT_EQ(f.up.live.size(), 2u);
  ++f.frame;
  f.cache->image(png(1, 1));  // any lookup in a new frame
  EXPECT_TRUE(f.up.live.empty());
  // The cache's end frees everything it still holds.
  ASSERT_TRUE(f.ready(a));
  EXPECT_EQ(f.up.live.size(), 2u);  // a and the 1 x 1
  f.cache.reset();
  EXPECT_TRUE(f.up.live.empty());
}

TEST(TextureCache, DecodesAFewAtATimeAndFilesByPath) {
  Fixture f(1 << 24, 2);
  std::vector<std::string> pics;
  for (int i = 0; i < 6; ++i) pics.push_back(png(10 + i, 10));
  for (const auto& p : pics) EXPECT_TRUE(f.cache->lookup_image(p).loading);
  EXPECT_LE(f.cache->decoding(), 2u);
  for (int i = 0; i < 20 && f.up.created.size() < pics.size(); ++i) {
    f.runner.wait_idle();
    ++f.frame;
    for (const auto& p : pics) f.cache->image(p);
    EXPECT_LE(f.cache->decoding(), 2u);
  }
  EXPECT_EQ(f.up.created.size(), pics.size());

  const auto dir = std::filesystem::temp_directory_path() / ("wd_tex_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "p.png", std::ios::binary) << png(3, 5);
  std::optional<Texture> tex;
  for (int i = 0; i < 10 && !tex; ++i) {
    tex = f.cache->file(dir / "p.png");
    f.runner.wait_idle();
    ++f.frame;
  }
  ASSERT_TRUE(tex);
  EXPECT_EQ(tex->width, 3);
  EXPECT_EQ(tex->height, 5);
  EXPECT_FALSE(f.cache->lookup_file(dir / "missing.png").texture);
  f.runner.wait_idle();
  ++f.frame;
  EXPECT_NE(f.cache->lookup_file(dir / "missing.png").error.find("missing.png"), std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST(Clipboard, TextThroughTheToolkit) {
  wd::test::GuiHarness h;
  wd::clipboard::set_text("copied ✓");
  EXPECT_EQ(wd::clipboard::text(), "copied ✓");
}
