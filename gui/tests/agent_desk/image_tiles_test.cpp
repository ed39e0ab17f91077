// AgentDesk's picture tiles: the scaled, centred picture in its 52-point tile, the remove button
// of one tile, and a message's saved pictures read through the texture cache (a present file, a
// missing one that shows an empty tile, and the same file once it appears).
#include "panels/agent_desk/image_tiles.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <filesystem>
#include <fstream>
#include <random>

#include "agent_desk/panel_state.hpp"
#include "support/gui_harness.hpp"

namespace fs = std::filesystem;
namespace ag = wd::agent_desk_gui;
namespace ad = wd::agent_desk;

namespace {

class CountingSink final : public wd::textures::Uploader {
 public:
  ImTextureID create(const wd::textures::RgbaImage& img) override {
    sizes.emplace_back(img.width, img.height);
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(sizes.size()));
  }
  void destroy(ImTextureID) override {}
  std::vector<std::pair<int, int>> sizes;
};

// The screen rectangles of the pictures drawn in the last frame.
std::vector<ImRect> drawn_images() {
  std::vector<ImRect> out;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback || cmd.TextureId == ImGui::GetIO().Fonts->TexID || cmd.ElemCount == 0) continue;
      ImRect r(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
      for (unsigned i = 0; i < cmd.ElemCount; ++i) {
        const ImDrawVert& v = list->VtxBuffer[list->IdxBuffer[cmd.IdxOffset + i] + cmd.VtxOffset];
        r.Add(v.pos);
      }
      out.push_back(r);
    }
  }
  return out;
}

void write_picture(const fs::path& path, std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4, 200);
  auto img = ad::prepare_pasted_image(rgba.data(), rgba.size(), w, h);
  ASSERT_TRUE(img);
  std::ofstream(path, std::ios::binary).write(img->jpeg.data(), static_cast<std::streamsize>(img->jpeg.size()));
}

}  // namespace

TEST(AgentDeskImageTiles, PictureScaledToTouchTheTileEdges) {
  struct Case {
    std::uint32_t w, h;
    float shown_w, shown_h;
  };
  const Case cases[] = {{100, 50, 52, 26}, {10, 10, 52, 52}, {50, 100, 26, 52}, {0, 0, 52, 52}, {5200, 10, 52, 1}};
  for (const auto& c : cases) {
    const ImVec2 s = ag::image_tile_size(c.w, c.h);
    EXPECT_FLOAT_EQ(s.x, c.shown_w) << c.w << "x" << c.h;
    EXPECT_FLOAT_EQ(s.y, c.shown_h) << c.w << "x" << c.h;
  }
}

TEST(AgentDeskImageTiles, RemoveButtonOfOneTileAndEmptyTiles) {
  wd::test::GuiHarness h;
  const wd::textures::Texture tex{reinterpret_cast<ImTextureID>(std::uintptr_t{7}), 100, 50};
  std::vector<std::uint64_t> removed;
  ImVec2 second_tile;
  auto body = [&] {
    ImGui::SetCursorScreenPos(ImVec2(20, 20));
    if (ag::show_image_thumb(tex, 100, 50, 11, true)) removed.push_back(11);
    ImGui::SameLine(0, 4);
    second_tile = ImGui::GetCursorScreenPos();
    if (ag::show_image_thumb(std::nullopt, 0, 0, 12, true)) removed.push_back(12);
    ag::show_image_thumb(tex, 100, 50, 13, false);
  };
  h.frame(body);
  // The 100 x 50 picture is 52 x 26, centred vertically in its tile.
  const auto images = drawn_images();
  ASSERT_EQ(images.size(), 2u);
  EXPECT_FLOAT_EQ(images[0].Min.x, 20);
  EXPECT_FLOAT_EQ(images[0].Min.y, 20 + 13);
  EXPECT_FLOAT_EQ(images[0].GetWidth(), 52);
  EXPECT_FLOAT_EQ(images[0].GetHeight(), 26);
  EXPECT_TRUE(h.drew_colour(IM_COL32(22, 26, 34, 255), ImRect(second_tile, ImVec2(second_tile.x + 52, second_tile.y + 52))));

  // The empty tile's remove button (2 inside its top right corner) removes only that tile.
  h.click(ImVec2(second_tile.x + 52 - 9, second_tile.y + 9), body);
  EXPECT_EQ(removed, (std::vector<std::uint64_t>{12}));
  // A click on the picture itself removes nothing.
  h.click(ImVec2(40, 50), body);
  EXPECT_EQ(removed.size(), 1u);
}

TEST(AgentDeskImageTiles, SavedPicturesPresentMissingAndAppearing) {
  std::random_device rd;
  const fs::path dir = fs::temp_directory_path() / ("agent_desk_tiles_" + std::to_string(rd()));
  fs::create_directories(dir);
  write_picture(dir / "a.jpg", 100, 50);
  const std::vector<std::string> paths{(dir / "a.jpg").string(), (dir / "later.jpg").string()};

  wd::test::GuiHarness h;
  wd::jobs::JobRunner runner;
  CountingSink sink;
  {
    wd::textures::TextureCache cache{sink, runner};
    ag::SavedImageRetries retries;
    auto body = [&] {
      ImGui::SetCursorScreenPos(ImVec2(20, 20));
      ag::show_saved_images(cache, retries, paths, 3, 400);
    };
    auto settle = [&] {
      for (int i = 0; i < 4; ++i) {
        h.frame(body);
        runner.wait_idle();
      }
      h.frame(body);
    };
    settle();
    // The present file became one texture of its own size; the missing one is an empty tile.
    ASSERT_EQ(sink.sizes.size(), 1u);
    EXPECT_EQ(sink.sizes[0], (std::pair<int, int>{100, 50}));
    auto images = drawn_images();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_FLOAT_EQ(images[0].GetWidth(), 52);
    EXPECT_FLOAT_EQ(images[0].Min.y, 20 + 13);

    // The missing file appears: shown after the retry pause, next to the first.
    write_picture(dir / "later.jpg", 40, 80);
    h.io().DeltaTime = 0.6f;
    settle();
    images = drawn_images();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_FLOAT_EQ(images[1].Min.x, 20 + 52 + 4 + 13);  // 26 x 52, centred across
    EXPECT_FLOAT_EQ(images[1].GetHeight(), 52);

    // A shown file that is deleted keeps its texture.
    fs::remove(dir / "a.jpg");
    settle();
    EXPECT_EQ(drawn_images().size(), 2u);
    EXPECT_EQ(sink.sizes.size(), 2u);
  }
  runner.shutdown();
  fs::remove_all(dir);
}
