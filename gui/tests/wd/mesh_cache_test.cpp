// Cached meshes, headless: what a draw records into the draw list and what it stands for.
#include "wd/mesh_cache.hpp"

#include <gtest/gtest.h>

#include "support/gui_harness.hpp"

namespace wd::mesh {
namespace {

MeshData triangle(ImU32 colour) {
  const ImDrawVert v[3] = {{ImVec2(0, 0), ImVec2(0, 0), colour},
                           {ImVec2(10, 0), ImVec2(0, 0), colour},
                           {ImVec2(0, 10), ImVec2(0, 0), colour}};
  const ImDrawIdx i[3] = {0, 1, 2};
  MeshData d;
  d.append(v, 3, i, 3);
  return d;
}

// The cached-mesh callbacks of the window's draw list in the last frame, in order.
std::vector<DrawnMesh> drawn(const ImDrawList* list) {
  std::vector<DrawnMesh> out;
  for (const ImDrawCmd& cmd : list->CmdBuffer)
    if (auto m = drawn_mesh(cmd)) out.push_back(*m);
  return out;
}

// A draw of a range that starts past the mesh's first index gives the range, not the indices up
// to its end counted from the buffer's start (which read past the buffer on a GPU).
TEST(CachedMesh, EachDrawCallGivesTheRestOfItsRangeOrOnePiece) {
  constexpr std::size_t P = kSoftwarePieceIndices;
  struct Case {
    std::size_t at, end;
    bool soft;
    std::size_t given, expected;
  } cases[] = {
      {0, 300, false, 0, 300},          {100, 400, false, 0, 300},        {5 * P, 5 * P + 3, false, 0, 3},
      {400, 400, false, 0, 0},          {0, 10 * P, true, 0, P},          {0, 10 * P, true, P - 30, 30},
      {7 * P, 7 * P + 12, true, 0, 12}, {3 * P, 10 * P, true, P, P},
  };
  for (const auto& c : cases)
    EXPECT_EQ(piece_indices(c.at, c.end, c.soft, c.given), c.expected)
        << c.at << ".." << c.end << (c.soft ? " soft" : " gpu") << " given " << c.given;
}

TEST(CachedMesh, AppendCountsIndicesFromEachPiece) {
  MeshData d = triangle(IM_COL32_WHITE);
  const MeshData second = triangle(IM_COL32_BLACK);
  const ImDrawIdx i[3] = {0, 1, 2};
  d.append(second.vertices.data(), 3, i, 3);
  EXPECT_EQ(d.vertices.size(), 6u);
  EXPECT_EQ(d.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
}

TEST(CachedMesh, DrawRecordsOneCallbackAndTheResetWithoutVertices) {
  wd::test::GuiHarness h;
  CachedMesh mesh;
  mesh.assign(triangle(IM_COL32(200, 10, 10, 255)));
  const ImDrawList* list = nullptr;
  int vertices_before = 0, vertices_after = 0;
  h.frame([&] {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    list = dl;
    dl->PushClipRect(ImVec2(20, 30), ImVec2(200, 300), true);
    vertices_before = dl->VtxBuffer.Size;
    mesh.draw(dl, ImVec2(40, 50));
    vertices_after = dl->VtxBuffer.Size;
    dl->PopClipRect();
  });
  EXPECT_EQ(vertices_after, vertices_before);
  int at = -1;
  for (int i = 0; i < list->CmdBuffer.Size; ++i)
    if (drawn_mesh(list->CmdBuffer[i])) at = i;
  ASSERT_GE(at, 0);
  ASSERT_LT(at + 1, list->CmdBuffer.Size);
  EXPECT_EQ(list->CmdBuffer[at + 1].UserCallback, ImDrawCallback_ResetRenderState);
  const ImVec4 clip = list->CmdBuffer[at].ClipRect;
  EXPECT_EQ(clip.x, 20);
  EXPECT_EQ(clip.w, 300);
  const DrawnMesh m = *drawn_mesh(list->CmdBuffer[at]);
  EXPECT_EQ(m.offset.x, 40);
  EXPECT_EQ(m.offset.y, 50);
  EXPECT_EQ(m.data->vertices[1].pos.x, 10);  // positions stay at a zero offset
  // The harness reads callbacks as what they draw.
  EXPECT_TRUE(h.drew_colour(IM_COL32(200, 10, 10, 255), ImRect(49, 50, 51, 51)));
  EXPECT_FALSE(h.drew_colour(IM_COL32(200, 10, 10, 255), ImRect(0, 0, 11, 11)));
}

TEST(CachedMesh, EachDrawKeepsItsOwnOffsetAndMeshUntilTheNextFrame) {
  wd::test::GuiHarness h;
  CachedMesh mesh;
  mesh.assign(triangle(IM_COL32_WHITE));
  const ImDrawList* list = nullptr;
  h.frame([&] {
    list = ImGui::GetWindowDrawList();
    mesh.draw(ImGui::GetWindowDrawList(), ImVec2(1, 2));
    mesh.draw(ImGui::GetWindowDrawList(), ImVec2(3, 4));
    // Replaced after drawing: the recorded draws still show the mesh they were made with.
    mesh.assign(triangle(IM_COL32_BLACK));
  });
  auto d = drawn(list);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].offset.x, 1);
  EXPECT_EQ(d[1].offset.y, 4);
  EXPECT_EQ(d[0].data->vertices[0].col, IM_COL32_WHITE);
  EXPECT_EQ(mesh.data().vertices[0].col, IM_COL32_BLACK);

  h.frame([&] { mesh.draw(ImGui::GetWindowDrawList(), ImVec2(5, 6)); });
  d = drawn(list);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].offset.x, 5);
  EXPECT_EQ(d[0].data->vertices[0].col, IM_COL32_BLACK);
}

// A source that says when it is let go.
struct WatchedSource : MeshSource {
  bool* gone;
  explicit WatchedSource(bool* g) : gone(g) {}
  ~WatchedSource() override { *gone = true; }
  std::size_t vertex_count() const override { return 3; }
  std::size_t index_count() const override { return 3; }
  void write(ImDrawVert* v, std::uint32_t* i) const override {
    const MeshData t = triangle(IM_COL32_WHITE);
    std::copy(t.vertices.begin(), t.vertices.end(), v);
    std::copy(t.indices.begin(), t.indices.end(), i);
  }
};

TEST(CachedMesh, ReleasedDrawsLetTheirMeshGoBeforeTheNextFrame) {
  wd::test::GuiHarness h;
  bool gone = false;
  {
    CachedMesh mesh;
    mesh.assign(std::make_shared<WatchedSource>(&gone), nullptr);
    h.frame([&] { mesh.draw(ImGui::GetWindowDrawList(), ImVec2(0, 0)); });
  }
  EXPECT_FALSE(gone);  // the recorded draw still holds it for the frame's rendering
  release_recorded_draws();
  EXPECT_TRUE(gone);
}

TEST(CachedMesh, AnEmptyMeshRecordsNothing) {
  wd::test::GuiHarness h;
  CachedMesh mesh;
  const ImDrawList* list = nullptr;
  int commands_before = 0, commands_after = 0;
  h.frame([&] {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    list = dl;
    commands_before = dl->CmdBuffer.Size;
    mesh.draw(dl, ImVec2(0, 0));
    commands_after = dl->CmdBuffer.Size;
  });
  EXPECT_EQ(commands_after, commands_before);
  EXPECT_TRUE(drawn(list).empty());
}

}  // namespace
}  // namespace wd::mesh
