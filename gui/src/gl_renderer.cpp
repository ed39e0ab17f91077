#include "gl_renderer.hpp"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>

#include "common/jobs.hpp"
#include "common/store.hpp"
#include "common/checksum.hpp"
#include "platform/mapped_file.hpp"

namespace wd::gl {

namespace {

constexpr std::string_view kCacheMagic = "WDGLPROG\n";
// The most a cache file may hold; a linked program of these two small shaders is a few KB.
constexpr std::size_t kMostBinaryBytes = 16u << 20;

// The shaders, after their version line. Attribute locations are bound before linking, so the
// same text serves GLSL 1.30 and 3.30.
constexpr const char* kVertexShader = R"(
in vec2 Position;
in vec2 UV;
in vec4 Color;
uniform mat4 ProjMtx;
out vec2 frag_uv;
out vec4 frag_color;
void main() {
  frag_uv = UV;
  frag_color = Color;
  gl_Position = ProjMtx * vec4(Position, 0.0, 1.0);
}
)";
constexpr const char* kFragmentShader = R"(
in vec2 frag_uv;
in vec4 frag_color;
uniform sampler2D Texture;
out vec4 out_color;
void main() {
  out_color = frag_color * texture(Texture, frag_uv);
}
)";
enum Attribute : GLuint { kPosition = 0, kUv = 1, kColor = 2 };

void put_u64(std::string& out, std::uint64_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }

bool get_u64(std::string_view in, std::size_t& at, std::uint64_t& v) {
  if (in.size() - at < sizeof v) return false;
  std::memcpy(&v, in.data() + at, sizeof v);
  at += sizeof v;
  return true;
}

std::string gl_string(GLenum name) {
  const auto* s = reinterpret_cast<const char*>(glGetString(name));
  return s ? s : "";
}

}  // namespace

std::string program_cache_key(std::string_view glsl_version) {
  std::string key = gl_string(GL_VENDOR) + '\n' + gl_string(GL_RENDERER) + '\n' + gl_string(GL_VERSION) + '\n';
  key += glsl_version;
  key += '\n';
  key += kVertexShader;
  key += kFragmentShader;
  return key;
}

namespace {

GLuint compile(GLenum type, std::string_view version, const char* body) {
  const std::string text = std::string(version) + "\n" + body;
  const char* source = text.c_str();
  GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    char log[1024] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    std::fprintf(stderr, "workdeck: a shader did not compile: %s\n", log);
  }
  return shader;
}

bool linked(GLuint program) {
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  return ok == GL_TRUE;
}

// Whether the driver hands out linked programs (OpenGL 4.1, or the extension before it). An
// older context does not know the query: the error it sets is taken back.
bool binaries_offered() {
  GLint formats = 0;
  glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
  while (glGetError() != GL_NO_ERROR) {
  }
  return formats > 0;
}

}  // namespace

std::string encode_program_cache(std::string_view key, const ProgramBinary& binary) {
  std::string out(kCacheMagic);
  put_u64(out, key.size());
  out += key;
  put_u64(out, binary.format);
  put_u64(out, binary.bytes.size());
  out += binary.bytes;
  put_u64(out, hash_bytes(out.data(), out.size()));
  return out;
}

std::optional<ProgramBinary> decode_program_cache(std::string_view file, std::string_view key) {
  if (!file.starts_with(kCacheMagic) || file.size() < kCacheMagic.size() + sizeof(std::uint64_t)) return std::nullopt;
  // A file longer than any this key can make is refused before its bytes are read: the look runs
  // at start-up, before the first frame.
  if (file.size() > kCacheMagic.size() + 4 * sizeof(std::uint64_t) + key.size() + kMostBinaryBytes) return std::nullopt;
  const std::size_t body = file.size() - sizeof(std::uint64_t);
  std::uint64_t stored = 0;
  std::memcpy(&stored, file.data() + body, sizeof stored);
  if (hash_bytes(file.data(), body) != stored) return std::nullopt;
  std::size_t at = kCacheMagic.size();
  std::uint64_t key_size = 0, format = 0, size = 0;
  if (!get_u64(file, at, key_size) || key_size > body - at || file.substr(at, key_size) != key) return std::nullopt;
  at += key_size;
  if (!get_u64(file, at, format) || format > 0xFFFFFFFFu || !get_u64(file, at, size) || size != body - at ||
      size == 0 || size > kMostBinaryBytes)
    return std::nullopt;
  return ProgramBinary{static_cast<std::uint32_t>(format), std::string(file.substr(at, size))};
}

struct Renderer::State {
  GLuint program = 0;
  GLint proj_at = -1;
  GLint texture_at = -1;
  GLuint vao = 0, vbo = 0, ebo = 0;
  bool from_cache = false;
  bool base_vertex = false;        // glDrawElementsBaseVertex (OpenGL 3.2)
  bool primitive_restart = false;  // the switch exists (OpenGL 3.1)
  jobs::JobRunner writer;    // writes the cache file off the window's thread
  // The kept picture: a framebuffer with one colour texture of the window's size.
  GLuint picture_fbo = 0, picture_texture = 0;
  int picture_w = 0, picture_h = 0;
  bool picture_refused = false;  // the driver would not make it (or the window is multisampled)
  FrameDamage damage;
  PixelRect last_drawn;

  void drop_picture() {
    if (picture_fbo) glDeleteFramebuffers(1, &picture_fbo);
    if (picture_texture) glDeleteTextures(1, &picture_texture);
    picture_fbo = picture_texture = 0;
    picture_w = picture_h = 0;
    damage.forget();
  }

  // A kept picture of this size, bound for drawing; false when the driver gives none.
  bool bind_picture(int w, int h) {
    if (picture_refused) return false;
    if (picture_fbo && (picture_w != w || picture_h != h)) drop_picture();
    if (!picture_fbo) {
      GLint samples = 0;
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glGetIntegerv(GL_SAMPLE_BUFFERS, &samples);
      if (samples > 0) {  // a copy into a multisampled window is not allowed
        picture_refused = true;
        return false;
      }
      while (glGetError() != GL_NO_ERROR) {
      }  // an error left by earlier calls is not this picture's
      // The window's own format, so that blending rounds as it would in the window.
      GLint alpha_bits = 0;
      glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE,
                                            &alpha_bits);
      GLint last_texture = 0;
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &last_texture);
      glGenTextures(1, &picture_texture);
      glBindTexture(GL_TEXTURE_2D, picture_texture);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glTexImage2D(GL_TEXTURE_2D, 0, alpha_bits > 0 ? GL_RGBA8 : GL_RGB8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
      glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(last_texture));
      glGenFramebuffers(1, &picture_fbo);
      glBindFramebuffer(GL_FRAMEBUFFER, picture_fbo);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, picture_texture, 0);
      const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      if (!complete || glGetError() != GL_NO_ERROR) {
        drop_picture();
        picture_refused = true;
        return false;
      }
      picture_w = w;
      picture_h = h;
      damage.forget();
    }
    glBindFramebuffer(GL_FRAMEBUFFER, picture_fbo);
    return true;
  }

  // Loads the program from the cache file; false when there is none this driver takes.
  bool load(const std::filesystem::path& file, const std::string& key) {
    // A driver's program binary is far below this; anything larger is not ours.
    std::optional<platform::MappedFile> mapped = platform::map_file_readonly(file, std::size_t{64} << 20);
    if (!mapped) return false;
    std::optional<ProgramBinary> binary = decode_program_cache(mapped->text(), key);
    if (!binary) return false;
    program = glCreateProgram();
    glProgramBinary(program, binary->format, binary->bytes.data(), static_cast<GLsizei>(binary->bytes.size()));
    while (glGetError() != GL_NO_ERROR) {
    }
    if (linked(program)) return true;
    glDeleteProgram(program);  // made by another driver build: linked from source instead
    program = 0;
    return false;
  }

  bool link(std::string_view version, bool keep_binary) {
    const GLuint vs = compile(GL_VERTEX_SHADER, version, kVertexShader);
    const GLuint fs = compile(GL_FRAGMENT_SHADER, version, kFragmentShader);
    program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glBindAttribLocation(program, kPosition, "Position");
    glBindAttribLocation(program, kUv, "UV");
    glBindAttribLocation(program, kColor, "Color");
    glBindFragDataLocation(program, 0, "out_color");
    if (keep_binary) glProgramParameteri(program, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
    glLinkProgram(program);
    glDetachShader(program, vs);
    glDetachShader(program, fs);
    glDeleteShader(vs);
    glDeleteShader(fs);
    if (linked(program)) return true;
    char log[1024] = {};
    glGetProgramInfoLog(program, sizeof log, nullptr, log);
    std::fprintf(stderr, "workdeck: the drawing program did not link: %s\n", log);
    glDeleteProgram(program);
    program = 0;
    return false;
  }

  // Hands the linked program to a job that writes it to the cache file.
  void keep(const std::filesystem::path& file, const std::string& key) {
    GLint size = 0;
    glGetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &size);
    if (size <= 0) return;
    ProgramBinary binary;
    binary.bytes.resize(static_cast<std::size_t>(size));
    GLsizei written = 0;
    GLenum format = 0;
    glGetProgramBinary(program, size, &written, &format, binary.bytes.data());
    if (written <= 0) return;
    binary.bytes.resize(static_cast<std::size_t>(written));
    binary.format = format;
    writer.start("drawing program cache", [file, bytes = encode_program_cache(key, binary)](jobs::JobContext&) {
      std::error_code ec;
      std::filesystem::create_directories(file.parent_path(), ec);
      if (auto saved = store::write_atomic(file, bytes, store::WriteOptions{.retry = false, .follow_links = false}); !saved)
        std::fprintf(stderr, "workdeck: the drawing program was not cached: %s\n", saved.error().c_str());
    });
  }

  void setup(const ImDrawData* dd, int fb_width, int fb_height) const {
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    if (primitive_restart) glDisable(GL_PRIMITIVE_RESTART);
    glEnable(GL_SCISSOR_TEST);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glViewport(0, 0, fb_width, fb_height);
    // Display coordinates (top left DisplayPos) to clip space, column-major.
    const float l = dd->DisplayPos.x, r = dd->DisplayPos.x + dd->DisplaySize.x;
    const float t = dd->DisplayPos.y, b = dd->DisplayPos.y + dd->DisplaySize.y;
    const float proj[16] = {2.0f / (r - l),    0.0f, 0.0f, 0.0f, 0.0f, 2.0f / (t - b), 0.0f, 0.0f, 0.0f, 0.0f, -1.0f,
                            0.0f, (r + l) / (l - r), (t + b) / (b - t), 0.0f, 1.0f};
    glUseProgram(program);
    glUniform1i(texture_at, 0);
    glUniformMatrix4fv(proj_at, 1, GL_FALSE, proj);
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo);
    const auto stride = static_cast<GLsizei>(sizeof(ImDrawVert));
    glEnableVertexAttribArray(kPosition);
    glEnableVertexAttribArray(kUv);
    glEnableVertexAttribArray(kColor);
    glVertexAttribPointer(kPosition, 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offsetof(ImDrawVert, pos)));
    glVertexAttribPointer(kUv, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offsetof(ImDrawVert, uv)));
    glVertexAttribPointer(kColor, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                          reinterpret_cast<const void*>(offsetof(ImDrawVert, col)));
  }
};

namespace {

// Textures changed since the last frame drawn; GUI thread, as are the textures themselves.
std::unordered_set<ImTextureID>& changed_textures() {
  static std::unordered_set<ImTextureID> changed;
  return changed;
}

}  // namespace

void note_texture_changed(ImTextureID id) {
  if (id) changed_textures().insert(id);
}

Renderer::Renderer() : state_(std::make_unique<State>()) {}
Renderer::~Renderer() { state_->writer.shutdown(); }

bool Renderer::init(std::string_view glsl_version, const std::filesystem::path& cache_file) {
  State& s = *state_;
  const bool cached = !cache_file.empty() && binaries_offered();
  const std::string key = cached ? program_cache_key(glsl_version) : std::string();
  s.from_cache = cached && s.load(cache_file, key);
  if (!s.from_cache) {
    if (!s.link(glsl_version, cached)) return false;
    if (cached) s.keep(cache_file, key);
  }
  s.proj_at = glGetUniformLocation(s.program, "ProjMtx");
  s.texture_at = glGetUniformLocation(s.program, "Texture");
  glGenVertexArrays(1, &s.vao);
  glGenBuffers(1, &s.vbo);
  glGenBuffers(1, &s.ebo);
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  s.base_vertex = major > 3 || (major == 3 && minor >= 2);
  s.primitive_restart = major > 3 || (major == 3 && minor >= 1);
  ImGuiIO& io = ImGui::GetIO();
  io.BackendRendererName = "workdeck_gl3";
  if (s.base_vertex) io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  return true;
}

bool Renderer::program_from_cache() const { return state_->from_cache; }

void Renderer::render(const ImDrawData* dd) { draw_lists(dd, nullptr); }

void Renderer::draw_lists(const ImDrawData* dd, const PixelRect* limit) {
  State& s = *state_;
  if (!dd || s.program == 0) return;
  const int fb_width = static_cast<int>(dd->DisplaySize.x * dd->FramebufferScale.x);
  const int fb_height = static_cast<int>(dd->DisplaySize.y * dd->FramebufferScale.y);
  if (fb_width <= 0 || fb_height <= 0) return;
  s.setup(dd, fb_width, fb_height);
  const ImVec2 off = dd->DisplayPos, scale = dd->FramebufferScale;
  const GLenum index_type = sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
  for (int n = 0; n < dd->CmdListsCount; ++n) {
    const ImDrawList* list = dd->CmdLists[n];
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(list->VtxBuffer.Size * sizeof(ImDrawVert)),
                 list->VtxBuffer.Data, GL_STREAM_DRAW);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(list->IdxBuffer.Size * sizeof(ImDrawIdx)),
                 list->IdxBuffer.Data, GL_STREAM_DRAW);
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback) {
        if (cmd.UserCallback == ImDrawCallback_ResetRenderState) s.setup(dd, fb_width, fb_height);
        else cmd.UserCallback(list, &cmd);
        continue;
      }
      // The clip rectangle in framebuffer pixels (OpenGL counts rows from the bottom), in whole
      // pixels as a frame drawn whole takes it, then cut to the part drawn again: a clip of
      // fractional edges cut first would lose a row at the cut.
      const ImVec2 lo((cmd.ClipRect.x - off.x) * scale.x, (cmd.ClipRect.y - off.y) * scale.y);
      const ImVec2 hi((cmd.ClipRect.z - off.x) * scale.x, (cmd.ClipRect.w - off.y) * scale.y);
      if (hi.x <= lo.x || hi.y <= lo.y) continue;
      GLint x = static_cast<GLint>(lo.x), y = static_cast<GLint>(static_cast<float>(fb_height) - hi.y);
      GLsizei w = static_cast<GLsizei>(hi.x - lo.x), h = static_cast<GLsizei>(hi.y - lo.y);
      if (limit) {
        const GLint lx0 = limit->x0, lx1 = limit->x1;
        const GLint ly0 = fb_height - limit->y1, ly1 = fb_height - limit->y0;  // rows from the bottom
        const GLint x0 = std::max(x, lx0), x1 = std::min(x + w, lx1);
        const GLint y0 = std::max(y, ly0), y1 = std::min(y + h, ly1);
        if (x1 <= x0 || y1 <= y0) continue;
        x = x0, y = y0, w = x1 - x0, h = y1 - y0;
      }
      glScissor(x, y, w, h);
      glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::intptr_t>(cmd.GetTexID())));
      const void* first = reinterpret_cast<const void*>(static_cast<std::intptr_t>(cmd.IdxOffset * sizeof(ImDrawIdx)));
      if (s.base_vertex)
        glDrawElementsBaseVertex(GL_TRIANGLES, static_cast<GLsizei>(cmd.ElemCount), index_type, first,
                                 static_cast<GLint>(cmd.VtxOffset));
      else
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(cmd.ElemCount), index_type, first);
    }
  }
  // Left as before the frame: the window's clear and screenshots see no scissor or blending.
  glBindVertexArray(0);
  glUseProgram(0);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
}

void Renderer::draw_frame(const ImDrawData* dd, const ImVec4& clear) {
  State& s = *state_;
  std::unordered_set<ImTextureID> changed;
  changed.swap(changed_textures());
  if (!dd) return;
  const int fb_width = static_cast<int>(dd->DisplaySize.x * dd->FramebufferScale.x);
  const int fb_height = static_cast<int>(dd->DisplaySize.y * dd->FramebufferScale.y);
  if (fb_width <= 0 || fb_height <= 0) return;
  const PixelRect whole{0, 0, fb_width, fb_height};
  // A callback draws by itself, scissored as the window's rows run: such a frame is drawn whole
  // into the window, and the next one whole again.
  bool callback = false;
  for (int n = 0; n < dd->CmdListsCount && !callback; ++n)
    for (const ImDrawCmd& cmd : dd->CmdLists[n]->CmdBuffer) callback = callback || cmd.UserCallback != nullptr;
  glClearColor(clear.x, clear.y, clear.z, 1.0f);
  if (callback || !s.bind_picture(fb_width, fb_height)) {
    s.damage.forget();
    s.last_drawn = whole;
    glViewport(0, 0, fb_width, fb_height);
    glClear(GL_COLOR_BUFFER_BIT);
    draw_lists(dd, nullptr);
    return;
  }
  const PixelRect damaged = s.damage.next(dd, changed);
  s.last_drawn = damaged;
  if (!damaged.empty()) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(damaged.x0, fb_height - damaged.y1, damaged.x1 - damaged.x0, damaged.y1 - damaged.y0);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    draw_lists(dd, damaged == whole ? nullptr : &damaged);
  }
  // The whole picture to the back buffer: after a swap its content is undefined.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, s.picture_fbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glBlitFramebuffer(0, 0, fb_width, fb_height, 0, 0, fb_width, fb_height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

PixelRect Renderer::last_drawn() const { return state_->last_drawn; }

bool Renderer::keeps_picture() const { return state_->picture_fbo != 0; }

void Renderer::shutdown() {
  State& s = *state_;
  s.writer.shutdown();
  if (s.vao) glDeleteVertexArrays(1, &s.vao);
  if (s.vbo) glDeleteBuffers(1, &s.vbo);
  if (s.ebo) glDeleteBuffers(1, &s.ebo);
  if (s.program) glDeleteProgram(s.program);
  s.drop_picture();
  s.vao = s.vbo = s.ebo = s.program = 0;
}

}  // namespace wd::gl
