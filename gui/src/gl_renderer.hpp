#pragma once
// Draws the toolkit's draw data with OpenGL 3 (3.3 core, or whatever 3.x the driver offers).
//
// The program that draws is linked once per start. Linking from source runs the driver's whole
// shader compiler, whose first use in a process costs a software renderer some 15-25 ms before
// the first frame; the linked program the driver hands back is kept in the cache folder, and a
// later start loads it instead (the driver refuses one it did not make, and the source is
// linked then).
//
// The program's inputs are named as mesh callbacks expect: attributes Position, UV and Color,
// uniforms ProjMtx and Texture. A callback runs with that program in use, blending, the viewport
// and the command's scissor set; ImDrawCallback_ResetRenderState sets them again.
#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "frame_damage.hpp"

namespace wd::gl {

// A texture's pixels changed: made, filled again or freed (OpenGL hands a freed name out again).
// Whoever makes or frees a texture tells it here (GUI thread); the next frame draws again wherever
// the texture is drawn.
void note_texture_changed(ImTextureID id);

// A linked program as the driver hands it out: its binary format and bytes.
struct ProgramBinary {
  std::uint32_t format = 0;
  std::string bytes;
};

// The cache file of a linked program: a header, the key it was made under (driver, version,
// sources), the binary and a checksum of all of it.
std::string encode_program_cache(std::string_view key, const ProgramBinary& binary);
// The binary a cache file holds for `key`; none when the file is of another key, torn or altered.
std::optional<ProgramBinary> decode_program_cache(std::string_view file, std::string_view key);

// The key a program made now is kept under: the current context's driver, its version and the
// shaders' text (context current).
std::string program_cache_key(std::string_view glsl_version);

class Renderer {
 public:
  Renderer();
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // With the window's context current: makes the program (from `cache_file` when it holds one
  // this driver accepts; an empty path keeps none) and the vertex buffers. `glsl_version` is the
  // first line of the shaders ("#version 330 core", "#version 130"). False when the program
  // cannot be made.
  bool init(std::string_view glsl_version, const std::filesystem::path& cache_file);
  // Whether init loaded the program from the cache file.
  bool program_from_cache() const;
  // Draws into the bound framebuffer.
  void render(const ImDrawData* draw_data);
  // Draws a window's frame over `clear` into the back buffer of the window (framebuffer 0). The
  // picture of the last frame is kept in a framebuffer of the renderer's own, and only what
  // differs from it is drawn again (frame_damage.hpp), then the picture is copied to the back
  // buffer. A driver that gives no such framebuffer gets the whole frame drawn every time.
  void draw_frame(const ImDrawData* draw_data, const ImVec4& clear);
  // The framebuffer pixels the last draw_frame drew again (the whole frame when nothing was kept).
  PixelRect last_drawn() const;
  // Whether draw_frame keeps the picture between frames.
  bool keeps_picture() const;
  // Frees the GL objects (context current) and waits for the cache file's write.
  void shutdown();

 private:
  // Draws the lists, nothing outside `limit` when one is given.
  void draw_lists(const ImDrawData* draw_data, const PixelRect* limit);
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace wd::gl
