#include "wd/mesh_cache.hpp"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <string_view>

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
  // How the GPU holds the mesh: without uvs (a plain source), and with 16-bit indices.
  bool compact = false;
  GLenum index_type = GL_UNSIGNED_INT;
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
  float scale = 1;
  // The list's texture and white pixel when the draw was recorded (what a plain mesh samples).
  ImTextureID texture = nullptr;
  ImVec2 white{0, 0};
};

std::size_t g_draw_calls = 0;
std::size_t g_given_unfinished = 0;  // indices given a software rasterizer since it last finished
int g_pieces_in_flight = 0;           // pieces flushed to it since it last finished
std::size_t g_rasterizer_waits = 0;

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

Draw* record(Draw draw) {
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
  it->draws.push_back(std::move(draw));
  return &it->draws.back();
}

// 32-bit indices packed into 16 bits in place, front to back (each write lands at or before
// the read it follows).
void pack_indices(std::vector<std::uint32_t>& indices) {
  auto* out = reinterpret_cast<std::uint16_t*>(indices.data());
  for (std::size_t i = 0; i < indices.size(); ++i) out[i] = static_cast<std::uint16_t>(indices[i]);
}

void buffer(GLenum target, std::size_t bytes, const void* data) {
  glBufferData(target, static_cast<GLsizeiptr>(bytes), data, GL_STATIC_DRAW);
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
    const bool from_source = m.source && !m.written;
    const std::size_t vertex_count = from_source ? m.source->vertex_count() : m.data.vertices.size();
    const bool short_indices = vertex_count <= 0x10000;
    std::vector<std::uint32_t> indices;
    glBindBuffer(GL_ARRAY_BUFFER, m.vbo);
    if (from_source && m.source->plain()) {
      std::vector<PlainVertex> vertices(vertex_count);
      indices.resize(m.source->index_count());
      m.source->write_plain(vertices.data(), indices.data());
      buffer(GL_ARRAY_BUFFER, vertices.size() * sizeof(PlainVertex), vertices.data());
      m.compact = true;
    } else if (from_source) {
      std::vector<ImDrawVert> vertices(vertex_count);
      indices.resize(m.source->index_count());
      m.source->write(vertices.data(), indices.data());
      buffer(GL_ARRAY_BUFFER, vertices.size() * sizeof(ImDrawVert), vertices.data());
    } else {
      buffer(GL_ARRAY_BUFFER, m.data.vertices.size() * sizeof(ImDrawVert), m.data.vertices.data());
      indices = m.data.indices;  // the data keeps its own for reads
    }
    const std::size_t index_count = indices.size();
    if (short_indices) pack_indices(indices);
    m.index_type = short_indices ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m.ebo);
    buffer(GL_ELEMENT_ARRAY_BUFFER, index_count * (short_indices ? 2 : 4), indices.data());
    if (from_source) {
      // The GPU holds the mesh now: the pieces it was written from are let go, so they are not
      // kept twice (a source's owner may keep them alive itself if it needs them again).
      m.uploaded_indices = index_count;
      m.source.reset();
    }
  } else {
    glBindBuffer(GL_ARRAY_BUFFER, m.vbo);
  }
  // The renderer's program names its inputs Position, UV and Color.
  const GLint pos = glGetAttribLocation(static_cast<GLuint>(program), "Position");
  const GLint uv = glGetAttribLocation(static_cast<GLuint>(program), "UV");
  const GLint col = glGetAttribLocation(static_cast<GLuint>(program), "Color");
  const auto stride = static_cast<GLsizei>(m.compact ? sizeof(PlainVertex) : sizeof(ImDrawVert));
  auto bind = [&](GLint loc, GLint size, GLenum type, GLboolean normalized, std::size_t offset) {
    if (loc < 0) return;
    glEnableVertexAttribArray(static_cast<GLuint>(loc));
    glVertexAttribPointer(static_cast<GLuint>(loc), size, type, normalized, stride,
                          reinterpret_cast<const void*>(offset));
  };
  if (m.compact) {
    bind(pos, 2, GL_FLOAT, GL_FALSE, offsetof(PlainVertex, pos));
    bind(col, 4, GL_UNSIGNED_BYTE, GL_TRUE, offsetof(PlainVertex, col));
    if (uv >= 0) glDisableVertexAttribArray(static_cast<GLuint>(uv));  // set per draw
  } else {
    bind(pos, 2, GL_FLOAT, GL_FALSE, offsetof(ImDrawVert, pos));
    bind(uv, 2, GL_FLOAT, GL_FALSE, offsetof(ImDrawVert, uv));
    bind(col, 4, GL_UNSIGNED_BYTE, GL_TRUE, offsetof(ImDrawVert, col));
  }
  m.program = program;
}

// Whether the context draws with a software rasterizer (Mesa's llvmpipe or softpipe, or
// SwiftShader). Asked once: the program has one GL context.
bool software_rasterizer() {
  static const bool soft = [] {
    const auto* r = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (!r) return false;
    const std::string_view name(r);
    for (std::string_view s : {"llvmpipe", "softpipe", "SwiftShader", "Software Rasterizer"})
      if (name.find(s) != std::string_view::npos) return true;
    return false;
  }();
  return soft;
}

// Runs inside the renderer's loop (gl_renderer.hpp): its program, blending and viewport are set.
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
  // The scissor as the renderer sets it for an ordinary command.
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

  // The projection times a translation by the offset and a scale about the origin (column-major:
  // the first two columns scale, the last column moves).
  float proj[16];
  glGetUniformfv(static_cast<GLuint>(program), proj_at, proj);
  float moved[16];
  std::copy(proj, proj + 16, moved);
  for (int r = 0; r < 4; ++r) {
    moved[r] = proj[r] * d->scale;
    moved[4 + r] = proj[4 + r] * d->scale;
    moved[12 + r] = proj[12 + r] + proj[r] * d->offset.x + proj[4 + r] * d->offset.y;
  }
  glUniformMatrix4fv(proj_at, 1, GL_FALSE, moved);
  const ImTextureID texture = m.compact ? d->texture : m.data.texture;
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::intptr_t>(texture)));
  if (m.compact) {
    const GLint uv = glGetAttribLocation(static_cast<GLuint>(program), "UV");
    if (uv >= 0) glVertexAttrib2f(static_cast<GLuint>(uv), d->white.x, d->white.y);
  }
  // A software rasterizer bins every triangle it is given until it is flushed, keeps what it
  // binned until it bins into that memory again, and bins into new memory while earlier work is
  // still drawn: meshes of a few hundred thousand triangles would hold tens of megabytes after
  // they were drawn, for each frame in flight. There the meshes are given in pieces, and the
  // work is finished whenever kSoftwarePiecesHeld pieces' worth were given, so the rasterizer
  // holds that many at most. Waiting after every piece held the window's thread still while the
  // rasterizer's threads drew each one (at 20,000 shapes, sixteen times a frame, each as slow as
  // the slowest thread on a busy machine).
  const bool soft = software_rasterizer();
  const std::size_t count = m.index_count();
  const std::size_t index_size = m.index_type == GL_UNSIGNED_SHORT ? 2 : 4;
  for (std::size_t at = 0; at < count;) {
    const std::size_t n = soft ? std::min(kSoftwarePieceIndices - g_given_unfinished, count - at) : count;
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(n), m.index_type, reinterpret_cast<const void*>(at * index_size));
    ++g_draw_calls;
    at += n;
    if (soft && (g_given_unfinished += n) >= kSoftwarePieceIndices) {
      // The piece goes to the rasterizer's threads while the next ones are binned; the last of
      // kSoftwarePiecesHeld pieces waits for the work given so far.
      if (++g_pieces_in_flight >= kSoftwarePiecesHeld) {
        glFinish();
        ++g_rasterizer_waits;
        g_pieces_in_flight = 0;
      } else {
        glFlush();
      }
      g_given_unfinished = 0;
    }
  }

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

void CachedMesh::draw(ImDrawList* list, ImVec2 offset, float scale) const {
  if (empty()) return;
  list->AddCallback(draw_callback,
                    record(Draw{shared_, offset, scale, list->_CmdHeader.TextureId, list->_Data->TexUvWhitePixel}));
  list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

void release_recorded_draws() {
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  auto& frames = recorded_frames();
  std::erase_if(frames, [&](const FrameDraws& f) { return f.context == ctx; });
}

std::size_t mesh_draw_calls() { return g_draw_calls; }
std::size_t mesh_rasterizer_waits() { return g_rasterizer_waits; }

std::optional<DrawnMesh> drawn_mesh(const ImDrawCmd& cmd) {
  if (cmd.UserCallback != draw_callback || !cmd.UserCallbackData) return std::nullopt;
  const auto* d = static_cast<const Draw*>(cmd.UserCallbackData);
  return DrawnMesh{&d->mesh->full(), d->offset, d->scale};
}

}  // namespace wd::mesh
