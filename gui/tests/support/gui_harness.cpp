/*
 * Drives a Dear ImGui context without a window and reads results back from its draw data. Input is
 * set on the io or queued, then frame_raw hands the queue over, runs the body and renders; the
 * other frame helpers and the gestures all end up there. The readers work on the draw data of the
 * last rendered frame, turning glyph quads back into text by their texture coordinates and testing
 * vertices or triangles for colours. Harnesses share one font atlas but each has its own context,
 * which the methods make current before they touch the toolkit.
 */
#include "support/gui_harness.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <map>
#include <utility>

#include "common/text.hpp"
#include "font_atlas.hpp"
#include "fonts.hpp"
#include "runner.hpp"
#include "style.hpp"
#include "wd/mesh_cache.hpp"
#include "wd/window_keys.hpp"

namespace wd::test {

namespace {

// Points into the atlas's own glyph arrays, so an entry is good only for the atlas generation it
// was made from.
struct GlyphRef {
  const ImFont* font;
  const ImFontGlyph* glyph;
  char32_t shown;  // the character the glyph shows
};

using GlyphIndex = std::map<std::pair<float, float>, GlyphRef>;

// Every glyph of the atlas by the texture position of its top-left corner, made again when the
// atlas was installed again. A stand-in for a missing character reads as what it shows: the
// replacement character.
const GlyphIndex& glyph_index(const ImFontAtlas* atlas) {
  // Keyed by generation as well as address, so an atlas baked again gets a fresh index. Map nodes
  // do not move, so a returned reference survives later insertions.
  static std::map<std::pair<const ImFontAtlas*, int>, GlyphIndex> cache;
  auto [it, inserted] = cache.try_emplace(std::pair{atlas, fonts::atlas_generation(atlas)});
  if (inserted) {
    for (const ImFont* font : atlas->Fonts) {
      for (const ImFontGlyph& glyph : font->Glyphs) {
        // Invisible glyphs such as the space draw no quad; drawn_texts recovers spaces from the
        // gaps between glyphs.
        if (!glyph.Visible) continue;
        const char32_t shown = fonts::is_stand_in(atlas, glyph) ? static_cast<char32_t>(font->FallbackChar)
                                                                : static_cast<char32_t>(glyph.Codepoint);
        // When two glyphs share a texture corner, the first one met is kept.
        it->second.emplace(std::pair{glyph.U0, glyph.V0}, GlyphRef{font, &glyph, shown});
      }
    }
  }
  return it->second;
}

// A glyph quad as drawn: the glyph it shows and the place and scale of its whole quad. The
// font's thin glyphs are widened half a texel into the atlas padding, so text clipped at its
// own start or end (a row's name, a field's text) has those quads cut inside the padding, which
// shows nothing: such a quad is still the glyph. A cut into the glyph's ink is not.
struct QuadGlyph {
  // Stays null when the vertices are not a glyph; the other fields then mean nothing.
  const GlyphRef* ref = nullptr;
  float left = 0, top = 0;  // where the whole quad's top-left corner is
  float scale = 1;
};

// Takes the top-left vertex a and the bottom-right vertex c of a possible quad. An exact match of
// both texture corners is tried first, then a quad trimmed by up to half a texel on any side.
QuadGlyph read_quad(const GlyphIndex& index, const ImFontAtlas* atlas, const ImDrawVert& a, const ImDrawVert& c) {
  QuadGlyph q;
  auto it = index.find(std::pair{a.uv.x, a.uv.y});
  // Exact float comparison works because an untrimmed quad carries the glyph's texture coordinates
  // unchanged.
  if (it != index.end() && c.uv.x == it->second.glyph->U1 && c.uv.y == it->second.glyph->V1) {
    q.ref = &it->second;
  } else {
    if (atlas->TexWidth <= 0 || atlas->TexHeight <= 0) return q;
    // Half a texel in texture units, with a thousandth more for rounding.
    const float du = 0.5f / static_cast<float>(atlas->TexWidth) * 1.001f;
    const float dv = 0.5f / static_cast<float>(atlas->TexHeight) * 1.001f;
    // The index is sorted by U0, then V0. Starting at V = -1 takes in every glyph from the lowest
    // U0 allowed, and the loop stops once U0 passes the quad's left edge, since trimming only
    // moves that edge inwards.
    for (auto at = index.lower_bound(std::pair{a.uv.x - du, -1.0f}); at != index.end() && at->first.first <= a.uv.x; ++at) {
      const ImFontGlyph& g = *at->second.glyph;
      if (a.uv.y >= g.V0 && a.uv.y <= g.V0 + dv && c.uv.x <= g.U1 && c.uv.x >= g.U1 - du && c.uv.y <= g.V1 &&
          c.uv.y >= g.V1 - dv) {
        q.ref = &at->second;
        break;
      }
    }
    if (!q.ref) return q;
  }
  const ImFontGlyph& g = *q.ref->glyph;
  // Dividing by the part drawn keeps trimming from looking like a smaller font: a glyph 10 high,
  // drawn 9.5 pixels high with 95 % of its texture, gives 9.5 / (0.95 * 10) = 1.
  const float fy = g.V1 > g.V0 ? (c.uv.y - a.uv.y) / (g.V1 - g.V0) : 1.0f;  // the part of it drawn
  const float glyph_h = g.Y1 - g.Y0;
  q.scale = glyph_h > 0 && fy > 0 ? (c.pos.y - a.pos.y) / (fy * glyph_h) : 1.0f;
  const float quad_w = (g.X1 - g.X0) * q.scale, quad_h = glyph_h * q.scale;
  // Steps back over the part trimmed off: with 5 % of a 10 pixel wide quad missing on the left,
  // the whole quad starts 0.5 pixels before a.
  q.left = a.pos.x - (g.U1 > g.U0 ? (a.uv.x - g.U0) / (g.U1 - g.U0) : 0.0f) * quad_w;
  q.top = a.pos.y - (g.V1 > g.V0 ? (a.uv.y - g.V0) / (g.V1 - g.V0) : 0.0f) * quad_h;
  return q;
}

}  // namespace

// Only the exact value "held" selects Held; an unset variable or any other text gives Quick.
Timing timing_from_environment() {
  const char* name = std::getenv("WORKDECK_TEST_INPUT_TIMING");
  return name && std::string_view(name) == "held" ? Timing::Held : Timing::Quick;
}

// Built on the first call and never deleted, so it outlives every context; a context given an
// atlas from outside does not free it.
ImFontAtlas* shared_font_atlas() {
  static ImFontAtlas* atlas = [] {
    auto* a = new ImFontAtlas();
    fonts::bake_font_atlas(fonts::build_font_definitions(), a, fonts::default_bake_plan());
    return a;
  }();
  return atlas;
}

GuiHarness::GuiHarness(ImVec2 display_size) {
  ImFontAtlas* atlas = shared_font_atlas();
  ctx_ = ImGui::CreateContext(atlas);
  ImGui::SetCurrentContext(ctx_);
  ImGuiIO& io = ImGui::GetIO();
  // Without file names the toolkit neither loads nor saves window state, so one test cannot
  // influence the next through the disk.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = display_size;
  // The toolkit's clock advances by this step per frame, however long the frame really took. Only
  // hold_frames changes it.
  io.DeltaTime = 1.0f / 60.0f;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
  // As the program's renderer: draw lists past 65,536 vertices go on in commands of their own.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  // The identity map makes each ImGuiKey its own key index.
  for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
  input::configure(io);
  timing_ = timing_from_environment();
  io.FontDefault = fonts::family_font(atlas, fonts::kProportional, text_styles().body);
  install_style(ImGui::GetStyle());
  // The toolkit's mark for no pointer: nothing is hovered until a test moves the mouse.
  io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
}

GuiHarness::~GuiHarness() {
  // No context is current afterwards: another harness may have been destroyed meanwhile.
  ImGui::DestroyContext(ctx_);
  ImGui::SetCurrentContext(nullptr);
}

// Switches the current context as a side effect, so a test may use two harnesses in turn.
ImGuiIO& GuiHarness::io() const {
  ImGui::SetCurrentContext(ctx_);
  return ImGui::GetIO();
}

// The order matters: NewFrame reads the io, so queued input must be delivered before it, and the
// draw data that the readers use exists only after Render.
void GuiHarness::frame_raw(const Body& body) {
  ImGui::SetCurrentContext(ctx_);
  queue_.deliver(ImGui::GetIO());
  ImGui::NewFrame();
  window_keys::begin_frame();
  if (body) body();
  ImGui::Render();
}

void GuiHarness::frame(const Body& body) {
  frame_raw([&] {
    // Placed and sized anew in each frame, so a test that changes DisplaySize gets a window of the
    // new size. NoBringToFrontOnFocus keeps it behind windows the body opens, even when it is
    // clicked.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##harness", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
    if (body) body();
    ImGui::End();
  });
}

void GuiHarness::frames(int count, const Body& body) {
  for (int i = 0; i < count; ++i) frame(body);
}

// The limit is looked at only before a frame, so a slow frame may overrun it. A limit of zero
// draws nothing and answers false, even if done already holds.
bool GuiHarness::frames_until(const Body& body, const std::function<bool()>& done, std::chrono::milliseconds limit,
                              std::chrono::milliseconds pause) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    frame(body);
    if (done()) return true;
    std::this_thread::sleep_for(pause);
  }
  return false;
}

int GuiHarness::frames_as_window_would(const Body& body, std::chrono::milliseconds span) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + span;
  int drawn = 0;
  // Cleared before the frame, not after, so that a request made by the body during the frame is
  // the one read next.
  clear_repaint_request();
  // The first frame is drawn whatever the span. If frames took no time and each asked for the next
  // in 0.03 s, a span of 100 ms would draw four, at 0, 30, 60 and 90 ms.
  frame(body);
  ++drawn;
  while (Clock::now() < end) {
    const std::optional<double> due = pending_repaint();
    if (!due) break;  // an idle window waits for input
    if (*due > 0) {
      const auto at = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*due));
      // A frame due at or after the end is not waited for.
      if (at >= end) break;
      std::this_thread::sleep_until(at);
    }
    clear_repaint_request();
    frame(body);
    ++drawn;
  }
  return drawn;
}

// Unlike the overload above, this one does not stop when no frame is asked for, since turn may ask
// for one later. With a span of 1 s and no requests it draws one frame and runs turn about five
// times: after that frame, then at 250, 500, 750 and 1000 ms.
int GuiHarness::frames_as_window_would(const Body& body, std::chrono::milliseconds span, const Body& turn) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + span;
  int drawn = 0;
  clear_repaint_request();
  frame(body);
  ++drawn;
  turn();
  while (Clock::now() < end) {
    auto wake = std::min(end, Clock::now() + std::chrono::milliseconds(250));
    if (const std::optional<double> due = pending_repaint())
      wake = std::min(wake, Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(std::max(*due, 0.0))));
    std::this_thread::sleep_until(wake);
    // Read again after the sleep, which may have ended for the quarter second or the span and not
    // for a frame. A request that is not yet due is left standing.
    if (const std::optional<double> due = pending_repaint(); due && *due <= 0 && Clock::now() < end) {
      clear_repaint_request();
      frame(body);
      ++drawn;
    }
    turn();
  }
  return drawn;
}

// The position goes straight to the io, so of several moves before one frame only the last is
// seen. Buttons and keys are queued and keep their order.
void GuiHarness::move_mouse(ImVec2 pos) { io().MousePos = pos; }
void GuiHarness::mouse_down(int button, std::optional<ImVec2> at) { queue_.button(button, true, at); }
void GuiHarness::mouse_up(int button, std::optional<ImVec2> at) { queue_.button(button, false, at); }
void GuiHarness::key_down(ImGuiKey key) { queue_.key(key, input::KeyAction::Press); }
void GuiHarness::key_up(ImGuiKey key) { queue_.key(key, input::KeyAction::Release); }
void GuiHarness::key_repeat(ImGuiKey key) { queue_.key(key, input::KeyAction::Repeat); }

// Also written straight to the io. Nothing in the harness resets the modifiers, so a test that
// sets them must clear them.
void GuiHarness::set_mods(bool ctrl, bool shift, bool alt) {
  ImGuiIO& in = io();
  in.KeyCtrl = ctrl;
  in.KeyShift = shift;
  in.KeyAlt = alt;
}

void GuiHarness::type_text(std::string_view utf8) {
  // utf8_next moves pos past one whole character, so a two-byte letter is queued as one character.
  std::size_t pos = 0;
  while (pos < utf8.size()) queue_.character(static_cast<unsigned>(utf8_next(utf8, pos)));
}

// Draws at least one frame even with an empty queue. As the queue hands over one button change per
// frame, a queued press and release take two frames here.
void GuiHarness::drain(const Body& body) {
  do {
    frame(body);
  } while (!queue_.empty());
}

// Lets both clocks run, for code that measures a hold by either. The usual four frames give 4 *
// 0.03 = 0.12 s on the toolkit's clock and at least 40 ms of real time.
void GuiHarness::hold_frames(const Body& body, int count) {
  ImGuiIO& in = io();
  const float step = in.DeltaTime;
  in.DeltaTime = std::max(step, 0.03f);  // a test may make the frames slower
  for (int i = 0; i < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    frame(body);
  }
  // Put back so that later frames keep the test's own step.
  io().DeltaTime = step;
}

void GuiHarness::click(ImVec2 pos, const Body& body, int button) { click(pos, body, timing_, button); }

// Jump leaves out the frame that would hover the spot before the press. Quick and Jump queue the
// release at once and let drain separate the two; Held queues it only after the hold.
void GuiHarness::click(ImVec2 pos, const Body& body, Timing timing, int button) {
  move_mouse(pos);
  if (timing != Timing::Jump) frame(body);
  mouse_down(button);
  if (timing != Timing::Held) {
    mouse_up(button);
    drain(body);
    return;
  }
  frame(body);
  // The frame above took the press and counts as the first held one, so kHeldFrames - 1 remain.
  hold_frames(body, kHeldFrames - 1);
  mouse_up(button);
  drain(body);
}

// Press, moves and release get frames of their own whatever the harness's timing. From x 0 to 100
// in 4 steps the pointer visits 25, 50, 75 and 100, so it has rested on the target for a frame
// before the release. With zero steps it is let go where it was pressed.
void GuiHarness::drag(ImVec2 from, ImVec2 to, const Body& body, int steps) {
  move_mouse(from);
  frame(body);
  mouse_down(0);
  frame(body);
  for (int i = 1; i <= steps; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(steps);
    move_mouse(ImVec2(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t));
    frame(body);
  }
  mouse_up(0);
  frame(body);
}

void GuiHarness::press_key(ImGuiKey key, const Body& body) { press_key(key, body, timing_); }

// Repeats count only with Held; the other timings ignore them. Each repeat is drained before the
// next is queued, so the body sees them one by one.
void GuiHarness::press_key(ImGuiKey key, const Body& body, Timing timing, int repeats) {
  key_down(key);
  if (timing != Timing::Held) {
    key_up(key);
    drain(body);
    return;
  }
  frame(body);
  hold_frames(body, kHeldFrames - 1);
  for (int i = 0; i < repeats; ++i) {
    key_repeat(key);
    drain(body);
  }
  key_up(key);
  drain(body);
}

// Scans the vertices in drawing order and joins neighbouring glyph quads into runs. Clip
// rectangles are not consulted, so text that one hides can still be returned.
std::vector<DrawnText> GuiHarness::drawn_texts() const {
  ImGui::SetCurrentContext(ctx_);
  std::vector<DrawnText> runs;
  const ImDrawData* data = ImGui::GetDrawData();
  // Before the first rendered frame there is no valid draw data, and the answer is empty.
  if (!data || !data->Valid) return runs;
  const GlyphIndex& index = glyph_index(ImGui::GetIO().Fonts);

  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    const ImDrawVert* v = list->VtxBuffer.Data;
    const int count = list->VtxBuffer.Size;
    // Reset for each draw list, so a run never spans two. It points into runs, which may move its
    // elements when it grows, so it is set again after every push_back.
    DrawnText* run = nullptr;
    float run_pen_end = 0;  // where the next glyph of the run would start
    float space = 0;
    for (int i = 0; i + 3 < count;) {
      const QuadGlyph q = read_quad(index, ImGui::GetIO().Fonts, v[i], v[i + 2]);
      if (!q.ref) {
        // Other shapes have no fixed vertex count, so the scan moves on by one vertex until a
        // glyph lines up again. Any such vertex also ends the run.
        ++i;
        run = nullptr;
        continue;
      }
      const ImFont* font = q.ref->font;
      const ImFontGlyph* glyph = q.ref->glyph;
      const float scale = q.scale;
      const float size = font->FontSize * scale;
      // Taking off the glyph's own offset gives the pen position, which lines up from letter to
      // letter whatever their shapes; top is found the same way.
      const float pen = q.left - glyph->X0 * scale;
      const float top = q.top - glyph->Y0 * scale;
      // A glyph joins the run when colour, size and row agree and the gap is less than about eight
      // spaces. With a space of 4 pixels, a gap of 8 adds two spaces, while one of 40 starts a new
      // run, as between table columns.
      bool continues = run && run->colour == v[i].col && std::fabs(run->size - size) < 0.05f &&
                       std::fabs(run->pos.y - top) < 0.75f && pen >= run_pen_end - 0.75f &&
                       pen - run_pen_end < 8 * space + 0.75f;
      if (continues) {
        const int gaps = space > 0 ? static_cast<int>(std::lround((pen - run_pen_end) / space)) : 0;
        run->text.append(static_cast<std::size_t>(std::max(gaps, 0)), ' ');
      } else {
        runs.push_back(DrawnText{{}, ImVec2(pen, top), size, v[i].col});
        run = &runs.back();
        const ImFontGlyph* space_glyph = font->FindGlyphNoFallback(' ');
        // Without a space glyph in the font, 0.3 of its size serves as the width.
        space = (space_glyph ? space_glyph->AdvanceX : font->FontSize * 0.3f) * scale;
      }
      utf8_append(run->text, q.ref->shown);
      run_pen_end = pen + glyph->AdvanceX * scale;
      i += 4;
    }
  }
  return runs;
}

std::vector<DrawnText> GuiHarness::glyphs_cut_at_right() const { return glyphs_outside_clip(true); }

std::vector<DrawnText> GuiHarness::glyphs_clipped_sideways() const { return glyphs_outside_clip(false); }

std::vector<DrawnText> GuiHarness::glyphs_outside_clip(bool window_edge_right_only) const {
  ImGui::SetCurrentContext(ctx_);
  std::vector<DrawnText> cut;
  const ImDrawData* data = ImGui::GetDrawData();
  if (!data || !data->Valid) return cut;
  const GlyphIndex& index = glyph_index(ImGui::GetIO().Fonts);
  // Only a window's own edge counts (a clip rectangle of a box inside it cuts on purpose), and
  // not where the window scrolls sideways.
  std::vector<ImVec4> edges;
  // Windows left over from earlier frames stay in the context's list, so only active, visible ones
  // give edges.
  for (const ImGuiWindow* w : ctx_->Windows)
    if (w->Active && !w->Hidden && !(w->ScrollMax.x > 0 && w->ScrollbarX))
      edges.push_back(ImVec4(w->InnerClipRect.Min.x, w->InnerClipRect.Min.y, w->InnerClipRect.Max.x, w->InnerClipRect.Max.y));
  // All four sides must agree within a pixel, so a narrower box inside the window does not pass
  // for its edge.
  auto at_window_edge = [&](const ImVec4& r) {
    for (const ImVec4& e : edges)
      if (std::fabs(e.x - r.x) < 1 && std::fabs(e.z - r.z) < 1 && std::fabs(e.y - r.y) < 1 && std::fabs(e.w - r.w) < 1) return true;
    return false;
  };
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback || (window_edge_right_only && !at_window_edge(cmd.ClipRect))) continue;
      // Glyphs are quads of six indices whose first vertex holds the glyph's top-left corner.
      for (unsigned e = 0; e + 5 < cmd.ElemCount; e += 6) {
        // Indices count from the command's VtxOffset, which is not zero once a list has grown past
        // what 16-bit indices reach.
        const ImDrawVert& a = list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + e]];
        const ImDrawVert& c = list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + e + 2]];
        auto it = index.find(std::pair{a.uv.x, a.uv.y});
        if (it == index.end() || c.uv.x != it->second.glyph->U1 || c.uv.y != it->second.glyph->V1) continue;
        // Rows clipped away above or below are not on show at all.
        if (c.pos.y <= cmd.ClipRect.y || a.pos.y >= cmd.ClipRect.w) continue;
        // One pixel of overhang is allowed: with the clip edge at 200, a glyph ending at 200.8
        // passes and one ending at 201.5 is reported.
        if (c.pos.x > cmd.ClipRect.z + 1.0f || (!window_edge_right_only && a.pos.x < cmd.ClipRect.x - 1.0f)) {
          DrawnText t;
          utf8_append(t.text, it->second.shown);
          t.pos = a.pos;
          // This is the height of the glyph's quad, not the font size that drawn_texts puts in the
          // same field.
          t.size = c.pos.y - a.pos.y;
          t.colour = a.col;
          cut.push_back(std::move(t));
        }
      }
    }
  }
  return cut;
}

std::optional<DrawnText> GuiHarness::find_text(std::string_view text, bool whole) const {
  for (DrawnText& run : drawn_texts()) {
    // The first match in drawing order wins. With whole false, an empty text matches the first
    // run.
    if (whole ? run.text == text : run.text.find(text) != std::string::npos) return run;
  }
  return std::nullopt;
}

// Looks at vertices only, so a large fill whose corners all lie outside the area is not found;
// painted_at answers for that case. The area grows by a pixel on each side to allow for edges
// drawn just beyond it.
bool GuiHarness::drew_colour(ImU32 colour, const ImRect& area) const {
  ImGui::SetCurrentContext(ctx_);
  const ImDrawData* data = ImGui::GetDrawData();
  if (!data || !data->Valid) return false;
  ImRect grown = area;
  grown.Expand(1.0f);
  for (int l = 0; l < data->CmdListsCount; ++l) {
    for (const ImDrawVert& vert : data->CmdLists[l]->VtxBuffer) {
      if (vert.col == colour && grown.Contains(vert.pos)) {
        return true;
      }
    }
    // Meshes kept on the GPU: their vertices scaled and moved as the draw says, where its clip rect shows them.
    for (const ImDrawCmd& cmd : data->CmdLists[l]->CmdBuffer) {
      // Empty for a command that draws no kept mesh; its vertices were tested in the loop above.
      const auto drawn = mesh::drawn_mesh(cmd);
      if (!drawn) continue;
      ImRect clip(cmd.ClipRect);
      clip.Expand(1.0f);
      for (const ImDrawVert& vert : drawn->data->vertices) {
        const ImVec2 p = drawn->at(vert.pos);
        if (vert.col == colour && grown.Contains(p) && clip.Contains(p)) return true;
      }
    }
  }
  return false;
}

namespace {

// Whether the triangle (a, b, c) holds p, edges included, whichever way it winds.
bool triangle_holds(ImVec2 a, ImVec2 b, ImVec2 c, ImVec2 p) {
  // The sign tells on which side of the line from u to v the point q lies, and zero means on it.
  // Doubles keep the products of large coordinates precise.
  auto side = [](ImVec2 u, ImVec2 v, ImVec2 q) {
    return double(v.x - u.x) * double(q.y - u.y) - double(v.y - u.y) * double(q.x - u.x);
  };
  const double d0 = side(a, b, p), d1 = side(b, c, p), d2 = side(c, a, p);
  const bool negative = d0 < 0 || d1 < 0 || d2 < 0, positive = d0 > 0 || d1 > 0 || d2 > 0;
  // Mixed signs mean outside. For (0,0), (4,0), (0,4) the point (1,1) gives 4, 8, 4 and is held;
  // (5,5) gives 20, -24, 20 and is not.
  return !(negative && positive);
}

// A template over the index type, so draw lists and kept meshes can share it whatever width their
// indices have.
template <class Index>
bool mesh_paints(const ImDrawVert* vertices, std::size_t vertex_count, const Index* indices, std::size_t index_count,
                 ImVec2 offset, ImU32 colour, ImVec2 p) {
  for (std::size_t i = 0; i + 2 < index_count; i += 3) {
    const std::size_t i0 = indices[i], i1 = indices[i + 1], i2 = indices[i + 2];
    // Triangles that name a vertex beyond the given range are skipped, not read.
    if (i0 >= vertex_count || i1 >= vertex_count || i2 >= vertex_count) continue;
    const ImDrawVert &a = vertices[i0], &b = vertices[i1], &c = vertices[i2];
    // All three corners must match, so a blended triangle, such as the fading rim of a smoothed
    // shape, does not count as painted.
    if (a.col != colour || b.col != colour || c.col != colour) continue;
    auto at = [&](const ImDrawVert& v) { return ImVec2(v.pos.x + offset.x, v.pos.y + offset.y); };
    if (triangle_holds(at(a), at(b), at(c), p)) return true;
  }
  return false;
}

}  // namespace

bool GuiHarness::painted_at(ImU32 colour, ImVec2 point) const {
  ImGui::SetCurrentContext(ctx_);
  const ImDrawData* data = ImGui::GetDrawData();
  if (!data || !data->Valid) return false;
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (!ImRect(cmd.ClipRect).Contains(point)) continue;
      // Asked before the callback test below, so a mesh command that also carries a callback is
      // still examined.
      if (const auto drawn = mesh::drawn_mesh(cmd)) {
        const auto& m = *drawn->data;
        // The point taken back into the mesh's own coordinates (a scale keeps what covers it).
        const ImVec2 local((point.x - drawn->offset.x) / drawn->scale, (point.y - drawn->offset.y) / drawn->scale);
        // Only the stretch of indices the draw paints.
        const std::size_t first = std::min(drawn->first, m.indices.size());
        // Cut to what the mesh holds: with 90 indices, a first of 60 and a count of 60, only 30
        // are read.
        const std::size_t count = std::min(drawn->count, m.indices.size() - first);
        if (mesh_paints(m.vertices.data(), m.vertices.size(), m.indices.data() + first, count, ImVec2(0, 0), colour,
                        local))
          return true;
        continue;
      }
      if (cmd.UserCallback) continue;
      // The vertex count shrinks by the same offset as the pointer, so the range test in
      // mesh_paints stays true to the buffer's end.
      if (mesh_paints(list->VtxBuffer.Data + cmd.VtxOffset, std::size_t(list->VtxBuffer.Size) - cmd.VtxOffset,
                      list->IdxBuffer.Data + cmd.IdxOffset, cmd.ElemCount, ImVec2(0, 0), colour, point))
        return true;
    }
  }
  return false;
}

ImGuiMouseCursor GuiHarness::cursor() const {
  ImGui::SetCurrentContext(ctx_);
  return ImGui::GetMouseCursor();
}

// Reads the current context, so the harness in question must have been used last. If no window
// holds the centre, only the display cuts the rectangle.
ImRect shown_part(ImRect r) {
  ImGuiWindow* inner = nullptr;
  int depth = -1;
  for (ImGuiWindow* w : GImGui->Windows) {
    if (!w->Active || !w->Rect().Contains(r.GetCenter())) continue;
    int d = 0;
    for (ImGuiWindow* p = w->ParentWindow; p; p = p->ParentWindow) ++d;
    // The window with the most parents is the innermost; at equal depth the first in the list
    // stays.
    if (d > depth) inner = w, depth = d;
  }
  // ClipWithFull clamps both corners into the clip rectangle, so a part wholly outside comes back
  // with no area, not turned inside out.
  for (ImGuiWindow* w = inner; w; w = w->ParentWindow) r.ClipWithFull(w->InnerClipRect);
  r.ClipWithFull(ImRect(ImVec2(0, 0), ImGui::GetIO().DisplaySize));
  return r;
}

}  // namespace wd::test
