/*
 * Draws and drives an immediate-mode timeline editor for picked video, audio and image files, and
 * exports the edit as a video. On each frame show_video_editor derives lanes and blocks from the
 * picked files, advances playback, then draws preview, toolbar, timeline and windows, and saves
 * last. All of these share one EditorPanel held in the UI memory, whose state carries the
 * playhead, selection and drag from frame to frame. Slow work such as probes, still grabs, live
 * decoding and rendering goes through the job runner and is polled from the drawing code, so
 * missing results are a normal state here. Code that moves the playhead or cuts blocks calls
 * pause_edit_playback first, because pausing turns the live frame into a still for the old
 * position.
 */
#include "panels/frame_reel/editor.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>

#include "i18n/notices.hpp"
#include "frame_reel/ffmpeg_paths.hpp"
#include "frame_reel/picture_fit.hpp"
#include "frame_reel/playback.hpp"
#include "frame_reel/render.hpp"
#include "frame_reel/scan.hpp"
#include "i18n.hpp"
#include "id_memory.hpp"
#include "palette.hpp"
#include "panels/frame_reel/cards.hpp"
#include "panels/frame_reel/panel.hpp"
#include "runner.hpp"
#include "shell/module_registry.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"
#include "wd/record_scope.hpp"
#include "wd/textures.hpp"

namespace wd::frame_reel_gui {

namespace fs = std::filesystem;
using K = TextKey;

namespace {

namespace icon {
// These code points lie in Unicode's private use area, so they show as icons only in a font that
// maps them.
constexpr char32_t kX = 0xE1B2, kPhi = 0xE71C, kChevronLeft = 0xE06E, kChevronRight = 0xE06F, kListX = 0xE240,
                   kListPlus = 0xE23F, kChevronFirst = 0xE243, kChevronLast = 0xE244, kBaseline = 0xE285,
                   kAlignTop = 0xE279, kAlignMiddle = 0xE277, kAlignBottom = 0xE278, kScissors = 0xE14E,
                   kPackageX = 0xE26A, kLambda = 0xE780, kZoomIn = 0xE1B6, kZoomOut = 0xE1B7, kRewind = 0xE147,
                   kPlay = 0xE13C, kPause = 0xE12E, kGrip = 0xE0EB;
}

constexpr ImU32 kBackground = IM_COL32(13, 15, 20, 255);
ImU32 white(int alpha) { return IM_COL32(255, 255, 255, alpha); }

// The flag is raised together with the text, so setting the same message twice still counts as a
// change.
void set_status(ReelState& s, std::string text) {
  s.status = std::move(text);
  s.status_changed = true;
}


// Names the missing library when playback_missing_library finds one, since the user can act on
// that; otherwise the message is general.
void report_failed_playback(ReelState& s) {
  const auto missing = fr::playback_missing_library();
  set_status(s, missing ? tr_prefixed_fmt(nullptr, "FrameReel", K::playback_could_not_start_could, {*missing})
                        : "FrameReel: " + std::string(tr(K::playback_could_not_start)));
}

// Created on first use because it needs the runner from the panel state. The service is handed a
// repaint callback, as an immediate-mode panel would not show a new duration until something else
// redraws it.
fr::DurationService& durations(ReelState& s) {
  if (!s.durations) s.durations = std::make_unique<fr::DurationService>(*s.runner, [] { request_repaint(); });
  return *s.durations;
}

// Created on demand and kept in the panel. pause_edit_playback tests ed.player directly instead of
// calling this, so pausing does not create a player.
fr::TransportPlayer& player(ReelState& s, EditorPanel& ed) {
  if (!ed.player) ed.player = std::make_unique<fr::SlotPlayer>(*s.runner);
  return *ed.player;
}

// Loads the stored edit once; the shell tells of a damaged file.
void ensure_loaded(EditorPanel& ed) {
  if (ed.loaded) return;
  // Set before the read, so the file is read once per load even if it yields nothing useful.
  // reload_edit_state clears the flag to have it read again.
  ed.loaded = true;
  fr::EditPersist stored = fr::load_edit_state();
  // The saver takes its copy first, because the next line moves the stored edit away. It thus
  // starts from what is on disk.
  ed.saver = fr::EditStateSaver(stored);
  ed.state = fr::editor_state_from(std::move(stored));
}

// With an empty carousel selection, the files the edit was made of are picked again once.
void restore_selection(ReelState& s, EditorPanel& ed) {
  if (ed.selection_restored) return;
  // Set before any of the early returns, so a selection the user empties later is not filled
  // again. reload_edit_state leaves this flag alone.
  ed.selection_restored = true;
  if (ed.state.source_paths.empty()) return;
  auto& view = reel_library(s).view();
  if (!view.carousel.empty()) return;
  for (const auto& p : ed.state.source_paths) {
    std::error_code ec;
    // The error_code overload does not throw, so a path that has vanished or cannot be reached is
    // just skipped.
    if (fs::is_regular_file(p, ec)) view.carousel.insert(p);
  }
}

// The returned callable holds a reference to the panel state, so it must be used while that state
// lives. It gives nothing for a file whose duration the service cannot tell yet.
fr::DurationOf duration_of(ReelState& s) {
  return [&s](const std::string& path) -> std::optional<std::uint64_t> {
    return durations(s).media_duration_ms(path);
  };
}

// Lanes and blocks in line with the sources (the panel's steps 4 to 6).
std::vector<fr::LaneInfo> sync_with_sources(ReelState& s, EditorPanel& ed, const std::vector<fr::EditorSource>& sources) {
  // A file whose audio probe has not finished counts as silent for now. As this runs again on each
  // drawn frame, its lane keys are corrected once the probe answers.
  const auto keys = fr::source_lane_keys(sources, [&](const std::string& path) {
    return ed.audio.has_audio(*s.runner, path).value_or(false);
  });
  // The order matters: the lanes are built from the synced keys, and the blocks are then matched
  // to those lanes.
  fr::sync_lane_keys(ed.state, keys);
  auto lanes = fr::editor_lanes(ed.state, sources, duration_of(s));
  fr::sync_editor_blocks(ed.state, lanes);
  return lanes;
}

// Called at the end of every frame that has sources. The saver decides whether to write, and an
// empty result means there is nothing to report.
void save_state(ReelState& s, EditorPanel& ed, const std::vector<fr::EditorSource>& sources) {
  fr::EditPersist stored = ed.state.stored();
  // The stored paths come from the sources in use, not from the loaded state, so that
  // restore_selection can pick the same files next time.
  stored.source_paths.clear();
  for (const auto& src : sources) stored.source_paths.push_back(src.path);
  // Playback and drags change the state on nearly every frame; the saver is told so through this
  // flag.
  const bool quiet = ed.state.playing || ed.state.drag.kind != fr::DragKind::None;
  if (auto saved = ed.saver.save(stored, quiet); saved && !*saved) set_status(s, "FrameReel: " + saved->error());
}

// ---- preview ----

std::optional<textures::Texture> live_texture(textures::TextureCache& tex, EditorPanel& ed) {
  // An empty key means no live frame has been uploaded since the last reset. Otherwise the cache
  // is asked for the key without new pixels.
  if (ed.live_texture_key.empty()) return std::nullopt;
  return tex.pixels(ed.live_texture_key, std::nullopt);
}

// Shows the live frame due at the source position `at_ms`, and asks for a frame when the next one
// is due, so that each frame is drawn at its own time (a variable rate too).
void take_live_frame(textures::TextureCache& tex, EditorPanel& ed, std::uint64_t at_ms) {
  if (!ed.live) return;
  auto frame = ed.live->take_frame_due(at_ms);
  // The comparison keeps the unsigned subtraction from wrapping. With at_ms 1200 and the next
  // frame due at 1240, the repaint is asked for in 0.04 s; a frame already due gives 0.
  if (const auto due = ed.live->next_due_ms()) request_repaint_after(*due > at_ms ? static_cast<double>(*due - at_ms) / 1000.0 : 0.0);
  // No new frame, or one of the wrong size, leaves the previous texture on screen. The check also
  // protects the image below, whose width and height are fixed constants.
  if (!frame || frame->rgba.size() != fr::kLiveFrameBytes) return;
  image::RgbaImage img;
  img.width = fr::kLiveWidth;
  img.height = fr::kLiveHeight;
  img.pixels.assign(frame->rgba.begin(), frame->rgba.end());
  // Each live frame gets a new key from the serial, so the cache cannot answer with an older
  // picture. The old key is forgotten first, or a texture would pile up for every frame played.
  if (!ed.live_texture_key.empty()) tex.forget(ed.live_texture_key);
  ed.live_texture_key = "reel_edit_live#" + std::to_string(++ed.live_serial);
  tex.pixels(ed.live_texture_key, img);
}

// The texture key is left in place on purpose of reuse: after a pause, the last live frame is
// still drawn through it as the still.
void stop_live_decoder(EditorPanel& ed) {
  if (ed.live) ed.live->stop();
  ed.live.reset();
}

// Returns the best still at hand for the file, which may belong to an earlier position while the
// right one is being grabbed. At most one grab runs at a time. The result is empty only if no
// still of this file is held or its texture is not available.
std::optional<textures::Texture> still_texture(ReelState& s, textures::TextureCache& tex, EditorPanel& ed,
                                               const std::string& path, std::uint64_t at_ms) {
  const std::uint64_t key = fr::still_key(at_ms);
  // A finished grab is collected even if the playhead or file has moved on since. The checks
  // further down then compare it with what is wanted now and start another grab if needed.
  if (ed.grab && ed.grab->finished()) {
    if (auto r = ed.grab->take()) {
      // A failed grab leaves the earlier still as it was. The path and key are read from the grab
      // itself, as they may differ from the ones asked for in this call.
      if (*r) ed.still = EditorStill{ed.grab->path(), ed.grab->key_ms(), std::move(**r)};
      ed.grab.reset();
    }
  }
  auto texture_of = [&](const EditorStill& st) -> std::optional<textures::Texture> {
    // A still without PNG data stands for the last live frame, whose pixels exist only as the live
    // texture.
    if (!st.png) return live_texture(tex, ed);
    return tex.lookup_image("reel_edit_frame_" + st.path + "_" + std::to_string(st.key_ms), *st.png).texture;
  };
  // While scrubbing within one file the old still stays up until the new one arrives, which avoids
  // a flash of empty preview. A still of another file is not used.
  if (ed.still && ed.still->path == path) {
    if (ed.still->key_ms != key && !ed.grab) {
      ed.grab = std::make_unique<fr::StillGrab>(*s.runner, path, key);
      request_repaint();
    }
    return texture_of(*ed.still);
  }
  if (!ed.grab) {
    ed.grab = std::make_unique<fr::StillGrab>(*s.runner, path, key);
    request_repaint();
  }
  return std::nullopt;
}

// Fits the whole texture into the area, centred, and hands the resulting rectangle back so the
// caption can be laid out on the picture and not on the bars. For an 800x450 area and a 450x900
// picture the scales are 1.78 and 0.5, so it is drawn at 225x450. The lower bound of 1 prevents a
// division by zero.
void draw_picture(ImDrawList* draw, const ImRect& area, const textures::Texture& t, ImRect& shown) {
  const float sx = area.GetWidth() / std::max(t.width, 1), sy = area.GetHeight() / std::max(t.height, 1);
  const float sc = std::min(sx, sy);
  const ImVec2 size(t.width * sc, t.height * sc);
  const ImVec2 a(area.GetCenter().x - size.x / 2, area.GetCenter().y - size.y / 2);
  shown = ImRect(a, ImVec2(a.x + size.x, a.y + size.y));
  draw->AddImage(t.id, shown.Min, shown.Max);
}

void draw_cue_over(ImDrawList* draw, const fr::EditorState& st, const ImRect& pic) {
  const fr::Cue* cue = nullptr;
  // The end is exclusive, so a caption ending at 2000 and one starting at 2000 do not meet. Where
  // captions do overlap, the last one in the list wins, as the loop does not stop at a match.
  for (const auto& c : st.cues)
    if (c.start_ms <= st.playhead_ms && st.playhead_ms < c.end_ms) cue = &c;
  if (!cue) return;
  const std::string text = fr::trim_text(cue->text);
  if (text.empty()) return;
  // Caption sizes are relative to a picture 360 pixels high. On one 540 high the scale is 1.5, so
  // a size of 28 is drawn at 42. The floor of 0.25 applies to the font size and not to the
  // outline.
  const float scale = pic.GetHeight() / 360.0f;
  const float size = std::clamp(st.cue_style.size_px, 14.0f, 64.0f) * std::max(scale, 0.25f);
  ImFont* font = cue_font(st.cue_style.font, size);
  // The side padding is a percentage of the picture width, at most 40 per side. With a width of
  // 640 and a padding of 10, 64 pixels go on each side and the text wraps at 512.
  const float pad = pic.GetWidth() * std::clamp(st.side_pad, 0.0f, 40.0f) / 100.0f;
  const float wrap = std::max(pic.GetWidth() - 2 * pad, 8.0f);
  const ImVec2 ts = font->CalcTextSizeA(size, FLT_MAX, wrap, text.data(), text.data() + text.size());
  float y = pic.Max.y - ts.y - pic.GetHeight() * 0.06f;
  if (st.place == fr::CuePlace::Top) y = pic.Min.y + pic.GetHeight() * 0.06f;
  else if (st.place == fr::CuePlace::Middle) y = pic.GetCenter().y - ts.y / 2;
  const ImVec2 pos(pic.GetCenter().x - ts.x / 2, y);
  // A background with zero alpha means no box at all.
  if (st.cue_style.bg[3] != 0)
    draw->AddRectFilled(ImVec2(pos.x - 4, pos.y - 4), ImVec2(pos.x + ts.x + 4, pos.y + ts.y + 4),
                        cue_screen_colour(st.cue_style.bg), 4);
  draw_cue_outline(draw, font, size, pos, text, cue_screen_colour(st.cue_style.text),
                   cue_screen_colour(st.cue_style.outline), st.cue_style.outline_px * scale);
}

void show_edit_preview(ReelState& s, EditorPanel& ed, textures::TextureCache& tex, float height,
                       const std::vector<fr::LaneInfo>& lanes, bool playing) {
  const float w = std::max(std::floor(ImGui::GetContentRegionAvail().x), 1.0f);
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(w, height));
  const ImRect area(p0, ImVec2(p0.x + w, p0.y + height));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(area.Min, area.Max, kBackground, 6);
  auto& st = ed.state;
  const fr::Block* block = nullptr;
  const fr::LaneInfo* lane = nullptr;
  // Lanes are searched from last to first, so with overlapping blocks the later lane covers the
  // earlier ones. Audio lanes have no picture and are passed over.
  for (auto it = lanes.rbegin(); it != lanes.rend() && !block; ++it) {
    if (it->kind == fr::LaneKind::Audio) continue;
    for (const auto& b : st.blocks)
      if (b.lane == it->key && b.start_ms <= st.playhead_ms && st.playhead_ms < b.start_ms + b.len_ms) {
        block = &b;
        lane = &*it;
        break;
      }
  }
  // Cleared before the early return, so that a gap or an image does not leave the last video's
  // name behind. show_video_editor reads it on the next frame to choose the repaint rate.
  ed.shown_video.clear();
  if (!block) {
    paint::text_centred(draw, area.GetCenter(), palette::kMutedText, tr(K::select_audio_video_or_images), 13);
    return;
  }
  if (lane->kind == fr::LaneKind::Video) ed.shown_video = block->path;
  // Maps the timeline to the file. With the playhead at 5000, a block starting at 3000 and a
  // source offset of 1200, the frame wanted is at 3200 ms. The block search guarantees that the
  // playhead is not before the block, so the subtraction cannot wrap.
  const std::uint64_t source_at = st.playhead_ms - block->start_ms + block->source_ms;
  std::optional<textures::Texture> picture;
  if (lane->kind == fr::LaneKind::Image) {
    // Shrunk as the render shrinks it, so a picture beyond the common decoder's limits shows too.
    const std::string path = block->path;
    // The path is captured by value, so the decoding callback does not depend on the block, which
    // can change or vanish. The picture is limited to 960x540 before it becomes a texture.
    picture = tex.lookup_decoded("reel_edit_picture:" + path, [path]() -> Result<image::RgbaImage> {
                   auto fitted = fr::read_picture_within(path, 960, 540);
                   if (!fitted) return tl::unexpected(fitted.error());
                   image::RgbaImage img;
                   img.width = static_cast<int>(fitted->width);
                   img.height = static_cast<int>(fitted->height);
                   img.pixels = std::move(fitted->pixels);
                   return img;
                 }).texture;
  } else if (playing) {
    // The block id is compared as well as the path: two blocks cut from one file play from
    // different source positions, so moving between them needs a fresh decoder.
    if (!ed.live || ed.live->path() != block->path || ed.live->block_id() != block->id) {
      stop_live_decoder(ed);
      // Without this the last frame of the previous block would be shown as if it belonged to the
      // new one.
      if (!ed.live_texture_key.empty()) tex.forget(ed.live_texture_key);
      ed.live_texture_key.clear();
      ed.live = std::make_unique<fr::LiveDecoder>(*s.runner, block->path, block->id, source_at);
    }
    take_live_frame(tex, ed, source_at);
    picture = live_texture(tex, ed);
    // Bridges the time until the decoder has delivered its first frame.
    if (!picture) picture = still_texture(s, tex, ed, block->path, source_at);
  } else {
    picture = still_texture(s, tex, ed, block->path, source_at);
  }
  // Until a still or a live frame has come, the file's poster stands in.
  if (!picture && lane->kind != fr::LaneKind::Image) picture = poster_texture(s, block->path);
  ImRect shown = area;
  if (picture) draw_picture(draw, area, *picture, shown);
  else shown = ImRect(ImVec2(area.GetCenter().x - height * 8 / 9, area.Min.y), ImVec2(area.GetCenter().x + height * 8 / 9, area.Max.y));
  draw_cue_over(draw, st, shown);
}

// ---- timeline ----

ImU32 lane_tint(fr::LaneKind k) {
  switch (k) {
    case fr::LaneKind::Audio: return IM_COL32(234, 163, 52, 36);
    case fr::LaneKind::Image: return IM_COL32(120, 164, 214, 36);
    case fr::LaneKind::Video: break;
  }
  // Video leaves the switch by break and ends here, as would any value without a case. The alpha
  // of 36 is low because the tint is laid over an opaque background.
  return IM_COL32(72, 186, 154, 36);
}

K kind_word(fr::LaneKind k) {
  switch (k) {
    case fr::LaneKind::Audio: return K::audio_362;
    case fr::LaneKind::Image: return K::image_363;
    case fr::LaneKind::Video: break;
  }
  return K::video_361;
}

void set_cursor(fr::TimelineCursor c) {
  switch (c) {
    case fr::TimelineCursor::Hand:
    case fr::TimelineCursor::Grab: ImGui::SetMouseCursor(ImGuiMouseCursor_Hand); break;
    case fr::TimelineCursor::ResizeEW: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW); break;
    // Arrow sets nothing, so a cursor chosen earlier in the frame stays.
    case fr::TimelineCursor::Arrow: break;
  }
}

// Paints the timeline from the state without changing it. The mouse is passed only while the
// timeline is hovered, so an empty value switches off the hover effects. From the top come the
// mark row, the caption row and then one 28-pixel row per lane. The playhead is painted last so
// that it lies above everything.
void draw_timeline(ImDrawList* draw, const fr::EditorState& st, const fr::TimelineGeometry& g,
                   const std::vector<fr::LaneInfo>& lanes, const std::optional<ImVec2>& mouse) {
  draw->AddRectFilled(ImVec2(g.x0, g.top), ImVec2(g.right, g.bottom), kBackground);
  paint::text_left_centred(draw, g.x0 + 8, g.top + 11, palette::kMutedText, tr(K::mark), 11);
  paint::text_left_centred(draw, g.x0 + 8, g.top + 38, palette::kMutedText, tr(K::caption_341), 11);
  for (const auto& m : st.markers) {
    const float x = g.x_of(m.at_ms);
    // The margin of 8 exceeds the marker's half width of 4, so a marker is dropped only once it is
    // wholly outside.
    if (x < g.lane_x0 - 8 || x > g.right + 8) continue;
    const ImVec2 pts[] = {{x - 4, g.top + 2}, {x + 4, g.top + 2}, {x + 4, g.top + 16}, {x, g.top + 21}, {x - 4, g.top + 16}};
    draw->AddConvexPolyFilled(pts, 5, white(22));
    draw->AddPolyline(pts, 5, st.selected_marker == m.id ? palette::kText : palette::kStroke, ImDrawFlags_Closed, 1);
  }
  // This band reaches 6 pixels above and 4 below the caption boxes, which makes their edges easier
  // to catch.
  const bool in_caption_row = mouse && mouse->x >= g.lane_x0 && mouse->x <= g.right && mouse->y >= g.top + 22 &&
                              mouse->y <= g.top + 54;
  for (const auto& c : st.cues) {
    const auto [x1, x2] = fr::cue_extent(g, c);
    if (x1 > g.right || x2 < g.lane_x0) continue;
    // The box is cut to the visible lane area, while x1 and x2 keep the true ends. The edge
    // highlights below need those to tell a real end from a cut one.
    const ImRect box(ImVec2(std::max(x1, g.lane_x0), g.top + 28), ImVec2(std::min(x2, g.right), g.top + 50));
    const bool selected = st.selected_cue == c.id;
    draw->AddRectFilled(box.Min, box.Max, white(10), 2);
    paint::stroke_inside(draw, box, selected ? palette::kText : palette::kStroke, 2);
    const std::string text = fr::trim_text(c.text);
    if (!text.empty() && box.GetWidth() >= 12) {
      ImFont* font = paint::text_font(11);
      const float avail = std::max(box.GetWidth() - 8, 4.0f);
      std::string shown = text;
      if (font->CalcTextSizeA(11, FLT_MAX, 0, shown.c_str()).x > avail) {
        while (!shown.empty() && font->CalcTextSizeA(11, FLT_MAX, 0, (shown + "\u2026").c_str()).x > avail) {
          // The text is cut by bytes, so a UTF-8 character must not be left half removed. For a
          // trailing € (E2 82 AC) the loop drops AC and 82 and stops at E2, and the next line
          // drops that lead byte.
          do shown.pop_back();
          while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0x80);
          if (!shown.empty() && static_cast<unsigned char>(shown.back()) >= 0xC0) shown.pop_back();
        }
        shown += "\u2026";
      }
      paint::text(draw, ImVec2(box.Min.x + 4, g.top + 39 - 7), white(88), shown, 11, &box);
    }
    const fr::CueZone zone = in_caption_row ? fr::cue_zone(x1, x2, mouse->x) : fr::CueZone::Outside;
    // Edge highlights are for a selected or hovered caption; the others are finished here.
    if (!(selected || zone != fr::CueZone::Outside)) continue;
    const bool left = zone == fr::CueZone::LeftEdge || (st.drag.kind == fr::DragKind::CueStart && st.drag.target == c.id);
    const bool right = zone == fr::CueZone::RightEdge || (st.drag.kind == fr::DragKind::CueEnd && st.drag.target == c.id);
    // Drawn only if the caption's real start is in view. Otherwise the line would mark the border
    // of the visible area as if the caption began there.
    if (left && x1 >= g.lane_x0)
      draw->AddLine(ImVec2(std::max(x1, g.lane_x0) + 0.5f, g.top + 28), ImVec2(std::max(x1, g.lane_x0) + 0.5f, g.top + 50), palette::kAccent, 2);
    if (right && x2 <= g.right)
      draw->AddLine(ImVec2(std::min(x2, g.right) - 0.5f, g.top + 28), ImVec2(std::min(x2, g.right) - 0.5f, g.top + 50), palette::kAccent, 2);
  }
  std::string tooltip;
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    const fr::LaneInfo& lane = lanes[i];
    const float y0 = g.lanes_top() + 28.0f * static_cast<float>(i), y1 = y0 + 28;
    // A row that does not fit in full is not drawn, and neither are those after it.
    if (y1 > g.bottom) break;
    const std::string name = fr::track_display_name(st, lane);
    const std::string word(tr(kind_word(lane.kind)));
    // For a lane move the drag target is an index into lanes, whereas for the caption drags above
    // it is a caption id.
    const bool dragged = st.drag.kind == fr::DragKind::LaneMove && st.drag.target == i;
    const bool selected = st.selected_track == lane.key;
    if (dragged) draw->AddRectFilled(ImVec2(g.x0, y0), ImVec2(g.right, y1), paint::at_factor(palette::kAccent, 0.12f));
    else if (selected) draw->AddRectFilled(ImVec2(g.x0, y0), ImVec2(g.right, y1), paint::at_factor(palette::kAccent, 0.10f));
    paint::icon_centred(draw, ImVec2(g.x0 + 10, y0 + 14), dragged ? palette::kAccent : palette::kMutedText, icon::kGrip, 12);
    const ImRect label_clip(ImVec2(g.x0 + 20, y0), ImVec2(std::max(g.lane_x0 - 4, g.x0 + 20), y1));
    paint::text(draw, ImVec2(g.x0 + 20, y0 + 14 - 7), selected ? palette::kAccent : palette::kText, word + " " + name, 11,
                &label_clip);
    if (mouse && ((mouse->x >= g.x0 + 20 && mouse->x <= g.lane_x0 - 4 && mouse->y >= y0 && mouse->y <= y1) ||
                  (mouse->x >= g.x0 + 2 && mouse->x <= g.x0 + 18 && mouse->y >= y0 + 4 && mouse->y <= y0 + 24)))
      tooltip = word + "  " + name;
    // A checkerboard of 6-pixel squares marks the empty part of the lane. The band is 16 pixels
    // high, so there are three rows and the last is cut to 4.
    for (float cy = y0 + 6, row = 0; cy < y1 - 6; cy += 6, ++row)
      for (float cx = g.lane_x0, col = 0; cx < g.right; cx += 6, ++col)
        if (static_cast<int>(row + col) % 2 == 0)
          draw->AddRectFilled(ImVec2(cx, cy), ImVec2(std::min(cx + 6, g.right), std::min(cy + 6, y1 - 6)), white(22));
    for (const auto& b : st.blocks) {
      if (b.lane != lane.key) continue;
      const float x1 = g.x_of(b.start_ms);
      float x2 = g.x_of(b.start_ms + b.len_ms);
      // Keeps a very short block visible at low zoom. This widens only what is drawn; the block's
      // length stays as it is.
      if (x2 < x1 + 4) x2 = x1 + 4;
      if (x1 > g.right || x2 < g.lane_x0) continue;
      const ImRect box(ImVec2(std::max(x1, g.lane_x0), y0 + 6), ImVec2(std::min(x2, g.right), y1 - 6));
      // The opaque fill hides the checkerboard, which would otherwise show through the translucent
      // tint.
      draw->AddRectFilled(box.Min, box.Max, kBackground, 3);
      draw->AddRectFilled(box.Min, box.Max, lane_tint(lane.kind), 3);
      if (st.selected_block == b.id) paint::stroke_inside(draw, box, palette::kAccent, 3);
      const std::uint64_t end = b.start_ms + b.len_ms;
      // These two lines mark the outer pieces of a cut lane. If a lane of 10000 ms is split at
      // 4000, the first piece gets a line at its left and the second one at its right. An uncut
      // block, or a piece in the middle, gets neither.
      if (b.start_ms == 0 && end < lane.duration_ms && x1 >= g.lane_x0)
        draw->AddLine(ImVec2(x1 + 0.5f, box.Min.y), ImVec2(x1 + 0.5f, box.Max.y), palette::kAccent, 2);
      if (end == lane.duration_ms && b.start_ms != 0 && x2 <= g.right)
        draw->AddLine(ImVec2(std::min(x2, g.right) - 0.5f, box.Min.y), ImVec2(std::min(x2, g.right) - 0.5f, box.Max.y),
                      palette::kAccent, 2);
    }
  }
  // IsItemHovered refers to the last submitted item, so the timeline's button must come right
  // before this function is called. The name goes through "%s" so that a percent sign in a file
  // name is not taken as a format.
  if (!tooltip.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tooltip.c_str());
  const bool clear = g.splitter_clear(st.playhead_ms);
  // During a resize the divider stays lit wherever the pointer goes. Otherwise it lights within 5
  // pixels, and only while the playhead leaves it clear.
  const bool hot = st.drag.kind == fr::DragKind::LabelResize ||
                   (clear && mouse && mouse->x >= g.x0 && mouse->x <= g.right && mouse->y >= g.top &&
                    mouse->y <= g.bottom && std::fabs(mouse->x - g.lane_x0) <= 5);
  if (hot || clear) {
    const float sx = std::max(g.lane_x0 - 5, g.x0);
    const ImU32 shade = hot ? IM_COL32(72, 186, 154, 18) : IM_COL32(72, 186, 154, 10);
    if (g.lane_x0 - sx >= 1)
      draw->AddRectFilledMultiColor(ImVec2(sx, g.top), ImVec2(g.lane_x0, g.bottom), IM_COL32(72, 186, 154, 0), shade, shade,
                                    IM_COL32(72, 186, 154, 0));
    draw->AddLine(ImVec2(g.lane_x0, g.top), ImVec2(g.lane_x0, g.bottom),
                  paint::at_factor(palette::kAccent, hot ? 0.85f : 0.55f), 1);
  }
  const float p = g.x_of(st.playhead_ms);
  if (p >= g.lane_x0 && p <= g.right) draw->AddLine(ImVec2(p, g.top), ImVec2(p, g.bottom), palette::kAccent, 1.5f);
}

void show_timeline(ReelState& s, EditorPanel& ed, const std::vector<fr::LaneInfo>& lanes, std::uint64_t total,
                   float height) {
  auto& st = ed.state;
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  // The geometry is taken from the state before this frame's input, and drawing and hit testing
  // share it. A click is therefore judged against what the user sees.
  const fr::TimelineGeometry g = fr::timeline_geometry(st, p0.x, p0.y, ImGui::GetContentRegionAvail().x, height, total);
  ImGui::InvisibleButton("reel_edit_timeline", ImVec2(g.width, g.bottom - g.top));
  // Claims the wheel for this item, so turning it over the timeline does not scroll the
  // surrounding window as well.
  ImGui::SetItemUsingMouseWheel();
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImGuiIO& io = ImGui::GetIO();
  std::optional<ImVec2> mouse;
  if (ImGui::IsMousePosValid()) mouse = io.MousePos;
  // Must directly follow the button above, because the tooltip asks for the hover state of the
  // last item.
  draw_timeline(draw, st, g, lanes, hovered ? mouse : std::nullopt);
  if (hovered && mouse) set_cursor(fr::timeline_hover_cursor(st, g, lanes, {mouse->x, mouse->y}));

  // The scroll strip under the widget (not while a window is open).
  bool strip_active = false, strip_hovered = false;
  const bool strip = g.scroll_bar && !st.any_window_open();
  if (strip) {
    ImGui::InvisibleButton("reel_edit_timeline_scroll", ImVec2(g.width, 10));
    strip_active = ImGui::IsItemActive();
    strip_hovered = ImGui::IsItemHovered();
  }
  fr::PointerInput in;
  if (mouse) in.pos = std::array<float, 2>{mouse->x, mouse->y};
  in.hovered = hovered;
  // A press counts only if it begins on the timeline, but the held state below does not depend on
  // hovering. A drag can thus go on after the pointer has left the widget.
  in.pressed = hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
  in.double_clicked = hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
  in.down = ImGui::IsMouseDown(ImGuiMouseButton_Left);
  // ImGui reports the wheel in notches; one notch becomes 40 units for the timeline.
  in.wheel_x = io.MouseWheelH * 40.0f;
  in.wheel_y = io.MouseWheel * 40.0f;
  in.ctrl = io.KeyCtrl || io.KeySuper;
  in.strip_active = strip_active;
  // The presets are passed as a callback, so they are loaded only when the pointer action asks for
  // them and not on every frame.
  const auto out = fr::timeline_pointer(st, g, lanes, in, [] { return fr::load_cue_presets().presets; });
  if (out.pause) pause_edit_playback(ed);
  // Comes after the hover cursor set earlier and so overrides it, for example during a drag.
  if (out.cursor) set_cursor(*out.cursor);
  if (strip) {
    const float top = g.bottom, bottom = g.bottom + 10;
    // A label column that leaves no lane width leaves no room for a thumb either.
    if (g.lane_width() > 1) {
      draw->AddRectFilled(ImVec2(g.lane_x0, top + 2), ImVec2(g.right, bottom - 2), white(12), 3);
      const auto [left, w] = fr::scroll_thumb(g, st.zoom, st.view_start_ms);
      draw->AddRectFilled(ImVec2(left, top + 2), ImVec2(left + w, bottom - 2), paint::at_factor(palette::kAccent, 0.55f), 3);
    }
    if (strip_hovered || strip_active) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
  }
  (void)s;
}

// ---- toolbar and transport ----

bool tool(char32_t glyph, K tip, bool enabled = true) {
  // A tool that does not fit the row's rest starts the next row.
  if (ImGui::GetCursorPosX() + 20 > ImGui::GetContentRegionMax().x + 0.5f)
    ImGui::SetCursorPos(ImVec2(ImGui::GetCursorStartPos().x, ImGui::GetCursorPosY() + 24));
  ImGui::BeginDisabled(!enabled);
  const bool clicked = icon_button(glyph, tr(tip), 20, 20);
  ImGui::EndDisabled();
  // Leaves the cursor on the same row for the next tool. After the last tool, show_toolbar reads
  // this position to see where the tools ended.
  ImGui::SameLine(0, 4);
  return clicked && enabled;
}

// Shared by the width calculation and the slider, which would disagree if only one of them were
// changed.
constexpr float kSliderPadding = 4;

// Wide enough that the time, centred, stays clear of the handle at either end: the longest time
// the timeline shows, with a handle and its padding on each side.
float playhead_slider_width(std::uint64_t total) {
  std::string widest = fr::format_media_time(static_cast<double>(total));
  // All digits are measured as 0, so the width depends on the form of the time and not on its
  // digits.
  for (char& c : widest)
    if (c >= '0' && c <= '9') c = '0';
  const float handle = ImGui::GetStyle().GrabMinSize + kSliderPadding + 2;
  return ImGui::CalcTextSize(widest.c_str()).x + 2 * handle + 4;
}

void playhead_slider(EditorPanel& ed, std::uint64_t total, float width) {
  auto& st = ed.state;
  double value = static_cast<double>(st.playhead_ms);
  const double lo = 0, hi = static_cast<double>(total);
  const std::string label = fr::format_media_time(value);
  ImGui::SetNextItemWidth(width);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(kSliderPadding, 3));
  if (ImGui::SliderScalar("##reel_edit_playhead", ImGuiDataType_Double, &value, &lo, &hi, label.c_str())) {
    const double r = std::round(std::clamp(value, lo, hi));
    const auto v = static_cast<std::uint64_t>(r);
    // Only a real change of the rounded position pauses playback. A slider value of 1500.3 rounds
    // to 1500 and does nothing if the playhead is already there.
    if (v != st.playhead_ms) {
      // Pausing comes before the move, since it files the last live frame under the playhead's
      // current position. In the other order that frame would pass for the still of the new
      // position.
      pause_edit_playback(ed);
      st.playhead_ms = v;
    }
  }
  ImGui::PopStyleVar();
}

void show_toolbar(ReelState& s, EditorPanel& ed, const std::vector<fr::LaneInfo>& lanes, std::uint64_t total) {
  auto& st = ed.state;
  const float row_left = ImGui::GetCursorScreenPos().x;
  const float row_right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  const float row_y = ImGui::GetCursorScreenPos().y;
  // A selected id may outlive its caption, so the two tools that move a caption edge check that it
  // still exists.
  const bool cue_selected = st.selected_cue && std::any_of(st.cues.begin(), st.cues.end(),
                                                           [&](const fr::Cue& c) { return c.id == *st.selected_cue; });
  if (tool(icon::kX, K::delete_mark, st.selected_marker.has_value())) fr::delete_selected_marker(st);
  if (tool(icon::kPhi, K::mark)) fr::add_marker(st);
  if (tool(icon::kChevronLeft, K::previous_mark)) {
    pause_edit_playback(ed);
    fr::jump_to_marker(st, false);
  }
  if (tool(icon::kChevronRight, K::next_mark)) {
    pause_edit_playback(ed);
    fr::jump_to_marker(st, true);
  }
  if (tool(icon::kListX, K::delete_caption, st.selected_cue.has_value())) fr::delete_selected_caption(st);
  if (tool(icon::kListPlus, K::caption_341)) {
    pause_edit_playback(ed);
    fr::add_caption(st, total);
  }
  if (tool(icon::kChevronFirst, K::left_343, cue_selected)) fr::caption_start_to_playhead(st, total);
  if (tool(icon::kChevronLast, K::right_344, cue_selected)) fr::caption_end_to_playhead(st, total);
  if (tool(icon::kBaseline, K::caption_style)) fr::open_caption_window(st, std::nullopt, fr::load_cue_presets().presets);
  const char32_t place_icon = st.place == fr::CuePlace::Top      ? icon::kAlignTop
                              : st.place == fr::CuePlace::Middle ? icon::kAlignMiddle
                                                                 : icon::kAlignBottom;
  if (tool(place_icon, K::caption_layout)) st.layout_open = true;
  if (tool(icon::kScissors, K::split_at_playhead, fr::can_split_at_playhead(st))) {
    pause_edit_playback(ed);
    fr::split_block_at_playhead(st);
  }
  if (tool(icon::kPackageX, K::delete_clip_390, st.selected_block.has_value())) {
    pause_edit_playback(ed);
    fr::delete_selected_block(st);
  }
  // The transport group, from the right edge leftwards: beside the tools when it fits there,
  // else on a row of its own under them.
  const float slider_w = playhead_slider_width(total);
  // tool() ends each button with SameLine, so this is the spot where a further tool would go.
  const ImVec2 tools_end = ImGui::GetCursorScreenPos();
  // Five buttons of 20 with a gap of 4 each, plus the slider: a slider of 110 makes the group 230
  // wide.
  const float group_w = 5 * 24 + slider_w;
  // The group takes its own row if the tools have already wrapped or if it would run past the
  // right edge.
  const float group_y = tools_end.y > row_y + 1 || tools_end.x + group_w > row_right ? tools_end.y + 24 : row_y;
  float x = row_right;
  // Positions items from right to left. With the right edge at 800, the first 20-pixel button
  // starts at 780 and the next at 756. The calls therefore run in the reverse of the visible
  // order.
  auto place_next = [&](float w) {
    x -= w;
    ImGui::SetCursorScreenPos(ImVec2(x, group_y));
    x -= 4;
  };
  place_next(20);
  if (icon_button(icon::kLambda, tr(K::zoom_level), 20, 20)) {
    st.zoom_choice = fr::nearest_zoom_level(st.zoom);
    st.zoom_open = true;
  }
  place_next(20);
  if (icon_button(icon::kZoomIn, tr(K::zoom_in_timeline), 20, 20)) fr::rezoom_centred(st, total, fr::zoom_in_level(st.zoom));
  place_next(20);
  if (icon_button(icon::kZoomOut, tr(K::zoom_out_timeline), 20, 20))
    fr::rezoom_centred(st, total, fr::zoom_out_level(st.zoom));
  place_next(20);
  // Only records the wish; show_video_editor carries it out after everything is drawn, so the
  // playhead does not jump in the middle of a frame.
  if (icon_button(icon::kRewind, tr(K::back_to_start), 20, 20)) st.return_requested = true;
  place_next(20);
  if (icon_button(st.playing ? icon::kPause : icon::kPlay, tr(st.playing ? K::pause : K::play), 20, 20)) {
    if (st.playing) pause_edit_playback(ed);
    else fr::toggle_play(st, player(s, ed), lanes, total, std::chrono::steady_clock::now());
  }
  place_next(slider_w);
  playhead_slider(ed, total, slider_w);
  // The buttons were placed by hand, so the layout is taken back to the row's start and one item
  // reserves the full height. That is 20 for a single row, or more when the group moved down.
  ImGui::SetCursorScreenPos(ImVec2(row_left, row_y));
  ImGui::Dummy(ImVec2(1, group_y + 20 - row_y));
}

void handle_keys(EditorPanel& ed, std::uint64_t total) {
  auto& st = ed.state;
  const ImGuiIO& io = ImGui::GetIO();
  const bool mods = io.KeyCtrl || io.KeySuper || io.KeyAlt;
  // Arrow keys are left to an open window, a text field or an active widget. Shift is not among
  // the blocking modifiers because it selects the large step: 1000 ms instead of 10.
  if (!st.any_window_open() && !io.WantTextInput && !ImGui::IsAnyItemActive() && !mods) {
    std::int64_t step = 0;
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_LeftArrow))) step = io.KeyShift ? -1000 : -10;
    else if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_RightArrow))) step = io.KeyShift ? 1000 : 10;
    if (step != 0) {
      pause_edit_playback(ed);
      fr::nudge_playhead(st, step, total);
    }
  }
  if (!st.caption_open && !st.zoom_open && io.KeyShift && !mods) {
    if (ImGui::IsKeyPressed('R', false)) fr::extend_caption_start(st);
    else if (ImGui::IsKeyPressed('T', false)) fr::extend_caption_end(st);
  }
}

// ---- windows ----

bool begin_editor_window(const char* id, K title, ImVec2 offset, float min_w, float max_w, float initial_w, bool* open) {
  const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
  ImGui::SetNextWindowPos(ImVec2(centre.x + offset.x, centre.y + offset.y), ImGuiCond_Appearing);
  ImGui::SetNextWindowSize(ImVec2(initial_w, 0), ImGuiCond_Appearing);
  ImGui::SetNextWindowSizeConstraints(ImVec2(min_w, 0), ImVec2(max_w, FLT_MAX));
  // ImGui takes the window's identity from the part after "###". The title can then change with
  // the language or the mode without losing the window's position.
  const std::string t = std::string(tr(title)) + "###" + id;
  const bool shown = ImGui::Begin(t.c_str(), open,
                                  ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                      ImGuiWindowFlags_AlwaysAutoResize);
  // Begin returns false for a window with nothing to draw, yet it still needs its End. The callers
  // therefore call End in either case.
  if (shown) paint::drag_only_title_strip();
  return shown;
}

void show_windows(ReelState& s, EditorPanel& ed, std::uint64_t total) {
  auto& st = ed.state;
  if (st.caption_open) {
    // Read afresh on each frame the window is open, so presets added or removed meanwhile are
    // picked up.
    std::vector<fr::CueUserPreset> presets = fr::load_cue_presets().presets;
    if (st.caption_preset.empty()) st.caption_preset = fr::preset_id_for_style(st.cue_style, presets);
    bool open = true, save = false, cancel = false;
    if (begin_editor_window("reel_edit_caption_window", st.editing_cue ? K::caption_341 : K::caption_style,
                            ImVec2(-220, -200), 240, 440, 440, &open)) {
      // The fields carry the caption they edit: a text being typed never reaches another one.
      const RecordScope scope(st.editing_cue ? std::to_string(*st.editing_cue) : std::string("style"));
      show_caption_window(st, presets, save, cancel);
    }
    ImGui::End();
    // Runs after the fields, so the preset shown follows the style as just edited.
    if (const std::string id = fr::preset_id_for_style(st.cue_style, presets); id != st.caption_preset)
      st.caption_preset = id;
    // Closing the window by its title bar counts as a cancel.
    fr::finish_caption_window(st, save, cancel || !open);
  }
  if (st.zoom_open) {
    bool save = false, close = false;
    if (begin_editor_window("reel_edit_zoom_window", K::timeline_zoom, ImVec2(-140, -40), 240, 260, 260, &st.zoom_open))
      show_zoom_window(st.zoom_choice, save, close);
    ImGui::End();
    if (close) st.zoom_open = false;
    // The window works on zoom_choice, and the timeline's zoom changes only here. The level is
    // snapped to a known step and kept within 1 to 32.
    if (save) fr::rezoom_centred(st, total, std::clamp(fr::nearest_zoom_level(st.zoom_choice), 1.0f, 32.0f));
  }
  if (st.layout_open) {
    bool open = true, save = false;
    // Place and side padding are handed over from the live state with no copy to return to. Save
    // merely closes the window here, just as the title bar does.
    if (begin_editor_window("reel_edit_layout_window", K::caption_layout, ImVec2(-160, -60), 280, 300, 300, &open))
      show_caption_layout_window(st.place, st.side_pad, save);
    ImGui::End();
    st.layout_open = open && !save;
  }
  if (st.rename_open) {
    bool open = true, save = false, close = false;
    if (begin_editor_window("reel_edit_rename_window", K::rename_track, ImVec2(-160, -40), 280, 300, 300, &open)) {
      // The field carries the track it renames (see the caption window).
      const RecordScope scope(st.rename_track.value_or(std::string()));
      show_rename_track_window(st.rename_text, save, close);
    }
    ImGui::End();
    // Save stays false when the window is closed by its title bar, so finish_track_rename can tell
    // that from a confirmed name.
    if (close || !open) fr::finish_track_rename(st, save);
  }
  (void)s;
}

void show_empty_state(ReelState& s, EditorPanel& ed, textures::TextureCache& tex) {
  const float avail_h = ImGui::GetContentRegionAvail().y;
  // With no lanes the preview finds no block, so it draws its hint and starts neither a decoder
  // nor a grab.
  show_edit_preview(s, ed, tex, std::clamp(avail_h * 0.46f, 140.0f, 420.0f), {}, false);
  paint::space(4);
  const float w = std::max(std::floor(ImGui::GetContentRegionAvail().x), 1.0f);
  const float h = std::max(ImGui::GetContentRegionAvail().y, 120.0f);
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(w, h));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(p0, ImVec2(p0.x + w, p0.y + h), kBackground);
  paint::text_centred(draw, ImVec2(p0.x + w / 2, p0.y + h / 2), palette::kMutedText,
                      tr(K::select_audio_video_or_images), 13);
}

}  // namespace

// Meant to be called on every frame: the first call starts a job, later ones poll it, and once it
// is done the answer comes from known_. An empty result means either not known yet or no rate
// found, and callers need a default for both.
std::optional<double> FrameRateProbe::frame_rate(jobs::JobRunner& runner, const std::string& path) {
  if (const auto it = known_.find(path); it != known_.end()) return it->second;
  auto it = pending_.find(path);
  if (it == pending_.end())
    it = pending_.emplace(path, runner.start("reel frame rate", [path](jobs::JobContext&) { return fr::media_frame_rate(path); })).first;
  if (auto r = it->second.take()) {
    // A failure is stored as an empty rate, so the file is not probed again on each frame.
    known_[path] = *r ? **r : std::nullopt;
    pending_.erase(it);
    return known_[path];
  }
  return std::nullopt;
}

// Works like the frame rate probe, but here an empty result means only that the answer is still
// pending. sync_with_sources treats that as no audio for the time being.
std::optional<bool> AudioStreamProbe::has_audio(jobs::JobRunner& runner, const std::string& path) {
  if (const auto it = known_.find(path); it != known_.end()) return it->second;
  auto it = pending_.find(path);
  if (it == pending_.end()) {
    auto job = runner.start("reel audio probe", [path](jobs::JobContext& ctx) {
      // Ties the tools started in this job to the job's cancel flag.
      fr::ToolCancelScope scope(ctx.cancel_flag());
      platform::ProcessSpec probe;
      // Asks for the audio streams alone and prints one bare codec type for each. A file without
      // sound thus gives empty output with exit code 0, which is a valid "no".
      probe.argv = {fr::find_ffmpeg_dir("ffprobe"), "-v", "error", "-select_streams", "a", "-show_entries",
                    "stream=codec_type", "-of", "csv=p=0", fr::ffmpeg_file_arg(path)};
      if (auto r = fr::run_reel_tool(probe); r && r->exit_code == 0) {
        std::string out = r->out;
        std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
        return out.find("audio") != std::string::npos;
      }
      // Reached if ffprobe could not run or failed. ffmpeg given an input and no output lists the
      // streams on stderr and exits with an error, so the exit code is ignored and the listing is
      // searched.
      auto banner = fr::ffmpeg_command_nostdin();
      banner.argv.insert(banner.argv.end(), {"-hide_banner", "-i", fr::ffmpeg_file_arg(path)});
      auto r = fr::run_reel_tool(banner);
      return r && r->err.find("Audio:") != std::string::npos;
    });
    it = pending_.emplace(path, std::move(job)).first;
  }
  if (auto r = it->second.take()) {
    // A job that ended in an error is remembered as no audio.
    known_[path] = *r && **r;
    pending_.erase(it);
    return known_[path];
  }
  if (!it->second.running() && !it->second.finished()) pending_.erase(it);  // a failed start is tried again
  return std::nullopt;
}

// Updates a playhead owned by the caller from the playback state, and turns a failure into a
// status message.
void follow_playback(ReelState& s, std::uint64_t& playhead_ms) {
  if (fr::poll_playback_state(playhead_ms) == fr::PlaybackPoll::Failed) report_failed_playback(s);
}

// Every function here reaches the same panel through this id. Export and reload therefore act on
// the edit the user sees, even when the editor is not being drawn.
EditorPanel& editor_panel() { return mem::memory().get_or_insert<EditorPanel>(mem::make_id("frame_reel_video_editor")); }

std::vector<fr::EditorSource> editor_sources(ReelState& s) {
  std::vector<fr::EditorSource> out;
  const auto files = carousel_files(s);
  if (!files) return out;
  const auto& picked = reel_library(s).view().carousel;
  for (const auto& path : *files) {
    // The order comes from the file list and not from the order of picking, because the selection
    // is used only as a membership test. Picked files missing from the list are left out.
    if (!picked.contains(path)) continue;
    switch (fr::reel_media_kind(path)) {
      case fr::ReelMediaKind::Video: out.push_back({path, fr::LaneKind::Video}); break;
      case fr::ReelMediaKind::Audio: out.push_back({path, fr::LaneKind::Audio}); break;
      case fr::ReelMediaKind::Image: out.push_back({path, fr::LaneKind::Image}); break;
      default: break;
    }
  }
  return out;
}

void pause_edit_playback(EditorPanel& ed) {
  if (ed.player) fr::pause_transport(ed.state, *ed.player);
  else {
    // Nothing has been played yet, so there is no transport to pause. The playing flag, clock and
    // mix list are cleared by hand to leave the same kind of stopped state.
    ed.state.playing = false;
    ed.state.play_clock.reset();
    ed.state.mix_block_ids.clear();
  }
  // Taken after the transport has been paused, so it belongs to the position where playback
  // stopped.
  const std::uint64_t key = fr::still_key(ed.state.playhead_ms);
  if (ed.live) {
    // The live frame shown becomes the still; a grab still running is forgotten.
    if (!ed.live_texture_key.empty()) ed.still = EditorStill{ed.live->path(), key, std::nullopt};
  }
  ed.grab.reset();
  stop_live_decoder(ed);
  request_repaint();
}

// Drops the edit in memory, and the next ensure_loaded reads it from storage again. Playback is
// paused first because the player works on the state that is about to be replaced. Nothing is
// saved here, so changes not yet written are lost.
void reload_edit_state() {
  EditorPanel& ed = editor_panel();
  if (!ed.loaded) return;
  pause_edit_playback(ed);
  ed.loaded = false;
  ed.state = fr::EditorState{};
}

void show_video_editor(ReelState& s, shell::ModulePanelArgs& args) {
  EditorPanel& ed = editor_panel();
  ed.textures = &args.textures;
  ensure_loaded(ed);
  restore_selection(s, ed);
  const auto sources = editor_sources(s);
  if (sources.empty()) {
    // The stored edit stays as it is until sources return; nothing is written.
    if (ed.state.playing) pause_edit_playback(ed);
    show_empty_state(s, ed, args.textures);
    return;
  }
  const auto lanes = sync_with_sources(s, ed, sources);
  const std::uint64_t total = fr::timeline_length(lanes);
  auto& st = ed.state;
  // Runs before any drawing, so preview, slider and timeline all show the same playhead. The
  // monotonic clock keeps playback steady when the system time is changed.
  const auto step = fr::advance_transport(st, player(s, ed), lanes, total, std::chrono::steady_clock::now());
  if (st.playing) {
    // shown_video was set by the preview of the previous frame, as this frame's preview comes
    // later. Without a known rate, playback_frame_seconds gets an empty value and picks the
    // interval.
    const std::optional<double> fps =
        ed.shown_video.empty() ? std::nullopt : ed.frame_rates.frame_rate(*s.runner, ed.shown_video);
    request_repaint_after(fr::playback_frame_seconds(fps));
  }
  if (step.failed) report_failed_playback(s);
  // The total can shrink when a file is deselected, which would leave the view beyond the end.
  fr::clamp_view(st, total);
  // The clock can stand still while st.playing is set. The preview is therefore given
  // clock_running and shows a still in that time.
  if (!step.clock_running) stop_live_decoder(ed);
  handle_keys(ed, total);

  const float avail_h = ImGui::GetContentRegionAvail().y;
  // The preview takes 46 % of the height within 140 to 420: of 700 pixels it gets 322.
  show_edit_preview(s, ed, args.textures, std::clamp(avail_h * 0.46f, 140.0f, 420.0f), lanes, step.clock_running);
  paint::space(4);
  show_toolbar(s, ed, lanes, total);
  paint::space(4);
  show_timeline(s, ed, lanes, total, std::max(ImGui::GetContentRegionAvail().y, 120.0f));
  show_windows(s, ed, total);
  if (st.return_requested) fr::return_to_origin(st, player(s, ed), total);
  // Last, so that changes made by keys, toolbar, timeline and windows in this frame are all
  // included.
  save_state(s, ed, sources);
}

// ---- export ----

bool start_edit_export(ReelState& s, dialogs::DialogService& dialogs) {
  // The export row can be used before the editor has been drawn, so the edit is loaded and synced
  // here as well.
  EditorPanel& ed = editor_panel();
  ensure_loaded(ed);
  auto sources = editor_sources(s);
  if (!sources.empty()) sync_with_sources(s, ed, sources);
  if (ed.state.blocks.empty() || sources.empty()) return false;
  pause_edit_playback(ed);
  dialogs::DialogRequest request;
  request.kind = dialogs::DialogKind::Save;
  request.filters = {{"MP4", {"mp4"}}};
  request.file_name = "edit.mp4";
  // The sources are kept as they were when the dialog opened. Picking other files while it is open
  // does not change what gets exported.
  ed.export_sources = std::move(sources);
  ed.export_dialog = dialogs.open(request);
  return ed.export_dialog != nullptr;
}

void poll_edit_export(ReelState& s) {
  EditorPanel& ed = editor_panel();
  if (!ed.export_dialog) return;
  auto r = ed.export_dialog->poll();
  if (!r) return;
  // Released as soon as there is an answer, whatever it is, because the export button stays
  // disabled while a dialog is held.
  ed.export_dialog.reset();
  if (!*r) {
    set_status(s, "FrameReel: " + r->error());
    return;
  }
  if ((*r)->cancelled()) return;
  fs::path out = (*r)->paths.front();
  // "clip" becomes "clip.mp4", while "clip.mov" is left as typed.
  if (!out.has_extension()) out += ".mp4";
  const auto lanes = fr::editor_lanes(ed.state, ed.export_sources, duration_of(s));
  fr::RenderJob job = fr::make_render_job(ed.state.stored(), [&](const std::string& key) -> std::optional<fr::RenderLaneKind> {
    for (const auto& l : lanes)
      if (l.key == key) return static_cast<fr::RenderLaneKind>(static_cast<std::uint8_t>(l.kind));
    return std::nullopt;
  });
  save_state(s, ed, ed.export_sources);
  const AppLocale lang = current_lang();
  // The job, path and language are captured by value because the work outlives this call. The
  // language is read beforehand on the calling thread.
  s.jobs.start(*s.runner, true, true, std::string(tr(K::exporting_video_354)),
               [job = std::move(job), out, lang](fr::JobStatusText& status, jobs::JobContext& ctx) -> fr::JobOutcome {
                 fr::RenderOptions options;
                 options.cancel = &ctx.cancel_flag();
                 auto r = fr::render_edit_timeline(job, out, lang, [&](int, const std::string& text) {
                   // Each progress text replaces the previous one, and the wake lets the waiting
                   // UI draw it.
                   status.replace(text);
                   ctx.wake();
                 }, options);
                 if (!r) return fail(r.error());
                 return out.string();
               });
}

void show_edit_export_row(ReelState& s, dialogs::DialogService& dialogs) {
  EditorPanel& ed = editor_panel();
  paint::space(10);
  paint::label(tr(K::video_edit), 12.5f, palette::kText);
  paint::space(4);
  // Blocks a second export while a job runs or a dialog is open, since a new dialog would
  // overwrite the one being polled.
  ImGui::BeginDisabled(s.jobs.busy() || ed.export_dialog != nullptr);
  if (ghost_button(std::string(tr(K::export_text_85)) + "##reel_edit_export", 28) && !start_edit_export(s, dialogs))
    set_status(s, "FrameReel: " + std::string(tr(K::select_audio_video_or_images)));
  ImGui::EndDisabled();
}

}  // namespace wd::frame_reel_gui
