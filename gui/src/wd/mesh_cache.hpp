#pragma once
// A mesh painted once and drawn again every frame at a moving offset. Its vertices (ImDrawVert
// layout, positions at a zero offset) and 32-bit indices are kept on the CPU and uploaded to an
// OpenGL vertex and index buffer the first time they are drawn; each frame adds one draw-list
// callback that draws the buffer moved by the offset, clipped to the command's clip rect, with
// the mesh's texture bound, followed by the backend's render state reset. A frame's CPU cost is
// then the callback alone, whatever the size of the mesh.
//
// Without a GL context (tests, benches) the callback is recorded and never run; `drawn_mesh`
// reads back what a recorded callback stands for.
#include <imgui.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace wd::mesh {

struct MeshData {
  std::vector<ImDrawVert> vertices;
  std::vector<std::uint32_t> indices;
  ImTextureID texture = nullptr;

  bool empty() const { return indices.empty(); }
  // Appends vertices and indices counted from the first of `vertices`.
  void append(const ImDrawVert* vertices, std::size_t vertex_count, const ImDrawIdx* indices, std::size_t index_count);
};

class CachedMesh {
 public:
  CachedMesh();
  ~CachedMesh();
  CachedMesh(const CachedMesh&) = delete;
  CachedMesh& operator=(const CachedMesh&) = delete;

  // Replaces the mesh; callbacks recorded before keep drawing the mesh they were recorded with.
  void assign(MeshData data);
  void clear();
  const MeshData& data() const;
  bool empty() const { return data().empty(); }

  // Records the draw into `list` at `offset` (added to every position): one callback under the
  // list's current clip rect, then ImDrawCallback_ResetRenderState. Nothing is added when empty.
  void draw(ImDrawList* list, ImVec2 offset) const;

  struct Shared;  // the data with its GL objects, kept alive by the draws recorded with it

 private:
  std::shared_ptr<Shared> shared_;
};

// What a recorded cached-mesh callback draws: the mesh and the offset it is moved by.
struct DrawnMesh {
  const MeshData* data = nullptr;
  ImVec2 offset{0, 0};
};
// The mesh behind `cmd` when it is a cached-mesh callback, else nothing.
std::optional<DrawnMesh> drawn_mesh(const ImDrawCmd& cmd);

}  // namespace wd::mesh
