/*
 * Turns a SlicerState into an editable waveform: times in milliseconds are mapped to pixels
 * through the visible part of the file, given by zoom and view start, and mouse positions are
 * mapped back. show_wave_editor sets the order for a frame: limit the view, draw the transport,
 * take the input, limit again, paint. The buttons, drags, wheel and arrow keys change the same
 * state, and edits of the range or playhead stop playback first. The zoom dialog's state is kept
 * in the GUI memory, where the arrow keys look at it too.
 */
#include "panels/frame_reel/waveform_view.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "frame_reel/playback.hpp"
#include "i18n.hpp"
#include "id_memory.hpp"
#include "palette.hpp"
#include "panels/frame_reel/panel.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"

namespace wd::frame_reel_gui {

namespace {

using K = TextKey;
using u64 = std::uint64_t;

constexpr char32_t kIconIn = 0xE457;      // arrow-left-to-line
constexpr char32_t kIconOut = 0xE459;     // arrow-right-to-line
constexpr char32_t kIconPlay = 0xE13C;    // play
constexpr char32_t kIconPause = 0xE12E;   // pause
constexpr char32_t kIconReset = 0xE148;   // rotate-ccw
constexpr char32_t kIconLevel = 0xE151;   // search
constexpr char32_t kIconZoomIn = 0xE1B6;  // zoom-in
constexpr char32_t kIconZoomOut = 0xE1B7; // zoom-out

// The shortest range, in milliseconds, that the in and out edits aim to leave between start and
// end.
constexpr u64 kMinSpan = 50;
// How far from a line, to either side, the mouse still grabs it.
constexpr float kHandle = 10;
constexpr ImU32 kWaveFill = IM_COL32(26, 28, 33, 255);
constexpr ImU32 kPeak = IM_COL32(148, 153, 168, 255);

// Unsigned subtraction would wrap to a huge time; here 3 - 5 gives 0, and sat_add stops at the
// largest value.
u64 sat_sub(u64 a, u64 b) { return a > b ? a - b : 0; }
u64 sat_add(u64 a, u64 b) { return a > std::numeric_limits<u64>::max() - b ? std::numeric_limits<u64>::max() : a + b; }

enum class DragTarget { Start, End, Playhead, Elsewhere };

// The latest start at which the view still ends at the file's end. A total of 10000 at zoom 4
// shows 2500, so the view starts at 7500 at most.
u64 last_view_start(u64 total, float zoom) { return sat_sub(total, visible_span(total, zoom)); }

// Maps a pixel to a time in the view. In a waveform 500 wide that shows 2500 ms from 1000, a point
// 100 in is 0.2 of the width, so 1000 + 500 = 1500. Points outside the waveform count as its edge.
u64 time_at(float x, const ImRect& r, const SlicerState& st, u64 total) {
  const u64 span = visible_span(total, st.zoom);
  const double f = std::clamp((x - r.Min.x) / std::max(r.GetWidth(), 1.f), 0.f, 1.f);
  return std::min(total, sat_add(st.view_start_ms, static_cast<u64>(std::llround(f * static_cast<double>(span)))));
}

// The reverse of time_at, but not limited to the rectangle: a time before the view gives an x left
// of it. Subtracting as doubles makes that negative offset possible.
float x_of(u64 t, const ImRect& r, u64 view_start, u64 span) {
  return r.Min.x + static_cast<float>((static_cast<double>(t) - static_cast<double>(view_start)) /
                                      static_cast<double>(std::max<u64>(span, 1)) * r.GetWidth());
}

void clamp_playhead_to_span(SlicerState& st) {
  // std::clamp needs a lower bound no greater than the upper, hence the max for an end that lies
  // before the start.
  st.playhead_ms = std::clamp(st.playhead_ms, st.start_ms, std::max(st.start_ms, st.end_ms));
}

// A click on a preset changes the dialog's own value alone. The view is rezoomed by Apply; Cancel
// or the close button drops the choice, and the zoom level button sets the value anew at the next
// opening.
void show_zoom_dialog(SlicerState& st, u64 total) {
  WaveZoomDialog& d = wave_zoom_dialog();
  if (!d.open) return;
  const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
  ImGui::SetNextWindowPos(ImVec2(centre.x - 140, centre.y - 40), ImGuiCond_Appearing);
  ImGui::SetNextWindowSize(ImVec2(260, 0), ImGuiCond_Appearing);
  ImGui::SetNextWindowSizeConstraints(ImVec2(240, 0), ImVec2(FLT_MAX, FLT_MAX));
  bool open = true, apply = false, close = false;
  const std::string title = std::string(tr(K::timeline_zoom)) + "###reel_wave_zoom_dialog";
  if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
    paint::drag_only_title_strip();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
    for (const float z : kZoomPresets) {
      char label[16];
      std::snprintf(label, sizeof label, "%g×", static_cast<double>(z));
      if (ImGui::Selectable(label, std::fabs(d.value - z) < 0.05f)) d.value = z;
    }
    if (accent_button(tr(K::apply), 28)) apply = close = true;
    ImGui::SameLine();
    if (cancel_button(tr(K::cancel), 28)) close = true;
    ImGui::PopStyleVar();
  }
  ImGui::End();
  if (apply) rezoom(st, total, std::clamp(nearest_zoom_preset(d.value), 1.f, 32.f));
  if (close || !open) d.open = false;
}

void show_transport(ReelState& s, SlicerState& st, u64 total) {
  const float w = std::max(ImGui::GetContentRegionAvail().x, 1.f);
  const ImVec2 row = ImGui::GetCursorScreenPos();
  const bool bound = !st.path.empty();
  // Four 20-point buttons, 8 apart, centred in the row; moved left where the zoom group at the
  // row's right end would meet them, and the zoom group under them where both do not fit.
  constexpr float kGroupW = 104, kZoomW = 68, kApart = 8;
  // Both groups need 104 + 8 + 68 = 180. At a width of 300 the buttons stay centred at 98; at 200
  // they would end too close to the zoom group and move to the left edge; at 170 the zoom group
  // goes underneath.
  const bool zoom_beside = w >= kGroupW + kApart + kZoomW;
  float group_x = row.x + std::max(w - kGroupW, 0.f) / 2;
  if (zoom_beside && group_x + kGroupW + kApart > row.x + w - kZoomW) group_x = row.x;
  ImGui::SetCursorScreenPos(ImVec2(group_x, row.y));
  ImGui::PushID("reel_wave_transport");
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 0));
  ImGui::BeginDisabled(!bound || st.playhead_ms == st.start_ms);
  if (icon_button(kIconIn, tr(K::set_in_point), 20, 20)) {
    fr::stop_active_playback();
    // The start is held 50 ms before the end. With the end at 1000 and the playhead at 980, the
    // start becomes 950, and the playhead moves there with it.
    st.start_ms = std::min(st.playhead_ms, sat_sub(st.end_ms, kMinSpan));
    st.playhead_ms = st.start_ms;
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  // Read after the in-point button, which may have stopped playback in this same frame.
  const bool playing = fr::playback_active();
  if (icon_button(playing ? kIconPause : kIconPlay, tr(playing ? K::pause : K::play), 20, 20) && bound) {
    if (playing) {
      fr::stop_playback();
    } else {
      // The range may have changed since the playhead was set, so it is brought inside before
      // playing from it.
      clamp_playhead_to_span(st);
      fr::play_range(*s.runner, st.path, st.playhead_ms, st.end_ms, st.playhead_ms, st.end_ms, st.start_ms);
    }
  }
  ImGui::SameLine();
  // An end within 50 ms of the total counts as the full range. With a total of 10000 and a start
  // of 0, an end of 9960 leaves the button off and 9900 turns it on.
  ImGui::BeginDisabled(!(st.start_ms != 0 || st.end_ms < sat_sub(total, kMinSpan)));
  if (icon_button(kIconReset, tr(K::reset_range), 20, 20)) {
    fr::stop_active_playback();
    st.start_ms = 0;
    st.end_ms = total;
    st.playhead_ms = 0;
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::BeginDisabled(!bound || st.playhead_ms == st.end_ms);
  if (icon_button(kIconOut, tr(K::set_out_point), 20, 20)) {
    fr::stop_active_playback();
    // The mirror of the in point: the end is put at least 50 ms after the start. The playhead goes
    // back to the start, so that Play runs the new range from its beginning.
    st.end_ms = std::max(st.playhead_ms, sat_add(st.start_ms, kMinSpan));
    st.playhead_ms = st.start_ms;
  }
  ImGui::EndDisabled();
  ImGui::PopStyleVar();
  ImGui::PopID();

  // The zoom group at the right end of the same row.
  const float zoom_y = zoom_beside ? row.y : row.y + 24;
  ImGui::SetCursorScreenPos(ImVec2(std::max(row.x + w - kZoomW, row.x), zoom_y));
  ImGui::PushID("reel_wave_zoom");
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 0));
  if (icon_button(kIconLevel, tr(K::zoom_level), 20, 20)) {
    auto& d = wave_zoom_dialog();
    // Wheel zooming can leave a value between the presets, so the dialog opens on the closest one.
    d.value = nearest_zoom_preset(st.zoom);
    d.open = true;
  }
  ImGui::SameLine();
  if (icon_button(kIconZoomIn, tr(K::zoom_in_timeline), 20, 20)) rezoom(st, total, zoom_in_step(st.zoom));
  ImGui::SameLine();
  if (icon_button(kIconZoomOut, tr(K::zoom_out_timeline), 20, 20)) rezoom(st, total, zoom_out_step(st.zoom));
  ImGui::PopStyleVar();
  ImGui::PopID();
  // The groups were placed by hand, so the cursor goes back and one dummy item reserves the whole
  // block, 20 high in one row or 44 in two. What follows is then laid out below both.
  ImGui::SetCursorScreenPos(row);
  ImGui::Dummy(ImVec2(w, zoom_y + 20 - row.y));
  show_zoom_dialog(st, total);
}

// The IsItem calls ask about the last item drawn, so this must run directly after the waveform's
// invisible button, with nothing drawn in between.
void handle_input(SlicerState& st, const ImRect& r, u64 total, ImGuiID drag_id) {
  clamp_view(st, total);
  auto& memory = mem::memory();
  const ImGuiIO& io = ImGui::GetIO();
  const bool hovered = ImGui::IsItemHovered();
  ImGui::SetItemUsingMouseWheel();  // the wheel pans or zooms the waveform, not the view around it
  if (hovered && (io.MouseWheel != 0 || io.MouseWheelH != 0)) {
    if (io.KeyCtrl || io.KeySuper) {
      if (io.MouseWheel != 0) {
        const float dy = io.MouseWheel * 50;  // a wheel notch as 50 points of smooth scrolling
        // One notch gives a dy of 50 and a factor of 0.925, so zoom 4 becomes 3.7; a notch the
        // other way gives 1.075. The clamp keeps a fast spin from changing the zoom by more than
        // half or double in a frame.
        const float factor = std::clamp(1 - 0.0015f * dy, 0.5f, 2.f);
        rezoom(st, total, std::clamp(st.zoom * factor, 1.f, 32.f));
      }
    } else {
      // The stronger wheel axis pans. A notch of 50 on a waveform 500 wide moves the view by a
      // tenth of what it shows, 250 ms of 2500. The sum is kept as a double and limited to 0
      // before the cast, because a negative value has no unsigned form.
      const float delta = (std::fabs(io.MouseWheel) > std::fabs(io.MouseWheelH) ? io.MouseWheel : io.MouseWheelH) * 50;
      const double span = static_cast<double>(visible_span(total, st.zoom));
      const double moved = static_cast<double>(st.view_start_ms) + (-delta / std::max(r.GetWidth(), 1.f)) * span;
      st.view_start_ms = static_cast<u64>(std::clamp(moved, 0.0, static_cast<double>(last_view_start(total, st.zoom))));
    }
  }
  // Worked out after the wheel, so the lines are tested where the new view puts them.
  const u64 span = visible_span(total, st.zoom);
  const float sx = x_of(st.start_ms, r, st.view_start_ms, span), ex = x_of(st.end_ms, r, st.view_start_ms, span);
  const float px = x_of(st.playhead_ms, r, st.view_start_ms, span);
  const float mx = io.MousePos.x;
  const bool near_line = std::fabs(mx - sx) <= kHandle || std::fabs(mx - ex) <= kHandle;
  if (hovered && !ImGui::IsAnyMouseDown()) ImGui::SetMouseCursor(near_line ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_Arrow);
  // The target is chosen once, at the press, and remembered until release, so dragging one line
  // across another does not switch to it. Where lines lie close together the start wins, then the
  // end, then the playhead.
  if (ImGui::IsItemActivated()) {
    fr::stop_active_playback();
    DragTarget target = DragTarget::Elsewhere;
    if (std::fabs(mx - sx) <= kHandle) target = DragTarget::Start;
    else if (std::fabs(mx - ex) <= kHandle) target = DragTarget::End;
    else if (std::fabs(mx - px) <= kHandle) target = DragTarget::Playhead;
    memory.insert<DragTarget>(drag_id, target);
    ImGui::SetMouseCursor(near_line ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_Arrow);
  }
  if (const DragTarget* target = memory.find<DragTarget>(drag_id); target && ImGui::IsItemActive()) {
    const u64 t = time_at(mx, r, st, total);
    switch (*target) {
      case DragTarget::Playhead:
      case DragTarget::Elsewhere:
        // A click or drag beyond the range leaves the playhead at the nearer end of it.
        st.playhead_ms = std::clamp(t, st.start_ms, std::max(st.start_ms, st.end_ms));
        break;
      case DragTarget::Start:
        // The start cannot come closer than 50 ms to the end, and it pushes the playhead ahead of
        // it.
        st.start_ms = std::min(t, sat_sub(st.end_ms, kMinSpan));
        if (st.playhead_ms < st.start_ms) st.playhead_ms = st.start_ms;
        break;
      case DragTarget::End:
        // The file's end wins over the least length: with a total of 1000 and a start of 980, the
        // end is 1000 and not 1030.
        st.end_ms = std::min(total, std::max(t, sat_add(st.start_ms, kMinSpan)));
        if (st.playhead_ms > st.end_ms) st.playhead_ms = st.end_ms;
        break;
    }
  }
  // Forgotten on release, so the next press starts with a fresh target.
  if (ImGui::IsItemDeactivated()) memory.remove(drag_id);
}

void show_scrollbar(SlicerState& st, u64 total) {
  const float w = std::max(ImGui::GetContentRegionAvail().x, 1.f);
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton("reel_wave_scroll", ImVec2(w, 10));
  // The button above has already taken its place in the layout; a track this narrow has nothing to
  // draw or drag.
  if (w <= 1) return;
  st.zoom = std::clamp(st.zoom, 1.f, 32.f);
  const u64 span = visible_span(total, st.zoom);
  const u64 room = sat_sub(total, span);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImRect track(ImVec2(p0.x, p0.y + 2), ImVec2(p0.x + w, p0.y + 8));
  draw->AddRectFilled(track.Min, track.Max, IM_COL32(61, 61, 61, 12), 3);
  const float tw = track.GetWidth();
  // As wide as the visible share of the track: 2500 of 10000 on a track of 400 gives 100. At zoom
  // 32 it would be 12.5, so the floor of 16 keeps it large enough to grab.
  const float thumb = std::min(tw, std::max(16.f, static_cast<float>(static_cast<double>(span) / total * tw)));
  // The position is scaled to the free travel, track less thumb, and not to the whole track. The
  // last view then puts the thumb exactly at the right end, even when the thumb was widened to 16.
  const float left = track.Min.x + static_cast<float>(static_cast<double>(std::min(st.view_start_ms, room)) /
                                                     static_cast<double>(std::max<u64>(room, 1))) * (tw - thumb);
  draw->AddRectFilled(ImVec2(left, track.Min.y), ImVec2(left + thumb, track.Max.y), IM_COL32(40, 102, 85, 140), 3);
  if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
  if (ImGui::IsItemActive()) {
    const float free = tw - thumb;
    // The thumb's middle follows the mouse, so a press elsewhere on the track jumps there. Without
    // free travel the division is skipped and the view starts at 0.
    const float f = free > 0 ? std::clamp((ImGui::GetIO().MousePos.x - thumb / 2 - track.Min.x) / free, 0.f, 1.f) : 0.f;
    st.view_start_ms = std::min(room, static_cast<u64>(std::llround(f * static_cast<double>(std::max<u64>(room, 1)))));
  }
}

}  // namespace

// The milliseconds shown at a zoom, rounded up and at least 1: 10001 at zoom 4 gives 2501. A zoom
// below 1 counts as 1, so the span does not exceed the total.
u64 visible_span(u64 total, float zoom) {
  const double t = static_cast<double>(std::max<u64>(total, 1));
  const double v = std::ceil(t / std::max(static_cast<double>(zoom), 1.0));
  return std::clamp<u64>(static_cast<u64>(v), 1, std::max<u64>(total, 1));
}

float zoom_in_step(float zoom) {
  // The margin keeps a zoom just short of a step from making a move too small to see: 3.97 goes to
  // 8, not to 4, while 2.5 goes to 4.
  const float k = zoom + 0.05f;
  for (const float z : {1.f, 2.f, 4.f, 8.f, 16.f})
    if (z > k) return z;
  return 32;
}

float zoom_out_step(float zoom) {
  // The same margin downwards: 4.03 goes to 2, and 2.5 goes to 2.
  const float k = zoom - 0.05f;
  for (const float z : {32.f, 16.f, 8.f, 4.f, 2.f})
    if (z < k) return z;
  return 1;
}

// On a tie the preset listed earlier stays, since a later one must be strictly closer.
float nearest_zoom_preset(float value) {
  float best = kZoomPresets[0];
  for (const float z : kZoomPresets)
    if (std::fabs(z - value) < std::fabs(best - value)) best = z;
  return best;
}

void clamp_view(SlicerState& st, u64 total) {
  // std::clamp would let a NaN through, and the view computed from it would be meaningless. The
  // zoom is settled first because the latest view start depends on it.
  st.zoom = std::isfinite(st.zoom) ? std::clamp(st.zoom, 1.f, 32.f) : 1.f;
  st.view_start_ms = std::min(st.view_start_ms, last_view_start(total, st.zoom));
}

// Centres the new view on the playhead where the file's ends allow it. With a total of 10000, a
// view from 0 at zoom 2 and the playhead at 4000, zoom 4 shows 2500, so the view starts at 4000 -
// 1250 = 2750. A playhead out of view is replaced by the nearer edge of the old view, which keeps
// the picture from jumping far away.
void rezoom(SlicerState& st, u64 total, float zoom) {
  const u64 old_span = visible_span(total, st.zoom);
  const u64 v = std::min(st.view_start_ms, sat_sub(total, old_span));
  const u64 anchor = std::clamp(st.playhead_ms, v, sat_add(v, old_span));
  st.zoom = std::clamp(zoom, 1.f, 32.f);
  const u64 span = visible_span(total, st.zoom);
  st.view_start_ms = std::min(sat_sub(total, span), sat_sub(anchor, span / 2));
}

// Made on first use under a fixed key, so all callers share one dialog state whatever ID scope
// they are in.
WaveZoomDialog& wave_zoom_dialog() { return mem::memory().get_or_insert<WaveZoomDialog>(ImHashStr("reel_wave_zoom_dialog")); }

void paint_waveform(ImDrawList* draw, const ImRect& rect, const fr::Peaks* peaks, u64 start_ms, u64 end_ms,
                    u64 playhead_ms, u64 total, u64 view_start_ms, u64 span) {
  // Both are divisors in the mapping below, so zero is raised to 1.
  total = std::max<u64>(total, 1);
  span = std::max<u64>(span, 1);
  draw->AddRectFilled(rect.Min, rect.Max, kWaveFill);
  draw->PushClipRect(rect.Min, rect.Max, true);
  if (peaks && !peaks->empty()) {
    const std::size_t n = peaks->size();
    const double dt = static_cast<double>(total);
    // The peaks are spread evenly over the total. With 1000 peaks for 10000 ms, a view of 2500
    // from 2500 takes peaks 250 up to 500. Rounding down here and up for the end includes peaks
    // that are partly in view.
    std::size_t first = std::min(n, static_cast<std::size_t>(std::floor(static_cast<double>(view_start_ms) / dt * n)));
    std::size_t last = std::min(n, static_cast<std::size_t>(std::ceil(static_cast<double>(view_start_ms + span) / dt * n)));
    // At least one peak is drawn: a view shorter than a peak gets the one it lies in, and a view
    // starting at the very end falls back to the last.
    last = std::max(last, std::min(n, first + 1));
    if (first >= last) first = last > 0 ? last - 1 : 0;
    const float col = rect.GetWidth() / static_cast<float>(std::max<std::size_t>(last - first, 1));
    const float cy = rect.GetCenter().y;
    const float amp = std::max(rect.GetHeight() / 2 - 6, 4.f);
    for (std::size_t i = first; i < last; ++i) {
      const float x = rect.Min.x + (static_cast<float>(i - first) + 0.5f) * col;
      const float h = std::clamp((*peaks)[i], 0.f, 1.f) * amp;
      draw->AddLine(ImVec2(x, cy - h), ImVec2(x, cy + h), kPeak, 1.2f);
    }
  }
  const float sx = x_of(start_ms, rect, view_start_ms, span), ex = x_of(end_ms, rect, view_start_ms, span);
  // The range may reach outside the view, so its edges are limited to the rectangle before the
  // parts outside it are darkened and the part inside is tinted.
  const float l = std::clamp(sx, rect.Min.x, rect.Max.x), rr = std::clamp(ex, rect.Min.x, rect.Max.x);
  if (l > rect.Min.x) draw->AddRectFilled(rect.Min, ImVec2(l, rect.Max.y), IM_COL32(0, 0, 0, 72));
  if (rr < rect.Max.x) draw->AddRectFilled(ImVec2(rr, rect.Min.y), rect.Max, IM_COL32(0, 0, 0, 72));
  if (rr > l) draw->AddRectFilled(ImVec2(l, rect.Min.y), ImVec2(rr, rect.Max.y), IM_COL32(36, 48, 69, 46));
  const float px = x_of(std::min(playhead_ms, total), rect, view_start_ms, span);
  // Not drawn within 3 pixels of a range line, where it would blur into it.
  if (px >= rect.Min.x && px <= rect.Max.x && std::fabs(px - sx) > 3 && std::fabs(px - ex) > 3)
    draw->AddLine(ImVec2(px, rect.Min.y), ImVec2(px, rect.Max.y), palette::kAccent, 1.5f);
  draw->PopClipRect();
  for (const float x : {sx, ex})
    if (x >= rect.Min.x - 1 && x <= rect.Max.x + 1) draw->AddLine(ImVec2(x, rect.Min.y), ImVec2(x, rect.Max.y), IM_COL32_WHITE, 2);
}

void show_wave_editor(ReelState& s, SlicerState& st, u64 total, const fr::Peaks* peaks, std::string_view id) {
  ImGui::PushID(id.data(), id.data() + id.size());
  // The transport works from zoom and view start, so both must be in range before it draws.
  clamp_view(st, total);
  show_transport(s, st, total);
  const float w = std::max(ImGui::GetContentRegionAvail().x, 1.f);
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  // Catches the mouse for the waveform and has to be the last item when handle_input runs.
  ImGui::InvisibleButton("reel_wave", ImVec2(w, kWaveHeight));
  const ImRect rect(p0, ImVec2(p0.x + w, p0.y + kWaveHeight));
  handle_input(st, rect, total, ImGui::GetID("reel_wave_drag"));
  // Dragging and zooming may have changed the state, so it is limited again before painting, and
  // the picture matches this frame's input.
  clamp_view(st, total);
  paint_waveform(ImGui::GetWindowDrawList(), rect, peaks, st.start_ms, st.end_ms, st.playhead_ms, total,
                 st.view_start_ms, visible_span(total, st.zoom));
  // At full view there is nothing to scroll; the small margin absorbs rounding in the zoom.
  if (st.zoom > 1.001f) show_scrollbar(st, total);
  ImGui::PopID();
}

void show_wave_placeholder(std::string_view text) {
  const float w = std::max(ImGui::GetContentRegionAvail().x, 1.f);
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  // Takes the same height as the real waveform, so the space is held while no file is open.
  ImGui::Dummy(ImVec2(w, kWaveHeight));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(p0, ImVec2(p0.x + w, p0.y + kWaveHeight), kWaveFill);
  paint::text_centred(draw, ImVec2(p0.x + w / 2, p0.y + kWaveHeight / 2), palette::kMutedText, text, 12);
}

void wave_arrow_keys(SlicerState& st) {
  const ImGuiIO& io = ImGui::GetIO();
  // Shift is left out of the test because it selects the larger step. With the zoom dialog open or
  // a text field in use, the arrows belong to those.
  if (wave_zoom_dialog().open || io.WantTextInput || io.KeyCtrl || io.KeyAlt || io.KeySuper) return;
  int dir = 0;
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_LeftArrow))) dir = -1;
  else if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_RightArrow))) dir = 1;
  if (dir == 0) return;
  fr::stop_active_playback();
  // A press moves 10 ms, or a whole second with Shift; ImGui repeats the press while the key is
  // held.
  const u64 step = io.KeyShift ? 1000 : 10;
  // Near zero the step is cut short, not wrapped: from 5 a step back gives 0, which the clamp then
  // raises to the range's start if that is later.
  const u64 moved = dir < 0 ? sat_sub(st.playhead_ms, step) : sat_add(st.playhead_ms, step);
  st.playhead_ms = std::clamp(moved, st.start_ms, std::max(st.start_ms, st.end_ms));
}

}  // namespace wd::frame_reel_gui
