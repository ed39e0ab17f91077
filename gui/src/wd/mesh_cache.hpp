#pragma once
// A mesh painted once and drawn again every frame at a moving offset. Its vertices (ImDrawVert
// layout, positions at a zero offset) and 32-bit indices are kept on the CPU, or written on demand
// from a source that holds them in pieces of its own, and uploaded to an OpenGL vertex and index
// buffer the first time they are drawn; each frame adds one draw-list
// callback that draws the buffer moved by the offset, clipped to the command's clip rect, with
// the mesh's texture bound, followed by the backend's render state reset. A frame's CPU cost is
// then the callback alone, whatever the size of the mesh.
//
// Without a GL context (tests, benches) the callback is recorded and never run; `drawn_mesh`
// reads back what a recorded callback stands for.
#include <imgui.h>

#include <cstdint>
#include <functional>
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

// A vertex of a mesh painted in flat colours only: every uv is the font atlas's white pixel.
struct PlainVertex {
  ImVec2 pos;
  ImU32 col;
};

// Vertices and indices held elsewhere (pieces the caller keeps anyway), written out whole only
// when the mesh is uploaded or read, so the pieces are the one copy on the CPU.
class MeshSource {
 public:
  virtual ~MeshSource() = default;
  virtual std::size_t vertex_count() const = 0;
  virtual std::size_t index_count() const = 0;
  // Writes vertex_count() vertices and index_count() indices, counted from the first vertex.
  virtual void write(ImDrawVert* vertices, std::uint32_t* indices) const = 0;
  // Whether every vertex samples only the white pixel. Such a mesh goes to the GPU without uvs
  // and is drawn with the white pixel of the atlas current when it is drawn, so a rebuilt atlas
  // (glyphs or sizes added) leaves it valid.
  virtual bool plain() const { return false; }
  // For a plain source: the vertices without their uvs, and the indices.
  virtual void write_plain(PlainVertex* /*vertices*/, std::uint32_t* /*indices*/) const {}
};

class CachedMesh {
 public:
  CachedMesh();
  ~CachedMesh();
  CachedMesh(const CachedMesh&) = delete;
  CachedMesh& operator=(const CachedMesh&) = delete;

  // Replaces the mesh; callbacks recorded before keep drawing the mesh they were recorded with.
  void assign(MeshData data);
  // Replaces the mesh by one written from `source` when it is first uploaded or read; the source
  // must not change afterwards (a new painting is a new source). Once uploaded the source is let
  // go: the GPU holds the only copy, and data() has nothing more to read.
  void assign(std::shared_ptr<const MeshSource> source, ImTextureID texture);
  void clear();
  // The vertices and indices (a source's are written out by this read and kept).
  const MeshData& data() const;
  bool empty() const;

  // Records the draw into `list` at `offset` (added to every position, after each was multiplied
  // by `scale`): one callback under the list's current clip rect, then
  // ImDrawCallback_ResetRenderState. Nothing is added when empty. A plain source's mesh is drawn
  // with the list's current texture and white pixel.
  void draw(ImDrawList* list, ImVec2 offset, float scale = 1) const;
  // The same for the whole triangles of indices first..first+count only (a mesh drawn over
  // several frames, stretch by stretch, paints what one draw paints).
  void draw_range(ImDrawList* list, ImVec2 offset, std::size_t first, std::size_t count, float scale = 1) const;
  std::size_t index_count() const;

  struct Shared;  // the data with its GL objects, kept alive by the draws recorded with it

 private:
  std::shared_ptr<Shared> shared_;
};

// What a recorded cached-mesh callback draws: the mesh, the offset it is moved by and the scale
// its positions are multiplied by first.
struct DrawnMesh {
  const MeshData* data = nullptr;
  ImVec2 offset{0, 0};
  float scale = 1;
  std::size_t first = 0, count = 0;  // the indices drawn
  ImVec2 at(ImVec2 pos) const { return ImVec2(pos.x * scale + offset.x, pos.y * scale + offset.y); }
};
// The mesh behind `cmd` when it is a cached-mesh callback, else nothing.
std::optional<DrawnMesh> drawn_mesh(const ImDrawCmd& cmd);

// Lets go of the draws recorded in the current context's frame, and of the meshes they keep
// alive, now rather than when the next frame records: for a frame that will never be rendered
// (its callbacks must not be run or read afterwards).
void release_recorded_draws();

// A layer: what a stretch of a frame's draws painted, kept on the GPU as a picture of the
// framebuffer's size and drawn again, whole, in later frames while what it shows stays the same
// (a canvas that the pointer only moves over is then one textured quad, however many meshes it
// holds). begin() and end() bracket the draws that paint it, in the draw list that holds them;
// draw() puts the picture back over a rectangle. Layers are used only where the renderer runs
// draw-list callbacks (set_layers_enabled); elsewhere callers paint as before.
class KeptLayer {
 public:
  KeptLayer();
  ~KeptLayer();
  KeptLayer(const KeptLayer&) = delete;
  KeptLayer& operator=(const KeptLayer&) = delete;

  // Whether the layer holds a painting for `key` that can be drawn again.
  bool holds(std::uint64_t key) const;
  // The draws recorded into `list` from here to end() paint the layer for `key` (cleared first)
  // instead of the screen; end() then draws the layer over `min`..`max`.
  void begin(ImDrawList* list, std::uint64_t key);
  void end(ImDrawList* list, ImVec2 min, ImVec2 max);
  // A painting made over several frames: each frame brackets a stretch of its draws with
  // begin_part() and end_part(); `start` clears the picture first, else the draws paint over
  // what the stretches before painted for the same key. `timed` measures how long the GPU took
  // for the stretch (last_paint_seconds). complete() makes the picture one that holds() and
  // draw() show, unless a frame it was painted in was let go unrendered (intact() is false then:
  // it must be begun again).
  void begin_part(ImDrawList* list, std::uint64_t key, bool start, bool timed);
  void end_part(ImDrawList* list);
  void complete();
  bool intact() const;
  // The GPU time of the stretch timed last, once it was rendered (then forgotten).
  std::optional<double> last_paint_seconds();
  // Draws the part of the picture painted over `from_min`..`from_max` (display coordinates when
  // it was painted) over `min`..`max`: a picture shown for a view moved or zoomed since.
  void draw_from(ImDrawList* list, ImVec2 min, ImVec2 max, ImVec2 from_min, ImVec2 from_max) const;
  void swap(KeptLayer& other) noexcept;
  // Draws the layer's painting over `min`..`max` (display coordinates) under the clip rect.
  void draw(ImDrawList* list, ImVec2 min, ImVec2 max) const;
  void clear();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};
// `repaint` asks for a frame (from the renderer) when a layer's painting was lost.
void set_layers_enabled(bool enabled, std::function<void()> repaint = {});
bool layers_enabled();
// What a recorded callback that draws a layer's painting stands for: the key it was painted for.
std::optional<std::uint64_t> drawn_layer(const ImDrawCmd& cmd);
// What a recorded callback that begins or ends a stretch of a layer's painting stands for: the
// key painted, whether it begins (else ends) the stretch and whether the picture starts empty.
struct LayerPaint {
  std::uint64_t key = 0;
  bool begins = false;
  bool clears = false;
};
std::optional<LayerPaint> painted_layer(const ImDrawCmd& cmd);

// Indices one draw call gives a software rasterizer at most (see draw_callback). What the
// rasterizer keeps of the pieces it binned grows with their size; pieces of 8,192 triangles hold
// half what pieces twice as large did, and a pan over 20,000 shapes at 3840x2160 costs the same.
constexpr std::size_t kSoftwarePieceIndices = 3 * 8192;
// The indices the next draw call of a mesh's range gives, from index `at` to `end`: the rest of
// the range, or on a software rasterizer what is left of its piece after `given_unfinished`.
std::size_t piece_indices(std::size_t at, std::size_t end, bool soft, std::size_t given_unfinished);
// How many draw calls cached meshes were given so far (each piece counts).
std::size_t mesh_draw_calls();
// Pieces a software rasterizer is given before the window waits for it to finish them.
constexpr int kSoftwarePiecesHeld = 2;
// How many times cached meshes waited for a software rasterizer to finish.
std::size_t mesh_rasterizer_waits();

// Called after a frame is rendered: when uploads in it let go of the sources they were written
// from, or buffers of replaced meshes were deleted, gives the heap's free pages back to the
// system (what was let go lay between allocations that stay). True when it did.
bool return_freed_memory();

}  // namespace wd::mesh
