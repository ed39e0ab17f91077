#include "wd/mesh_cache.hpp"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstddef>
#include <deque>

namespace wd::mesh {

void MeshData::append(const ImDrawVert* v, std::size_t vertex_count, const ImDrawIdx* idx, std::size_t index_count) {
  const auto base = static_cast<std::uint32_t>(vertices.size());
  vertices.insert(vertices.end(), v, v + vertex_count);
  for (std::size_t i = 0; i < index_count; ++i) indices.push_back(base + idx[i]);
}

struct CachedMesh::Shared {
  MeshData data;
  std::shared_ptr<const MeshSource> source;  // when set, `data` is written from it on demand
  bool written = false;
  // Indices on the GPU once a source was uploaded (the source is let go then).
  std::size_t uploaded_indices = 0;
  std::size_t index_count() const {
    return source ? source->index_count() : uploaded_indices ? uploaded_indices : data.indices.size();
  }
  const MeshData& full() {
    if (source && !written) {
      data.vertices.resize(source->vertex_count());
      data.indices.resize(source->index_count());
      source->write(data.vertices.data(), data.indices.data());
      written = true;
    }
    return data;
  }
  // GL objects, made on the first draw with a context; the program the vertex layout was bound for.
  GLuint vao = 0, vbo = 0, ebo = 0;
  GLint program = 0;
  ~Shared() {
    if (vao) glDeleteVertexArrays(1, &vao);
    if (vbo) glDeleteBuffers(1, &vbo);
    if (ebo) glDeleteBuffers(1, &ebo);
  }
};

namespace {

struct Draw {
  std::shared_ptr<CachedMesh::Shared> mesh;
  ImVec2 offset;
};

// The draws recorded in a context's current frame. They stay until that context's next frame
// records again, so its draw data can be rendered (or read) in between; the mesh lives as long.
struct FrameDraws {
  ImGuiContext* context = nullptr;
  int frame = -1;
  std::deque<Draw> draws;
};

constexpr std::size_t kContexts = 8;

std::deque<FrameDraws>& recorded_frames() {
  static std::deque<FrameDraws> frames;  // most recently used first
  return frames;
}

Draw* record(std::shared_ptr<CachedMesh::Shared> mesh, ImVec2 offset) {
  auto& frames = recorded_frames();
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  const int frame = ctx ? ImGui::GetFrameCount() : 0;
  auto it = std::find_if(frames.begin(), frames.end(), [&](const FrameDraws& f) { return f.context == ctx; });
  if (it == frames.end()) {
    if (frames.size() >= kContexts) frames.pop_back();
    frames.push_front(FrameDraws{ctx, frame, {}});
    it = frames.begin();
  } else if (it != frames.begin()) {
    FrameDraws moved = std::move(*it);
    frames.erase(it);
    frames.push_front(std::move(moved));
    it = frames.begin();
  }
  if (it->frame != frame) {
    it->draws.clear();
    it->frame = frame;
  }
  it->draws.push_back(Draw{std::move(mesh), offset});
  return &it->draws.back();
}

void upload(CachedMesh::Shared& m, GLint program) {
  if (!m.vao) {
    glGenVertexArrays(1, &m.vao);
    glGenBuffers(1, &m.vbo);
    glGenBuffers(1, &m.ebo);
  }
  glBindVertexArray(m.vao);
  if (m.program == 0) {
    // A source is written out for the upload only; the GPU keeps the mesh from then on.
    MeshData scratch;
    const MeshData* data = &m.data;
    if (m.source && !m.written) {
      scratch.vertices.resize(m.source->vertex_count());
      scratch.indices.resize(m.source->index_count());
      m.source->write(scratch.vertices.data(), scratch.indices.data());
      data = &scratch;
    }
    glBindBuffer(GL_ARRAY_BUFFER, m.vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data->vertices.size() * sizeof(ImDrawVert)),
                 data->vertices.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m.ebo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(data->indices.size() * sizeof(std::uint32_t)),
                 data->indices.data(), GL_STATIC_DRAW);
    if (m.source && !m.written) {
      // The GPU holds the mesh now: the pieces it was written from are let go, so they are not
      // kept twice (a source's owner may keep them alive itself if it needs them again).
      m.uploaded_indices = scratch.indices.size();
      m.source.reset();
    }
  } else {
    glBindBuffer(GL_ARRAY_BUFFER, m.vbo);
  }
  // The backend's shader names its inputs Position, UV and Color.
  const GLint pos = glGetAttribLocation(static_cast<GLuint>(program), "Position");
  const GLint uv = glGetAttribLocation(static_cast<GLuint>(program), "UV");
  const GLint col = glGetAttribLocation(static_cast<GLuint>(program), "Color");
  const auto stride = static_cast<GLsizei>(sizeof(ImDrawVert));
  auto bind = [&](GLint loc, GLint size, GLenum type, GLboolean normalized, std::size_t offset) {
    if (loc < 0) return;
    glEnableVertexAttribArray(static_cast<GLuint>(loc));
    glVertexAttribPointer(static_cast<GLuint>(loc), size, type, normalized, stride,
                          reinterpret_cast<const void*>(offset));
  };
  bind(pos, 2, GL_FLOAT, GL_FALSE, offsetof(ImDrawVert, pos));
  bind(uv, 2, GL_FLOAT, GL_FALSE, offsetof(ImDrawVert, uv));
  bind(col, 4, GL_UNSIGNED_BYTE, GL_TRUE, offsetof(ImDrawVert, col));
  m.program = program;
}

// Runs inside the OpenGL 3 backend's render loop: its program, blending and viewport are set.
void draw_callback(const ImDrawList*, const ImDrawCmd* cmd) {
  const auto* d = static_cast<const Draw*>(cmd->UserCallbackData);
  CachedMesh::Shared& m = *d->mesh;
  const ImDrawData* dd = ImGui::GetDrawData();
  if (m.index_count() == 0 || !dd) return;
  GLint program = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  if (program == 0) return;
  const GLint proj_at = glGetUniformLocation(static_cast<GLuint>(program), "ProjMtx");
  if (proj_at < 0) return;
  // The scissor as the backend sets it for an ordinary command.
  const ImVec2 off = dd->DisplayPos, scale = dd->FramebufferScale;
  const float fb_height = dd->DisplaySize.y * scale.y;
  const ImVec2 lo((cmd->ClipRect.x - off.x) * scale.x, (cmd->ClipRect.y - off.y) * scale.y);
  const ImVec2 hi((cmd->ClipRect.z - off.x) * scale.x, (cmd->ClipRect.w - off.y) * scale.y);
  if (hi.x <= lo.x || hi.y <= lo.y) return;
  glScissor(static_cast<GLint>(lo.x), static_cast<GLint>(fb_height - hi.y), static_cast<GLsizei>(hi.x - lo.x),
            static_cast<GLsizei>(hi.y - lo.y));

  GLint vao_before = 0;
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao_before);
  GLint vbo_before = 0;
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &vbo_before);
  if (m.program != program) upload(m, program);
  else glBindVertexArray(m.vao);

  // The projection times a translation by the offset (column-major: the last column moves).
  float proj[16];
  glGetUniformfv(static_cast<GLuint>(program), proj_at, proj);
  float moved[16];
  std::copy(proj, proj + 16, moved);
  for (int r = 0; r < 4; ++r) moved[12 + r] = proj[12 + r] + proj[r] * d->offset.x + proj[4 + r] * d->offset.y;
  glUniformMatrix4fv(proj_at, 1, GL_FALSE, moved);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::intptr_t>(m.data.texture)));
  glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(m.index_count()), GL_UNSIGNED_INT, nullptr);

  glUniformMatrix4fv(proj_at, 1, GL_FALSE, proj);
  glBindVertexArray(static_cast<GLuint>(vao_before));
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(vbo_before));
}

}  // namespace

CachedMesh::CachedMesh() : shared_(std::make_shared<Shared>()) {}
CachedMesh::~CachedMesh() = default;

void CachedMesh::assign(MeshData data) {
  shared_ = std::make_shared<Shared>();
  shared_->data = std::move(data);
}

void CachedMesh::assign(std::shared_ptr<const MeshSource> source, ImTextureID texture) {
  shared_ = std::make_shared<Shared>();
  shared_->data.texture = texture;
  shared_->source = std::move(source);
}

void CachedMesh::clear() { shared_ = std::make_shared<Shared>(); }

const MeshData& CachedMesh::data() const { return shared_->full(); }

bool CachedMesh::empty() const { return shared_->index_count() == 0; }

void CachedMesh::draw(ImDrawList* list, ImVec2 offset) const {
  if (empty()) return;
  list->AddCallback(draw_callback, record(shared_, offset));
  list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

void release_recorded_draws() {
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  auto& frames = recorded_frames();
  std::erase_if(frames, [&](const FrameDraws& f) { return f.context == ctx; });
}

std::optional<DrawnMesh> drawn_mesh(const ImDrawCmd& cmd) {
  if (cmd.UserCallback != draw_callback || !cmd.UserCallbackData) return std::nullopt;
  const auto* d = static_cast<const Draw*>(cmd.UserCallbackData);
  return DrawnMesh{&d->mesh->full(), d->offset};
}

}  // namespace wd::mesh
