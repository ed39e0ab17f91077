/*
 * Keeps one SlicerState in step with the library, the carousel and playback, and draws the page
 * from it. Each frame loads the stored record if that has not been done, rebinds to a newly
 * selected clip, and only without a bound clip follows the carousel. The editor, meter, cue lane
 * and cards then read and change that same state, and the result is stored at the end of the
 * frame. An end of 0 stands for a range not yet known, which is filled in when the file's duration
 * arrives.
 */
#include "panels/frame_reel/slicer_view.hpp"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "frame_reel/playback.hpp"
#include "frame_reel/waveforms.hpp"
#include "i18n.hpp"
#include "palette.hpp"
#include "panels/frame_reel/card_strip.hpp"
#include "panels/frame_reel/meter_view.hpp"
#include "panels/frame_reel/panel.hpp"
#include "panels/frame_reel/waveform_view.hpp"
#include "runner.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"

namespace wd::frame_reel_gui {

namespace fs = std::filesystem;
using K = TextKey;

namespace {

// The stored slicer record taken once; a vanished file is dropped with its clip binding.
void load_slicer(ReelState& s) {
  if (s.slicer_loaded) return;
  // Set before the work, so a record whose file has vanished is not tried again in later frames.
  s.slicer_loaded = true;
  const fr::SlicerPersist& p = reel_library(s).ui().slicer;
  std::error_code ec;
  SlicerState st;
  st.thumb_order = p.thumb_order;
  st.start_ms = p.start_ms;
  st.end_ms = p.end_ms;
  st.playhead_ms = p.playhead_ms;
  st.view_start_ms = p.view_start_ms;
  // A stored zoom outside 1 to 32 is pulled into the range that the waveform works with.
  st.zoom = std::clamp(p.zoom, 1.f, 32.f);
  // The error_code form makes an unreadable path count as false instead of throwing. Path and clip
  // are taken together: with the clip left empty, sync_slicer_with_clip sees a difference and
  // rebinds if the library has a selected clip.
  if (!p.path.empty() && fs::is_regular_file(p.path, ec)) {
    st.path = p.path;
    st.bound_clip = p.bound_clip;
  }
  // A file opened before the first slicer frame (a carousel pick) wins over the stored one.
  if (!s.slicer.path.empty()) {
    st.path = s.slicer.path;
    st.start_ms = s.slicer.start_ms;
    st.end_ms = s.slicer.end_ms;
    st.playhead_ms = s.slicer.playhead_ms;
    st.view_start_ms = 0;
    st.zoom = 1;
  }
  s.slicer = std::move(st);
}

void store_slicer(ReelState& s) {
  const SlicerState& st = s.slicer;
  fr::SlicerPersist p{st.bound_clip, st.path, st.start_ms, st.end_ms, st.playhead_ms, st.thumb_order, st.zoom,
                      st.view_start_ms};
  fr::ReelUiPersist ui = reel_library(s).ui();
  // Called each frame, so an unchanged record must end here without a write.
  if (ui.slicer == p) return;
  // The playhead moves in nearly each frame of playback, and storing every step would write the
  // file continually. A record that differs in the playhead alone is therefore held back while
  // playing; the first frame after playback stops finds the difference still there and stores it.
  fr::SlicerPersist only_playhead = ui.slicer;
  only_playhead.playhead_ms = p.playhead_ms;
  only_playhead.zoom = p.zoom;
  if (fr::playback_active() && only_playhead == p && std::abs(ui.slicer.zoom - p.zoom) < 0.001f) return;
  ui.slicer = std::move(p);
  (void)reel_library(s).put_back_ui(ui);  // the interface file's write failures stay silent
}

}  // namespace

std::optional<std::vector<std::string>> selected_carousel_files(ReelState& s) {
  auto listed = carousel_files(s);
  if (!listed) {
    // The two cases must stay apart: follow_carousel clears the slicer on an empty list, while no
    // list at all leaves the open file alone until the listing is ready.
    const auto& store = reel_library(s).library().store;
    if (!store.selected_folder) return std::vector<std::string>{};
    return std::nullopt;
  }
  const auto& sel = reel_library(s).view().carousel;
  std::erase_if(*listed, [&](const std::string& p) { return !sel.contains(p); });
  return listed;
}

void bind_slicer_file(SlicerState& st, const std::string& path) {
  fr::stop_active_playback();
  st.path = path;
  // The zero end lets show_slicer_view set the range to the whole file once its duration is known.
  st.start_ms = st.end_ms = st.duration_ms = st.playhead_ms = 0;
  st.zoom = 1.0f;
  st.view_start_ms = 0;
}

void sync_slicer_with_clip(ReelState& s) {
  const auto& store = reel_library(s).library().store;
  SlicerState& st = s.slicer;
  // Also true when both are empty. Without this return the range being edited would be reset in
  // each frame.
  if (store.selected_clip == st.bound_clip) return;
  st.bound_clip = store.selected_clip;
  fr::stop_active_playback();
  const fr::ClipItem* clip = nullptr;
  for (const auto& c : store.clips)
    if (store.selected_clip && c.id == *store.selected_clip) clip = &c;
  // With no clip selected, or an id that matches none in the store, the path becomes empty and the
  // range zero.
  st.path = clip ? clip->path : std::string();
  st.start_ms = clip ? clip->start_ms : 0;
  st.end_ms = clip ? clip->end_ms : 0;
  st.duration_ms = 0;
  st.playhead_ms = st.start_ms;
  st.zoom = 1.0f;
  st.view_start_ms = 0;
}

void follow_carousel(SlicerState& st, const std::vector<std::string>& carousel) {
  // A bound clip's file need not be in the carousel, so the carousel must not replace it.
  if (st.bound_clip) return;
  if (carousel.empty()) {
    if (!st.path.empty()) {
      fr::stop_active_playback();
      st.path.clear();
      st.start_ms = st.end_ms = st.duration_ms = st.playhead_ms = 0;
    }
    return;
  }
  // A file still in the carousel keeps its range and playhead; otherwise the first carousel file
  // is opened.
  if (std::find(carousel.begin(), carousel.end(), st.path) == carousel.end()) bind_slicer_file(st, carousel.front());
}

void show_slicer_view(ReelState& s) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 4));
  const float w = std::max(ImGui::GetContentRegionAvail().x, 1.f);
  paint::wrapped_label(tr(K::mark_audio_playback_ranges_here), 12, palette::kMutedText, w);
  // Loading must come before the sync, which compares the stored clip binding with the library's
  // selection, and the sync before the carousel step, which depends on that binding.
  load_slicer(s);
  SlicerState& st = s.slicer;
  sync_slicer_with_clip(s);
  const auto carousel = selected_carousel_files(s);
  if (carousel) follow_carousel(st, *carousel);
  if (!st.path.empty()) {
    if (const auto d = slicer_duration(s)) {
      if (st.end_ms == 0) st.end_ms = *d;
      st.duration_ms = *d;
    }
  }
  const bool has_cards = carousel && !carousel->empty();
  bool playing = false;
  if (has_cards && !st.path.empty()) {
    follow_playback(s, st.playhead_ms);
    playing = fr::playback_active();
    if (playing) request_repaint_after(fr::kPlaybackFrameSeconds);
  }
  // The end counts too because a clip's range is known before its duration: duration 0 and end
  // 9000 give 9000. The floor of 1 keeps later divisions away from zero.
  const std::uint64_t total = std::max<std::uint64_t>(std::max(st.duration_ms, st.end_ms), 1);
  std::optional<fr::Peaks> peaks;
  if (!st.path.empty()) peaks = wave_service(s).editor_wave_peaks(st.path);
  if (!st.path.empty() && (has_cards || st.bound_clip)) {
    wave_arrow_keys(st);
    const std::string name = fs::path(st.path).filename().string();
    paint::label(name.empty() ? std::string("—") : name, 13, palette::kText);
    show_wave_editor(s, st, total, peaks ? &*peaks : nullptr, "reel_slicer");
    const std::string times = media_time_label(st.playhead_ms) + "   [" + media_time_label(st.start_ms) + " – " +
                              media_time_label(st.end_ms) + "]   " + media_time_label(total);
    paint::label(times, 12, palette::kMutedText);
    if (ghost_button(tr(K::add_clip), 24) && slicer_add_clip(s)) {
      if (auto saved = reel_library(s).put_back_library(); saved && !*saved) { s.status = saved->error(); s.status_changed = true; }
      // Taking over the selection here keeps the next frame's sync from seeing a new clip and
      // resetting zoom, view and playhead.
      st.bound_clip = reel_library(s).library().store.selected_clip;
    }
  } else {
    show_wave_placeholder(tr(K::select_audio_or_video_on));
  }
  const MeterAndLane room = meter_and_lane_heights(ImGui::GetContentRegionAvail().y);
  if (room.meter > 0)
    show_level_meter(s.meter, st.path, peaks ? &*peaks : nullptr, st.playhead_ms, total, room.meter, playing);
  if (auto seek = show_cue_lane(s.cue_lane, st.path, st.playhead_ms, playing, room.lane)) {
    fr::stop_active_playback();
    // A seek outside the range lands on its nearer end. The inner max keeps the clamp valid when
    // the end lies before the start.
    st.playhead_ms = std::clamp(*seek, st.start_ms, std::max(st.start_ms, st.end_ms));
  }

  // The cards: the stored order kept for files still shown, new carousel files appended.
  if (carousel) {
    // While the listing is being made the order is left untouched. With an order of b, a, c and a
    // carousel of a, b, d, c is dropped and d appended, giving b, a, d.
    std::erase_if(st.thumb_order,
                  [&](const std::string& p) { return std::find(carousel->begin(), carousel->end(), p) == carousel->end(); });
    for (const auto& p : *carousel)
      if (std::find(st.thumb_order.begin(), st.thumb_order.end(), p) == st.thumb_order.end()) st.thumb_order.push_back(p);
  }
  std::vector<StripCard> cards;
  for (const auto& p : st.thumb_order) cards.push_back(StripCard{p, p == st.path, std::nullopt});
  const StripEvents ev = show_card_strip(s, cards, "reel_slicer_strip");
  // A click on the card already open is ignored, since binding it again would wipe its range.
  if (ev.clicked && *ev.clicked < cards.size() && cards[*ev.clicked].path != st.path)
    bind_slicer_file(st, cards[*ev.clicked].path);
  // The cards were built one for one from thumb_order, so the strip's indexes apply to it
  // directly.
  if (ev.swapped) std::swap(st.thumb_order[ev.swapped->first], st.thumb_order[ev.swapped->second]);
  ImGui::PopStyleVar();
  if (!st.path.empty()) set_current_media(s, st.path);
  // Last, so that this frame's drags, clicks and card swaps are in the record.
  store_slicer(s);
}

}  // namespace wd::frame_reel_gui
