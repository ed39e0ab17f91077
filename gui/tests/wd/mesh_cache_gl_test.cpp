// Cached meshes drawn by OpenGL in a real window under a virtual X server, where the renderer is
// Mesa's software rasterizer: what they draw, and what the rasterizer keeps after a large one.
//
// The test binary runs itself under an X server of its own: the outer test starts the inner ones
// with WORKDECK_MESH_UNDER_X set; without it the inner ones skip.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "desktop/self_under_x.hpp"
#include "runner.hpp"
#include "wd/mesh_cache.hpp"
#include "wd/screenshot.hpp"

namespace wd::mesh {
namespace {

bool under_x() { return std::getenv("WORKDECK_MESH_UNDER_X") != nullptr; }

TEST(CachedMeshGl, RunsUnderAVirtualXServer) {
  if (under_x()) GTEST_SKIP() << "this is the inner run";
  test::run_inner_tests_under_x("CachedMeshUnderX.*:-CachedMeshUnderX.MemoryLetGo*", "WORKDECK_MESH_UNDER_X", 4,
                                {{"LIBGL_ALWAYS_SOFTWARE", "1"}});
}

// The memory test in a process of its own: what earlier tests left free on the heap would
// hide what it measures.
TEST(CachedMeshGl, MemoryRunsInAProcessOfItsOwn) {
  if (under_x()) GTEST_SKIP() << "this is the inner run";
  test::run_inner_tests_under_x("CachedMeshUnderX.MemoryLetGo*", "WORKDECK_MESH_UNDER_X", 1,
                                {{"LIBGL_ALWAYS_SOFTWARE", "1"}});
}

// A grid of `cols` × `rows` cells of `cell` points from the origin, two triangles a cell, in
// flat colours: a plain source.
class GridSource : public MeshSource {
 public:
  GridSource(int cols, int rows, float cell, ImU32 colour, bool plain)
      : cols_(cols), rows_(rows), cell_(cell), colour_(colour), plain_(plain) {}
  std::size_t vertex_count() const override { return std::size_t(cols_ + 1) * std::size_t(rows_ + 1); }
  std::size_t index_count() const override { return std::size_t(cols_) * std::size_t(rows_) * 6; }
  void write(ImDrawVert* v, std::uint32_t* i) const override {
    // Only read back here (the plain upload writes no uvs); the uv is the one the shader would
    // sample as white in an atlas-less draw.
    each_vertex([&](ImVec2 p) { *v++ = ImDrawVert{p, ImVec2(0, 0), colour_}; });
    indices(i);
  }
  bool plain() const override { return plain_; }
  void write_plain(PlainVertex* v, std::uint32_t* i) const override {
    each_vertex([&](ImVec2 p) { *v++ = PlainVertex{p, colour_}; });
    indices(i);
  }

 private:
  void each_vertex(const std::function<void(ImVec2)>& f) const {
    for (int y = 0; y <= rows_; ++y)
      for (int x = 0; x <= cols_; ++x) f(ImVec2(float(x) * cell_, float(y) * cell_));
  }
  void indices(std::uint32_t* i) const {
    const auto at = [&](int x, int y) { return std::uint32_t(y * (cols_ + 1) + x); };
    for (int y = 0; y < rows_; ++y)
      for (int x = 0; x < cols_; ++x) {
        const std::uint32_t q[6] = {at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y), at(x + 1, y + 1), at(x, y + 1)};
        for (std::uint32_t k : q) *i++ = k;
      }
  }
  int cols_, rows_;
  float cell_;
  ImU32 colour_;
  bool plain_;
};

// Resident memory of the process in bytes.
double resident_bytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return double(resident) * 4096.0;
}

// An application that runs the test's step each frame on the background draw list and closes
// the window when the step says so.
class StepApp : public App {
 public:
  using Step = std::function<bool(int frame, ImDrawList* list)>;
  StepApp(GLFWwindow* window, Step step) : window_(window), step_(std::move(step)) {}
  void update() override {
    ++frame_;
    if (step_(frame_, ImGui::GetBackgroundDrawList())) glfwSetWindowShouldClose(window_, GLFW_TRUE);
    else request_repaint();
  }

 private:
  GLFWwindow* window_;
  Step step_;
  int frame_ = 0;
};

int run_steps(ImVec2 size, StepApp::Step step) {
  NativeOptions options;
  options.title = "cached meshes";
  options.inner_size = size;
  options.min_inner_size = ImVec2(100, 100);
  return run_native(options, [&](const CreationContext& cc) -> std::unique_ptr<App> {
    ImGui::GetIO().Fonts->AddFontDefault();
    ImGui::GetIO().Fonts->Build();
    return std::make_unique<StepApp>(cc.window, std::move(step));
  });
}

ImU32 pixel(const screenshot::Picture& p, int x, int y) {
  const std::size_t at = (std::size_t(y) * std::size_t(p.width) + std::size_t(x)) * 4;
  return IM_COL32(p.rgba[at], p.rgba[at + 1], p.rgba[at + 2], 255);
}

// A plain mesh goes to the GPU without uvs and samples the white pixel of the frame's atlas; a
// mesh with uvs keeps its own. Both show their colours where their offsets put them, with small
// and with large vertex counts (16- and 32-bit indices), and scaled when drawn with a scale.
TEST(CachedMeshUnderX, PlainAndFullMeshesDrawTheirColoursAtTheirOffsets) {
  if (!under_x()) GTEST_SKIP() << "runs under a virtual X server, started by CachedMeshGl";
  CachedMesh plain, full, large;
  plain.assign(std::make_shared<GridSource>(4, 4, 10, IM_COL32(220, 30, 30, 255), true), nullptr);
  large.assign(std::make_shared<GridSource>(300, 300, 0.5f, IM_COL32(30, 30, 220, 255), true), nullptr);
  std::optional<screenshot::Picture> picture;
  const int status = run_steps(ImVec2(400, 300), [&](int frame, ImDrawList* list) {
    if (frame == 1) {
      // The uvs of a mesh that keeps them: the white pixel of the atlas built for this run.
      MeshData d;
      const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
      const ImDrawVert v[4] = {{ImVec2(0, 0), white, IM_COL32(30, 200, 30, 255)},
                               {ImVec2(40, 0), white, IM_COL32(30, 200, 30, 255)},
                               {ImVec2(40, 40), white, IM_COL32(30, 200, 30, 255)},
                               {ImVec2(0, 40), white, IM_COL32(30, 200, 30, 255)}};
      const ImDrawIdx i[6] = {0, 1, 2, 0, 2, 3};
      d.append(v, 4, i, 6);
      d.texture = ImGui::GetIO().Fonts->TexID;
      full.assign(std::move(d));
    }
    plain.draw(list, ImVec2(50, 60));
    full.draw(list, ImVec2(150, 60));
    large.draw(list, ImVec2(250, 60));
    plain.draw(list, ImVec2(50, 160), 2);  // 80 by 80 pixels from (50, 160)
    if (frame == 3) screenshot::request();
    if (frame > 3 && !picture) picture = screenshot::take();
    return picture.has_value() || frame > 30;
  });
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(picture);
  EXPECT_EQ(pixel(*picture, 70, 80), IM_COL32(220, 30, 30, 255));
  EXPECT_EQ(pixel(*picture, 170, 80), IM_COL32(30, 200, 30, 255));
  EXPECT_EQ(pixel(*picture, 320, 130), IM_COL32(30, 30, 220, 255));
  EXPECT_NE(pixel(*picture, 120, 80), IM_COL32(220, 30, 30, 255)) << "nothing between the meshes";
  EXPECT_EQ(pixel(*picture, 120, 230), IM_COL32(220, 30, 30, 255)) << "the scaled mesh reaches twice as far";
  EXPECT_NE(pixel(*picture, 140, 200), IM_COL32(220, 30, 30, 255)) << "and no farther";
}

// A mesh of 400,000 triangles drawn for a few frames: the rasterizer is given it in pieces and
// keeps a few pieces' worth of binned triangles at most, not the whole mesh for each frame in
// flight; the window's thread waits for it only after each few pieces, so it bins the next piece
// while the rasterizer's threads draw the one before.
TEST(CachedMeshUnderX, ALargeMeshLeavesTheRasterizerLittleToHold) {
  if (!under_x()) GTEST_SKIP() << "runs under a virtual X server, started by CachedMeshGl";
  CachedMesh grid;
  double before = 0, after = 0;
  std::size_t calls_before = 0, calls_after = 0, waits_before = 0, waits_after = 0;
  const int status = run_steps(ImVec2(1000, 800), [&](int frame, ImDrawList* list) {
    if (frame == 3) {
      before = resident_bytes();
      calls_before = mesh_draw_calls();
      waits_before = mesh_rasterizer_waits();
      grid.assign(std::make_shared<GridSource>(500, 400, 2, IM_COL32(200, 120, 40, 255), true), nullptr);
    }
    if (frame >= 3) grid.draw(list, ImVec2(0, 0));
    if (frame == 9) {
      after = resident_bytes();
      calls_after = mesh_draw_calls();
      waits_after = mesh_rasterizer_waits();
    }
    return frame >= 9;
  });
  ASSERT_EQ(status, 0);
  const std::size_t indices = 500 * 400 * 6;
  // Frames 3 to 8 were rendered (the ninth is still being made).
  const std::size_t pieces = 6 * (indices / kSoftwarePieceIndices);
  EXPECT_GE(calls_after - calls_before, pieces) << "given in pieces";
  const std::size_t held = kSoftwarePiecesHeld;
  EXPECT_GE(waits_after - waits_before, pieces / held - 6) << "at most " << held << " pieces held";
  EXPECT_LE(waits_after - waits_before, pieces / held + 6) << "no wait after every piece";
  // The mesh itself on the GPU: 201,000 vertices without uvs and 1.2 million indices (7 MB).
  // What the rasterizer holds beside it grows with the pieces it is given: about 4.5 MB more
  // with pieces of 8,192 triangles, 8.7 MB with pieces twice that size. A 20,000-shape design
  // at 3840x2160 is drawn as such pieces, and what the rasterizer holds of them is a large
  // share of what the design costs beyond its file.
  EXPECT_LT(after - before, 14e6) << "resident memory grew by " << (after - before) / 1e6 << " MB";
}

// A mesh written from vertices and indices it holds (as a canvas run holds its shapes'
// paintings joined), flat colours: let go once uploaded.
class HeldSource : public MeshSource {
 public:
  HeldSource(std::vector<PlainVertex> vertices, std::vector<std::uint32_t> indices)
      : vertices_(std::move(vertices)), indices_(std::move(indices)) {}
  std::size_t vertex_count() const override { return vertices_.size(); }
  std::size_t index_count() const override { return indices_.size(); }
  void write(ImDrawVert* v, std::uint32_t* i) const override {
    for (const PlainVertex& p : vertices_) *v++ = ImDrawVert{p.pos, ImVec2(0, 0), p.col};
    std::copy(indices_.begin(), indices_.end(), i);
  }
  bool plain() const override { return true; }
  void write_plain(PlainVertex* v, std::uint32_t* i) const override {
    std::copy(vertices_.begin(), vertices_.end(), v);
    std::copy(indices_.begin(), indices_.end(), i);
  }

 private:
  std::vector<PlainVertex> vertices_;
  std::vector<std::uint32_t> indices_;
};

// Meshes written from sources made among records that stay (as a canvas keeps an entry a
// shape), then painted again smaller (as after a zoom): once the new ones are uploaded, the
// sources and the old meshes' buffers they let go of go back to the system, not kept by the
// process as free heap between the records.
TEST(CachedMeshUnderX, MemoryLetGoAfterUploadsGoesBackToTheSystem) {
  if (!under_x()) GTEST_SKIP() << "runs under a virtual X server, started by CachedMeshGl";
  constexpr int kMeshes = 80, kRecords = 250;
  std::vector<std::unique_ptr<std::array<char, 160>>> records;  // stay for the whole test
  std::vector<CachedMesh> meshes(kMeshes);
  auto paint = [&](int vertex_count) {
    for (CachedMesh& mesh : meshes) {
      std::vector<PlainVertex> vertices;
      vertices.reserve(std::size_t(vertex_count));
      for (int v = 0; v < vertex_count; ++v)
        vertices.push_back({ImVec2(float(v % 100) * 0.2f, float(v / 100) * 0.2f), IM_COL32(200, 90, 40, 255)});
      std::vector<std::uint32_t> indices(std::size_t(vertex_count) * 3);
      for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = std::uint32_t((i / 3 + i % 3) % std::size_t(vertex_count));
      mesh.assign(std::make_shared<HeldSource>(std::move(vertices), std::move(indices)), nullptr);
      for (int r = 0; r < kRecords; ++r) records.push_back(std::make_unique<std::array<char, 160>>());
    }
  };
  double before = 0, after = 0;
  const int status = run_steps(ImVec2(400, 300), [&](int frame, ImDrawList* list) {
    if (frame == 3) {
      // A large block freed first, as a program that read a file has done: the heap then serves
      // blocks of the sources' size itself instead of mapping each apart.
      { std::vector<char> read(8 << 20, 1); }
      before = resident_bytes();
      records.reserve(2 * kMeshes * kRecords);
      paint(10000);
    }
    if (frame == 6) paint(2500);
    if (frame >= 3)
      for (const CachedMesh& m : meshes) m.draw(list, ImVec2(10, 10));
    if (frame == 10) after = resident_bytes();
    return frame >= 10;
  });
  ASSERT_EQ(status, 0);
  // What stays: the records (7 MB with the heap's share) and the last meshes on the GPU
  // (vertices without uvs and 16-bit indices: 3.6 MB). The first meshes and the sources took
  // 40 MB more.
  const double kept = double(2 * kMeshes * kRecords) * 176 + double(kMeshes) * 2500 * (sizeof(PlainVertex) + 3 * 2);
  EXPECT_LT(after - before, kept + 8e6) << "resident memory grew by " << (after - before) / 1e6 << " MB for "
                                        << kept / 1e6 << " MB kept";
}

// Two overlapping translucent squares as one mesh (their colours straight, as the toolkit's).
// Appends to `d` a square of one colour, `side` wide, its top left corner at `at`.
void append_square(MeshData& d, ImVec2 at, float side, ImU32 colour) {
  const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
  const ImDrawVert v[4] = {{at, white, colour},
                           {ImVec2(at.x + side, at.y), white, colour},
                           {ImVec2(at.x + side, at.y + side), white, colour},
                           {ImVec2(at.x, at.y + side), white, colour}};
  const ImDrawIdx i[6] = {0, 1, 2, 0, 2, 3};
  d.append(v, 4, i, 6);
}

MeshData translucent_squares() {
  MeshData d;
  append_square(d, ImVec2(0, 0), 60, IM_COL32(230, 40, 40, 140));
  append_square(d, ImVec2(30, 30), 60, IM_COL32(40, 60, 230, 100));
  d.texture = ImGui::GetIO().Fonts->TexID;
  return d;
}

// What a kept layer holds is what its draws painted: drawn again in later frames (without the
// draws) over a background, its translucent parts blend as the draws themselves do on the screen.
TEST(CachedMeshUnderX, AKeptLayerShowsWhatItsDrawsPaintedOnTheScreen) {
  if (!under_x()) GTEST_SKIP() << "runs under a virtual X server, started by CachedMeshGl";
  CachedMesh squares;
  KeptLayer layer;
  set_layers_enabled(true);
  std::optional<screenshot::Picture> picture;
  int kept_frames = 0;
  const int status = run_steps(ImVec2(400, 200), [&](int frame, ImDrawList* list) {
    if (frame == 1) squares.assign(translucent_squares());
    const ImVec2 a(20, 20), b(220, 20);
    for (ImVec2 at : {a, b}) list->AddRectFilled(ImVec2(at.x + 45, at.y - 10), ImVec2(at.x + 110, at.y + 110), IM_COL32(200, 200, 120, 255));
    squares.draw(list, a);  // straight onto the screen, every frame
    const ImVec2 lo(b.x - 5, b.y - 15), hi(b.x + 120, b.y + 120);
    if (layer.holds(7)) {
      layer.draw(list, lo, hi);
      ++kept_frames;
    } else {
      layer.begin(list, 7);
      squares.draw(list, b);
      layer.end(list, lo, hi);
    }
    if (frame == 4) screenshot::request();
    if (frame > 4 && !picture) picture = screenshot::take();
    return picture.has_value() || frame > 30;
  });
  set_layers_enabled(false);
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(picture);
  EXPECT_GE(kept_frames, 3) << "frames that drew the kept picture alone";
  auto near = [](ImU32 x, ImU32 y) {
    for (int shift : {0, 8, 16})
      if (std::abs(int((x >> shift) & 0xFF) - int((y >> shift) & 0xFF)) > 2) return false;
    return true;
  };
  // Each square alone, both together, each over the background, and the background alone.
  const int points[][2] = {{10, 10}, {80, 80}, {45, 45}, {50, 10}, {100, 100}, {60, 45}, {105, 0}, {-10, 50}};
  for (const auto& p : points) {
    SCOPED_TRACE(testing::Message() << p[0] << ", " << p[1]);
    const ImU32 direct = pixel(*picture, 20 + p[0], 20 + p[1]), kept = pixel(*picture, 220 + p[0], 20 + p[1]);
    EXPECT_TRUE(near(direct, kept)) << std::hex << direct << " drawn, " << kept << " kept";
  }
  EXPECT_FALSE(near(pixel(*picture, 30, 30), pixel(*picture, 10, 150))) << "the squares show";
}

// A picture painted stretch by stretch over several frames (the mesh cut between triangles,
// each frame going on over what the ones before painted) is, pixel for pixel, the one a single
// frame paints; until it is complete it is not one that holds() its key.
TEST(CachedMeshUnderX, AKeptLayerPaintedOverFramesIsTheOnePaintedInOne) {
  if (!under_x()) GTEST_SKIP() << "runs under a virtual X server, started by CachedMeshGl";
  // Many overlapping translucent squares: the order of their triangles shows in every pixel.
  auto squares_mesh = [] {
  MeshData d;
  for (int k = 0; k < 60; ++k) {
    const ImVec2 at(float((k * 37) % 110), float((k * 53) % 90));
    const float side = 30 + float((k * 11) % 50);
    append_square(d, at, side, IM_COL32((k * 71) % 256, (k * 29) % 256, (k * 113) % 256, 60 + (k * 17) % 150));
  }
  d.texture = ImGui::GetIO().Fonts->TexID;
  return d;
  };
  CachedMesh squares;
  KeptLayer whole, parts;
  set_layers_enabled(true);
  std::optional<screenshot::Picture> picture;
  const ImVec2 a(10, 10), b(210, 10);
  const ImVec2 alo(a.x - 5, a.y - 5), ahi(a.x + 170, a.y + 150), blo(b.x - 5, b.y - 5), bhi(b.x + 170, b.y + 150);
  std::size_t at = 0;
  int parts_frames = 0;
  bool held_early = false, asked = false;
  const std::size_t stretch = 3 * 7;  // a stretch that ends inside a square now and then
  const int status = run_steps(ImVec2(400, 200), [&](int frame, ImDrawList* list) {
    if (frame == 1) squares.assign(squares_mesh());
    list->AddRectFilled(ImVec2(0, 0), ImVec2(400, 200), IM_COL32(200, 200, 120, 255));
    if (whole.holds(1)) {
      whole.draw(list, alo, ahi);
    } else if (frame > 2) {  // the window has its size then
      whole.begin(list, 1);
      squares.draw(list, a);
      whole.end(list, alo, ahi);
    }
    if (parts.holds(2)) {
      parts.draw(list, blo, bhi);
    } else if (frame > 2) {  // the window has its size then
      parts.begin_part(list, 2, at == 0, true);
      squares.draw_range(list, b, at, stretch);
      parts.end_part(list);
      at += stretch;
      ++parts_frames;
      held_early = held_early || parts.holds(2);
      if (at >= squares.index_count()) {
        parts.complete();
        parts.draw(list, blo, bhi);
      }
    }
    if (!picture && !asked && parts.holds(2) && frame > parts_frames + 2) {
      screenshot::request();
      asked = true;
    } else if (asked && !picture) {
      picture = screenshot::take();
    }
    return picture.has_value() || frame > 200;
  });
  set_layers_enabled(false);
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(picture);
  EXPECT_FALSE(held_early) << "an incomplete picture was taken as whole";
  EXPECT_GT(parts_frames, 10);
  int differing = 0, coloured = 0;
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 170; ++x) {
      const ImU32 one = pixel(*picture, int(alo.x) + x, int(alo.y) + y);
      const ImU32 many = pixel(*picture, int(blo.x) + x, int(blo.y) + y);
      differing += one != many;
      coloured += one != IM_COL32(200, 200, 120, 255);
    }
  EXPECT_EQ(differing, 0) << "pixels that differ";
  EXPECT_GT(coloured, 5000) << "the squares show";
}

}  // namespace
}  // namespace wd::mesh
