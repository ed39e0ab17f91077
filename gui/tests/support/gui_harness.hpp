#pragma once
// A headless Dear ImGui context for panel tests: our fonts baked into a shared atlas, our style,
// a fixed display size, input helpers that drive whole frames, and a reader of what was drawn.
//
//   GuiHarness h;
//   int clicks = 0;
//   auto body = [&] { if (wd::ghost_button("Save", 28)) ++clicks; };
//   h.frame(body);                        // lay out once
//   h.click({20, 20}, body);              // move, press, release: three frames
//   EXPECT_EQ(clicks, 1);
//   EXPECT_TRUE(h.find_text("Save"));
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wd::test {

using Body = std::function<void()>;

// One run of text recovered from the draw lists.
struct DrawnText {
  std::string text;  // UTF-8; gaps of a space's width or more come back as spaces
  ImVec2 pos;        // top left of the first glyph's line box
  float size = 0;    // font size in pixels
  ImU32 colour = 0;
};

class GuiHarness {
 public:
  // Creates the context and makes it the current one.
  explicit GuiHarness(ImVec2 display_size = ImVec2(1280, 800));
  ~GuiHarness();
  GuiHarness(const GuiHarness&) = delete;
  GuiHarness& operator=(const GuiHarness&) = delete;

  ImGuiContext* context() const { return ctx_; }
  ImGuiIO& io() const;

  // One frame; the body runs inside a window that covers the display (top-left content origin
  // at (8, 8), the window padding). `frame_raw` runs the body without that window.
  void frame(const Body& body = {});
  void frame_raw(const Body& body);
  void frames(int count, const Body& body = {});
  // Frames with the body until `done` holds after one (true) or `limit` has passed (false), with
  // `pause` between them so that background jobs get on.
  bool frames_until(const Body& body, const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(20),
                    std::chrono::milliseconds pause = std::chrono::milliseconds(5));

  // Input; it takes effect in the next frame.
  void move_mouse(ImVec2 pos);
  void mouse_down(int button = 0);
  void mouse_up(int button = 0);
  void set_mods(bool ctrl, bool shift = false, bool alt = false);
  void type_text(std::string_view utf8);

  // Whole gestures, each running the frames it needs with the body.
  void click(ImVec2 pos, const Body& body, int button = 0);
  void drag(ImVec2 from, ImVec2 to, const Body& body, int steps = 4);
  void press_key(ImGuiKey key, const Body& body);

  // What the last frame drew.
  std::vector<DrawnText> drawn_texts() const;
  // The first run whose text equals `text`, or that contains it when `whole` is false.
  std::optional<DrawnText> find_text(std::string_view text, bool whole = true) const;
  // Whether anything was drawn with this exact colour inside the area (fills, strokes, text, and
  // meshes kept on the GPU where their clip rect shows them).
  bool drew_colour(ImU32 colour, const ImRect& area) const;
  // The pointer shape the last frame asked for.
  ImGuiMouseCursor cursor() const;

 private:
  ImGuiContext* ctx_ = nullptr;
};

// The atlas with our fonts, built once per test program and shared by every harness.
ImFontAtlas* shared_font_atlas();

}  // namespace wd::test
