#include "wd/mesh_cache.hpp"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <imgui_internal.h>

#ifdef __linux__
#include <malloc.h>
#endif

#include <algorithm>
#include <cstddef>
#include <deque>
#include <chrono>
#include <functional>
#include <optional>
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
  ~Shared();
};

namespace {

// Uploads let go of their sources, or buffers were deleted, since memory was last given back.
bool g_memory_let_go = false;

struct Draw {
  std::shared_ptr<CachedMesh::Shared> mesh;
  ImVec2 offset;
  float scale = 1;
  // The list's texture and white pixel when the draw was recorded (what a plain mesh samples).
  ImTextureID texture = nullptr;
  ImVec2 white{0, 0};
  // The stretch of indices drawn (whole triangles).
  std::size_t first = 0, count = static_cast<std::size_t>(-1);
};

std::size_t g_draw_calls = 0;
std::function<void()> g_layer_lost;  // asks for a frame when a layer must be painted again
// Bumped when a frame's draws are let go unrendered: a layer recorded in it was never painted.
std::uint64_t g_released_frames = 0;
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
      g_memory_let_go = true;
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
  const std::size_t total = m.index_count();
  const std::size_t count = std::min(total, d->first + std::min(d->count, total));
  const std::size_t index_size = m.index_type == GL_UNSIGNED_SHORT ? 2 : 4;
  for (std::size_t at = d->first; at < count;) {
    const std::size_t n = piece_indices(at, count, soft, g_given_unfinished);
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

std::size_t piece_indices(std::size_t at, std::size_t end, bool soft, std::size_t given_unfinished) {
  if (at >= end) return 0;
  const std::size_t rest = end - at;
  if (!soft) return rest;
  const std::size_t room = given_unfinished < kSoftwarePieceIndices ? kSoftwarePieceIndices - given_unfinished : 0;
  return std::min(room == 0 ? kSoftwarePieceIndices : room, rest);
}

CachedMesh::Shared::~Shared() {
  if (vao) glDeleteVertexArrays(1, &vao);
  if (vbo) {
    glDeleteBuffers(1, &vbo);
    g_memory_let_go = true;
  }
  if (ebo) glDeleteBuffers(1, &ebo);
}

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

std::size_t CachedMesh::index_count() const { return shared_->index_count(); }

void CachedMesh::draw(ImDrawList* list, ImVec2 offset, float scale) const {
  draw_range(list, offset, 0, index_count(), scale);
}

void CachedMesh::draw_range(ImDrawList* list, ImVec2 offset, std::size_t first, std::size_t count,
                            float scale) const {
  const std::size_t total = index_count();
  first -= first % 3;
  if (first >= total) return;
  count = std::min(count - count % 3, total - first);
  if (count == 0) return;
  list->AddCallback(draw_callback, record(Draw{shared_, offset, scale, list->_CmdHeader.TextureId,
                                               list->_Data->TexUvWhitePixel, first, count}));
  list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

void release_recorded_draws() {
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  auto& frames = recorded_frames();
  std::erase_if(frames, [&](const FrameDraws& f) { return f.context == ctx; });
  ++g_released_frames;
}

// ---- layers ----

namespace {
bool g_layers_enabled = false;
}  // namespace

struct KeptLayer::Shared {
  // CPU side: the key of the last painting recorded, and whether one can be drawn again.
  std::uint64_t recorded = 0;
  bool usable = false;
  std::uint64_t released_then = 0;  // g_released_frames when it was recorded
  // GPU side: the picture and what it was painted for, set as the draws run.
  GLuint fbo = 0, texture = 0, vao = 0, vbo = 0;
  int width = 0, height = 0;
  std::uint64_t painted = 0;
  bool painted_any = false;
  bool painting = false;  // the framebuffer is bound: end() unbinds it
  bool torn = false;      // a continued painting lost what it was continued from
  GLint framebuffer_before = 0;
  bool failed = false;  // no framebuffer could be made: the draws go to the screen as before
  // A painting made over several frames: g_released_frames when it was begun cleared.
  std::uint64_t released_at_start = 0;
  // How long the GPU took for the stretch painted last, when it was timed.
  std::optional<double> last_seconds;
  std::chrono::steady_clock::time_point began;
  ~Shared() {
    if (fbo) glDeleteFramebuffers(1, &fbo);
    if (texture) glDeleteTextures(1, &texture);
    if (vbo) glDeleteBuffers(1, &vbo);
    if (vao) glDeleteVertexArrays(1, &vao);
  }
};

namespace {

struct LayerDraw {
  std::shared_ptr<KeptLayer::Shared> layer;
  std::uint64_t key = 0;
  ImVec2 min, max;
  // Where the picture is read: the rectangle of the display it was painted over (min..max
  // when the view is the one it was painted for).
  ImVec2 from_min, from_max;
  bool clear = true;  // begin: the picture starts empty; else the draws paint over it
  bool timed = false;
};

// The layer draws of the current frame live as long as its mesh draws (see record()).
std::deque<std::pair<int, std::deque<LayerDraw>>>& layer_draws() {
  static std::deque<std::pair<int, std::deque<LayerDraw>>> frames;
  return frames;
}

LayerDraw* record_layer(LayerDraw d) {
  auto& frames = layer_draws();
  const int frame = ImGui::GetCurrentContext() ? ImGui::GetFrameCount() : 0;
  if (frames.empty() || frames.front().first != frame) frames.emplace_front(frame, std::deque<LayerDraw>{});
  while (frames.size() > 2) frames.pop_back();  // a frame is rendered before the one after it is made
  frames.front().second.push_back(std::move(d));
  return &frames.front().second.back();
}

void begin_layer_callback(const ImDrawList*, const ImDrawCmd* cmd) {
  const auto* d = static_cast<const LayerDraw*>(cmd->UserCallbackData);
  KeptLayer::Shared& l = *d->layer;
  const ImDrawData* dd = ImGui::GetDrawData();
  if (!dd || l.failed) return;
  const int w = static_cast<int>(dd->DisplaySize.x * dd->FramebufferScale.x);
  const int h = static_cast<int>(dd->DisplaySize.y * dd->FramebufferScale.y);
  if (w <= 0 || h <= 0) return;
  GLint texture_before = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture_before);
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &l.framebuffer_before);
  if (!l.fbo || l.width != w || l.height != h) {
    if (!l.texture) glGenTextures(1, &l.texture);
    glBindTexture(GL_TEXTURE_2D, l.texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (!l.fbo) glGenFramebuffers(1, &l.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, l.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, l.texture, 0);
    l.width = w, l.height = h;
    l.painted_any = false;
    l.painted = 0;
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      l.failed = true;
      glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(l.framebuffer_before));
      glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture_before));
      return;
    }
  } else {
    glBindFramebuffer(GL_FRAMEBUFFER, l.fbo);
  }
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture_before));
  if (d->timed) {
    // The work given before is finished first, so the time read at the end is the stretch's.
    glFinish();
    l.began = std::chrono::steady_clock::now();
  }
  // A painting continued over the one begun before (for the same key) keeps what it holds.
  const bool cleared = d->clear || l.painted != d->key;
  if (cleared) {
    // Cleared to nothing: painted with the renderer's blending (colour by source alpha, alpha
    // added over), the layer holds the stretch's colours premultiplied by its coverage.
    GLfloat clear_before[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_before);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(clear_before[0], clear_before[1], clear_before[2], clear_before[3]);
    glEnable(GL_SCISSOR_TEST);
  }
  // A continued painting whose start is gone (the picture was made anew) is not what its key says.
  if (!d->clear && cleared) l.torn = true;
  if (d->clear) l.torn = false;
  l.painting = true;
  l.painted = d->key;
}

void end_layer_callback(const ImDrawList*, const ImDrawCmd* cmd) {
  const auto* d = static_cast<const LayerDraw*>(cmd->UserCallbackData);
  KeptLayer::Shared& l = *d->layer;
  if (!l.painting) return;
  if (d->timed) {
    glFinish();
    l.last_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - l.began).count();
  }
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(l.framebuffer_before));
  l.painting = false;
  l.painted_any = true;
}

// Draws the layer's picture over the recorded rectangle, premultiplied, with the renderer's
// program (its inputs Position, UV and Color; the texture multiplied by the colour).
void draw_layer_callback(const ImDrawList*, const ImDrawCmd* cmd) {
  const auto* d = static_cast<const LayerDraw*>(cmd->UserCallbackData);
  KeptLayer::Shared& l = *d->layer;
  const ImDrawData* dd = ImGui::GetDrawData();
  if (!dd || l.failed || !l.painted_any) return;
  if (l.painted != d->key || l.torn) {
    // Recorded for a painting the layer does not hold (its frame was never rendered): painted
    // again in the next frame.
    l.usable = false;
    if (g_layer_lost) g_layer_lost();
    return;
  }
  GLint program = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  if (program == 0) return;
  const ImVec2 off = dd->DisplayPos, scale = dd->FramebufferScale;
  const float fb_w = float(l.width), fb_h = float(l.height);
  const ImVec2 lo((cmd->ClipRect.x - off.x) * scale.x, (cmd->ClipRect.y - off.y) * scale.y);
  const ImVec2 hi((cmd->ClipRect.z - off.x) * scale.x, (cmd->ClipRect.w - off.y) * scale.y);
  if (hi.x <= lo.x || hi.y <= lo.y) return;
  glScissor(static_cast<GLint>(lo.x), static_cast<GLint>(fb_h - hi.y), static_cast<GLsizei>(hi.x - lo.x),
            static_cast<GLsizei>(hi.y - lo.y));
  auto uv = [&](ImVec2 p) {
    return ImVec2((p.x - off.x) * scale.x / fb_w, 1 - (p.y - off.y) * scale.y / fb_h);
  };
  const ImU32 white = IM_COL32(255, 255, 255, 255);
  const ImVec2 a = d->from_min, b = d->from_max;
  const ImDrawVert quad[4] = {{d->min, uv(a), white},
                              {ImVec2(d->max.x, d->min.y), uv(ImVec2(b.x, a.y)), white},
                              {d->max, uv(b), white},
                              {ImVec2(d->min.x, d->max.y), uv(ImVec2(a.x, b.y)), white}};
  GLint vao_before = 0, vbo_before = 0;
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao_before);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &vbo_before);
  if (!l.vao) glGenVertexArrays(1, &l.vao), glGenBuffers(1, &l.vbo);
  glBindVertexArray(l.vao);
  glBindBuffer(GL_ARRAY_BUFFER, l.vbo);
  glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
  const auto stride = static_cast<GLsizei>(sizeof(ImDrawVert));
  auto bind = [&](const char* name, GLint size, GLenum type, GLboolean normalized, std::size_t offset) {
    const GLint loc = glGetAttribLocation(static_cast<GLuint>(program), name);
    if (loc < 0) return;
    glEnableVertexAttribArray(static_cast<GLuint>(loc));
    glVertexAttribPointer(static_cast<GLuint>(loc), size, type, normalized, stride, reinterpret_cast<const void*>(offset));
  };
  bind("Position", 2, GL_FLOAT, GL_FALSE, offsetof(ImDrawVert, pos));
  bind("UV", 2, GL_FLOAT, GL_FALSE, offsetof(ImDrawVert, uv));
  bind("Color", 4, GL_UNSIGNED_BYTE, GL_TRUE, offsetof(ImDrawVert, col));
  glBindTexture(GL_TEXTURE_2D, l.texture);
  glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
  glBindVertexArray(static_cast<GLuint>(vao_before));
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(vbo_before));
}

}  // namespace

KeptLayer::KeptLayer() : shared_(std::make_shared<Shared>()) {}
KeptLayer::~KeptLayer() = default;

bool KeptLayer::holds(std::uint64_t key) const {
  return g_layers_enabled && shared_->usable && !shared_->failed && shared_->recorded == key &&
         shared_->released_then == g_released_frames;
}

void KeptLayer::begin(ImDrawList* list, std::uint64_t key) { begin_part(list, key, true, false); }

void KeptLayer::begin_part(ImDrawList* list, std::uint64_t key, bool start, bool timed) {
  if (start || shared_->recorded != key) shared_->released_at_start = g_released_frames;
  shared_->recorded = key;
  shared_->usable = false;
  LayerDraw d{shared_, key, {}, {}, {}, {}};
  d.clear = start;
  d.timed = timed;
  list->AddCallback(begin_layer_callback, record_layer(std::move(d)));
  list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

void KeptLayer::end_part(ImDrawList* list) {
  LayerDraw d{shared_, shared_->recorded, {}, {}, {}, {}};
  d.timed = true;  // read only where the begin was timed
  list->AddCallback(end_layer_callback, record_layer(std::move(d)));
  list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

void KeptLayer::end(ImDrawList* list, ImVec2 min, ImVec2 max) {
  LayerDraw d{shared_, shared_->recorded, {}, {}, {}, {}};
  list->AddCallback(end_layer_callback, record_layer(std::move(d)));
  list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
  complete();
  draw(list, min, max);
}

void KeptLayer::complete() {
  shared_->usable = true;
  shared_->released_then = shared_->released_at_start;
}

bool KeptLayer::intact() const { return shared_->released_at_start == g_released_frames; }

std::optional<double> KeptLayer::last_paint_seconds() {
  auto s = shared_->last_seconds;
  shared_->last_seconds.reset();
  return s;
}

void KeptLayer::draw(ImDrawList* list, ImVec2 min, ImVec2 max) const { draw_from(list, min, max, min, max); }

void KeptLayer::draw_from(ImDrawList* list, ImVec2 min, ImVec2 max, ImVec2 from_min, ImVec2 from_max) const {
  list->AddCallback(draw_layer_callback,
                    record_layer(LayerDraw{shared_, shared_->recorded, min, max, from_min, from_max}));
  list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

void KeptLayer::clear() { shared_->usable = false; }

void KeptLayer::swap(KeptLayer& other) noexcept { shared_.swap(other.shared_); }

void set_layers_enabled(bool enabled, std::function<void()> repaint) {
  g_layers_enabled = enabled;
  g_layer_lost = std::move(repaint);
}
bool layers_enabled() { return g_layers_enabled; }

std::optional<std::uint64_t> drawn_layer(const ImDrawCmd& cmd) {
  if (cmd.UserCallback != draw_layer_callback || !cmd.UserCallbackData) return std::nullopt;
  return static_cast<const LayerDraw*>(cmd.UserCallbackData)->key;
}

std::optional<LayerPaint> painted_layer(const ImDrawCmd& cmd) {
  if (!cmd.UserCallbackData || (cmd.UserCallback != begin_layer_callback && cmd.UserCallback != end_layer_callback))
    return std::nullopt;
  const auto* d = static_cast<const LayerDraw*>(cmd.UserCallbackData);
  const bool begins = cmd.UserCallback == begin_layer_callback;
  return LayerPaint{d->key, begins, begins && d->clear};
}

std::size_t mesh_draw_calls() { return g_draw_calls; }

std::size_t mesh_rasterizer_waits() { return g_rasterizer_waits; }

bool return_freed_memory() {
  if (!g_memory_let_go) return false;
  g_memory_let_go = false;
#ifdef __GLIBC__
  // What was let go lay among allocations that stay (a canvas's shape entries, the meshes kept
  // on): the heap cannot give it back by shrinking at its end, only page by page. About a
  // millisecond with a 20,000-shape design.
  malloc_trim(0);
#endif
  return true;
}

std::optional<DrawnMesh> drawn_mesh(const ImDrawCmd& cmd) {
  if (cmd.UserCallback != draw_callback || !cmd.UserCallbackData) return std::nullopt;
  const auto* d = static_cast<const Draw*>(cmd.UserCallbackData);
  return DrawnMesh{&d->mesh->full(), d->offset, d->scale, d->first, d->count};
}

}  // namespace wd::mesh
