#pragma once
// A headless Dear ImGui context for panel tests: our fonts baked into a shared atlas, our style,
// a fixed display size, input helpers that drive whole frames, and a reader of what was drawn.
//
//   GuiHarness h;
//   int clicks = 0;
//   auto body = [&] { if (wd::ghost_button("Save", 28)) ++clicks; };
//   h.frame(body);                        // lay out once
//   h.click({20, 20}, body);              // move, press, release
//   EXPECT_EQ(clicks, 1);
//   EXPECT_TRUE(h.find_text("Save"));
//
// Keys and buttons reach the context through the program's input queue (input_queue.hpp), as
// the window system's events do in the program. Clicks and key presses come in the two timings
// people produce: `Quick`, down and up before the same frame, and `Held`, down over several frames
// and some real time. The harness's timing is Quick unless WORKDECK_TEST_INPUT_TIMING=held is
// set in the environment (the test programs run once with each) or `set_timing` says otherwise.
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input_queue.hpp"

namespace wd::test {

using Body = std::function<void()>;

enum class Timing {
  Quick,  // down and up arrive together, before one frame
  Held,   // down for kHeldFrames frames (at least 120 ms of the toolkit's clock, ~40 ms of real time)
  Jump,   // as Quick, but the pointer jumps there with the press: no frame hovers the spot before it
};
constexpr int kHeldFrames = 5;
// Both, for tests that run a gesture in each: for (Timing t : kTimings) { SCOPED_TRACE(timing_name(t)); ... }
inline constexpr Timing kTimings[] = {Timing::Quick, Timing::Held};
inline const char* timing_name(Timing t) {
  return t == Timing::Quick ? "quick" : t == Timing::Held ? "held" : "jump";
}
// The timing named by WORKDECK_TEST_INPUT_TIMING ("held" or "quick"; Quick when unset).
Timing timing_from_environment();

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
  // `pause` between them so that background jobs get on. The limit only guards against a hang,
  // as the core tests' wait does: a job, a server or a program on a machine whose cores are all
  // busy may take many times what it takes alone.
  bool frames_until(const Body& body, const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::minutes(2),
                    std::chrono::milliseconds pause = std::chrono::milliseconds(5));
  // Frames with the body for `span` at the pace the window would draw them with no input: a
  // frame whenever the one asked for through the runner's repaint request falls due, and none
  // once nothing is asked. Answers how many were drawn.
  int frames_as_window_would(const Body& body, std::chrono::milliseconds span);
  // The same with the loop's turns between frames, as the program's loop makes them: `turn` runs
  // after each frame and at least every quarter second while no frame is due (the modules' work
  // between frames), until `span` has passed.
  int frames_as_window_would(const Body& body, std::chrono::milliseconds span, const Body& turn);

  // The timing of `click` and `press_key` without one.
  Timing timing() const { return timing_; }
  void set_timing(Timing timing) { timing_ = timing; }

  // Input; it takes effect in the next frame (buttons and keys one change per frame, as the
  // program's input queue hands them over).
  void move_mouse(ImVec2 pos);
  // `at`: the pointer's place the window system gave with the button (none: where it is when
  // the frame takes the button).
  void mouse_down(int button = 0, std::optional<ImVec2> at = std::nullopt);
  void mouse_up(int button = 0, std::optional<ImVec2> at = std::nullopt);
  void key_down(ImGuiKey key);
  void key_up(ImGuiKey key);
  // The window system's repeat of a held key.
  void key_repeat(ImGuiKey key);
  void set_mods(bool ctrl, bool shift = false, bool alt = false);
  void type_text(std::string_view utf8);

  // Whole gestures, each running the frames it needs with the body: a frame with the pointer
  // moved there, the press and release in the harness's timing (or the one given), and a
  // frame after the release.
  void click(ImVec2 pos, const Body& body, int button = 0);
  void click(ImVec2 pos, const Body& body, Timing timing, int button = 0);
  void drag(ImVec2 from, ImVec2 to, const Body& body, int steps = 4);
  // A key pressed and let go, then a frame. Held, the system repeats it `repeats` times while
  // held (after its delay: none within the default hold).
  void press_key(ImGuiKey key, const Body& body);
  void press_key(ImGuiKey key, const Body& body, Timing timing, int repeats = 0);

  // What the last frame drew.
  std::vector<DrawnText> drawn_texts() const;
  // The first run whose text equals `text`, or that contains it when `whole` is false.
  std::optional<DrawnText> find_text(std::string_view text, bool whole = true) const;
  // The characters of the last frame drawn (partly or wholly) past the right edge of the
  // rectangle they are clipped to, each with its position: text cut at a pane's edge.
  std::vector<DrawnText> glyphs_cut_at_right() const;
  // The characters of the last frame that the rectangle they are clipped to hides in part or in
  // whole past its left or right edge, whatever the rectangle (a pane's own region too).
  std::vector<DrawnText> glyphs_clipped_sideways() const;
  // Whether anything was drawn with this exact colour inside the area (fills, strokes, text, and
  // meshes kept on the GPU where their clip rect shows them).
  bool drew_colour(ImU32 colour, const ImRect& area) const;
  // Whether a triangle whose three corners have this exact colour covers `point` where its clip
  // rect shows it (the draw lists' own triangles and meshes kept on the GPU): a fill whose
  // corners lie far outside the area still counts.
  bool painted_at(ImU32 colour, ImVec2 point) const;
  // The pointer shape the last frame asked for.
  ImGuiMouseCursor cursor() const;

 private:
  // Runs frames until the queued input is handed over, then one more.
  void drain(const Body& body);
  // The held part of a gesture: frames with some time passing.
  void hold_frames(const Body& body, int count);
  // Characters drawn past a side of their clip rectangle: only the right side of a window's own
  // edge, or either side of any rectangle.
  std::vector<DrawnText> glyphs_outside_clip(bool window_edge_right_only) const;

  ImGuiContext* ctx_ = nullptr;
  input::InputQueue queue_;
  Timing timing_ = Timing::Quick;
};

// The atlas with our fonts, built once per test program and shared by every harness.
ImFontAtlas* shared_font_atlas();

// How much of `r` the last frame showed: cut by the clip rectangles of the innermost window its
// centre lies in and of every window around that one, and by the display.
ImRect shown_part(ImRect r);

}  // namespace wd::test
