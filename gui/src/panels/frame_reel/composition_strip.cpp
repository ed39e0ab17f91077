/*
 * Runs the composition page once per frame on the strip state kept in ReelState. The saved strip
 * is loaded once, then matched to the selected composition and the carousel; the active clip is
 * copied into a temporary SlicerState for the shared waveform editor and copied back afterwards.
 * Only then are the cards drawn and their clicks and swaps applied, since those change which clip
 * is active. The frame ends by storing the strip in the UI state and putting back the library.
 */
#include "panels/frame_reel/composition_strip.hpp"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "frame_reel/playback.hpp"
#include "frame_reel/waveforms.hpp"
#include "i18n.hpp"
#include "palette.hpp"
#include "panels/frame_reel/card_strip.hpp"
#include "panels/frame_reel/meter_view.hpp"
#include "panels/frame_reel/panel.hpp"
#include "panels/frame_reel/slicer_view.hpp"
#include "panels/frame_reel/waveform_view.hpp"
#include "runner.hpp"
#include "wd/paint.hpp"

namespace wd::frame_reel_gui {

namespace fs = std::filesystem;
using K = TextKey;

namespace {

// Restores the saved strip on the first frame only, so later frames do not overwrite edits.
// `bound` is restored with the clips; otherwise sync_comp_strip would see a new composition and
// rebuild the saved order. Durations start at 0 and are measured again.
void load_comp(ReelState& s) {
  if (s.comp_loaded) return;
  s.comp_loaded = true;
  const fr::CompPersist& p = reel_library(s).ui().compositor;
  CompStripState st;
  for (const auto& c : p.clips) st.clips.push_back(CompStripClip{c.path, c.start_ms, c.end_ms, 0});
  st.bound = p.bound;
  // A saved index beyond the end falls back to the last clip: 5 with three clips becomes 2. The
  // empty case is handled first because size() - 1 would wrap around.
  st.active = st.clips.empty() ? 0 : std::min<std::size_t>(p.active, st.clips.size() - 1);
  st.playhead_ms = p.playhead_ms;
  s.comp = std::move(st);
}

void store_comp(ReelState& s) {
  const CompStripState& st = s.comp;
  fr::CompPersist p;
  p.bound = st.bound;
  for (const auto& c : st.clips) p.clips.push_back(fr::CompClipPersist{c.path, c.start_ms, c.end_ms});
  p.active = st.active;
  p.playhead_ms = st.playhead_ms;
  fr::ReelUiPersist ui = reel_library(s).ui();
  if (ui.compositor == p) return;
  fr::CompPersist only_playhead = ui.compositor;
  only_playhead.playhead_ms = p.playhead_ms;
  // While playing, the playhead moves almost every frame. A state that differs from the saved one
  // in the playhead alone is therefore not written until playback ends; any other difference is
  // written at once.
  if (fr::playback_active() && only_playhead == p) return;
  ui.compositor = std::move(p);
  (void)reel_library(s).put_back_ui(ui);
}

}  // namespace

void sync_comp_strip(const std::vector<std::string>& carousel, fr::ReelLibraryState& library, CompStripState& st) {
  const auto& store = library.store;
  const auto on_carousel = [&](const std::string& p) { return std::find(carousel.begin(), carousel.end(), p) != carousel.end(); };
  // A change of selection, including to none, stops playback and rebuilds the clips from the
  // composition's spans. Spans whose file is not on the carousel are left out.
  if (store.selected_composition != st.bound) {
    st.bound = store.selected_composition;
    st.active = 0;
    st.playhead_ms = 0;
    fr::stop_active_playback();
    st.clips.clear();
    for (const auto& c : store.compositions) {
      if (!st.bound || c.id != *st.bound) continue;
      for (const auto& span : c.spans)
        if (on_carousel(span.path)) st.clips.push_back(CompStripClip{span.path, span.start_ms, span.end_ms, 0});
    }
  }
  // The path is noted before the erase because removal shifts indices. With A, B, C and C active
  // at 2, losing A puts C at 1, and the search below finds it there. If the active file itself
  // left, the first clip becomes active.
  const std::string active_path = st.active < st.clips.size() ? st.clips[st.active].path : std::string();
  std::erase_if(st.clips, [&](const CompStripClip& c) { return !on_carousel(c.path); });
  for (const auto& p : carousel)
    if (std::none_of(st.clips.begin(), st.clips.end(), [&](const CompStripClip& c) { return c.path == p; }))
      st.clips.push_back(CompStripClip{p, 0, 0, 0});
  // The strip keeps its own order (a swap stays as it is saved); new files come at its end.
  if (st.clips.empty()) {
    st.active = 0;
    st.playhead_ms = 0;
    return;
  }
  st.active = 0;
  for (std::size_t i = 0; i < st.clips.size(); ++i)
    if (st.clips[i].path == active_path) {
      st.active = i;
      break;
    }
}

// Replaces all spans of the selected composition in strip order. This only changes the store in
// memory and marks it dirty; show_composition_view calls put_back_library at the end of its frame.
void write_strip_spans(fr::ReelLibraryState& library, const std::vector<CompStripClip>& clips) {
  auto& store = library.store;
  if (!store.selected_composition) return;
  for (auto& c : store.compositions) {
    if (c.id != *store.selected_composition) continue;
    c.spans.clear();
    for (const auto& clip : clips) c.spans.push_back(fr::MediaSpan{clip.path, clip.start_ms, clip.end_ms});
    library.dirty = true;
    return;
  }
}

void show_composition_view(ReelState& s) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 4));
  const float w = std::max(ImGui::GetContentRegionAvail().x, 1.f);
  paint::wrapped_label(tr(K::arrange_file_order_and_playback), 12, palette::kMutedText, w);
  auto& library = reel_library(s).library();
  load_comp(s);
  CompStripState& st = s.comp;
  const auto carousel = selected_carousel_files(s);
  // Without a carousel listing the strip stays as it is; syncing against an empty list instead
  // would erase every clip.
  if (carousel) sync_comp_strip(*carousel, library, st);
  if (!s.durations)
    s.durations = std::make_unique<fr::DurationService>(*s.runner, [] { request_repaint_after(0.0); });
  for (auto& c : st.clips)
    if (const auto d = s.durations->media_duration_ms(c.path)) {
      // An end of 0 means the range has not been set, as for a file just added, and becomes the
      // whole file once measured: 0..0 turns into 0..12000 for a 12-second file. An end already
      // chosen is kept.
      if (c.end_ms == 0) c.end_ms = static_cast<std::uint64_t>(*d);
      c.duration_ms = static_cast<std::uint64_t>(*d);
    }
  SlicerState rec;
  const bool has_active = st.active < st.clips.size();
  if (has_active) {
    const auto& c = st.clips[st.active];
    rec.path = c.path;
    rec.start_ms = c.start_ms;
    rec.end_ms = c.end_ms;
    rec.duration_ms = c.duration_ms;
  }
  rec.playhead_ms = st.playhead_ms;
  rec.view_start_ms = st.view_start_ms;
  rec.zoom = st.zoom;
  // At least 1, so the editor and the meter get a nonzero length even while the duration is
  // unknown.
  std::uint64_t total = std::max<std::uint64_t>(std::max(rec.end_ms, rec.duration_ms), 1);
  std::optional<fr::Peaks> peaks;
  bool playing = false;
  if (!rec.path.empty()) {
    peaks = wave_service(s).editor_wave_peaks(rec.path);
    const std::string name = fs::path(rec.path).filename().string();
    paint::label(name.empty() ? std::string("—") : name, 13, palette::kText);
    follow_playback(s, rec.playhead_ms);
    playing = fr::playback_active();
    if (playing) request_repaint_after(fr::kPlaybackFrameSeconds);
    wave_arrow_keys(rec);
    show_wave_editor(s, rec, total, peaks ? &*peaks : nullptr, "reel_compositor");
    st.zoom = rec.zoom;
    st.view_start_ms = rec.view_start_ms;
  } else {
    show_wave_placeholder(tr(K::select_audio_or_video_on));
  }
  const MeterAndLane room = meter_and_lane_heights(ImGui::GetContentRegionAvail().y);
  if (room.meter > 0)
    show_level_meter(s.meter, rec.path, peaks ? &*peaks : nullptr, rec.playhead_ms, total, room.meter, playing);
  if (auto seek = show_cue_lane(s.cue_lane, rec.path, rec.playhead_ms, playing, room.lane)) {
    fr::stop_active_playback();
    // A seek stays inside the clip: in 2000..5000 a seek to 7000 lands on 5000. The inner max
    // keeps the upper bound from falling below the lower one, which std::clamp requires.
    rec.playhead_ms = std::clamp(*seek, rec.start_ms, std::max(rec.start_ms, rec.end_ms));
  }
  // This must come before the card events, while st.active is still the clip that `rec` was copied
  // from; later it would write the range into another clip.
  if (has_active) {
    auto& c = st.clips[st.active];
    // `rec` was filled after the measured end was put in, so that step alone does not count as a
    // change and does not touch the library.
    const bool changed = c.start_ms != rec.start_ms || c.end_ms != rec.end_ms;
    c.start_ms = rec.start_ms;
    c.end_ms = rec.end_ms;
    c.duration_ms = rec.duration_ms;
    st.playhead_ms = rec.playhead_ms;
    if (changed) write_strip_spans(library, st.clips);
  }
  std::vector<StripCard> cards;
  for (std::size_t i = 0; i < st.clips.size(); ++i) {
    const auto& c = st.clips[i];
    cards.push_back(StripCard{c.path, i == st.active, SpanOverlay{c.start_ms, c.end_ms, std::max<std::uint64_t>(c.duration_ms, 1)}});
  }
  const StripEvents ev = show_card_strip(s, cards, "reel_comp_strip");
  // A click on the card already active is ignored, so it neither stops playback nor moves the
  // playhead.
  if (ev.clicked && *ev.clicked < st.clips.size() && *ev.clicked != st.active) {
    fr::stop_active_playback();
    st.active = *ev.clicked;
    st.playhead_ms = st.clips[st.active].start_ms;
  }
  if (ev.swapped) {
    const auto [a, b] = *ev.swapped;
    std::swap(st.clips[a], st.clips[b]);
    // The active mark follows the clip, not the position: with clip 0 active, swapping 0 and 2
    // makes 2 active.
    if (st.active == b) st.active = a;
    else if (st.active == a) st.active = b;
    write_strip_spans(library, st.clips);
  }
  ImGui::PopStyleVar();
  // `has_active` from before the card events still holds, because a click or a swap leaves the
  // number of clips unchanged.
  if (has_active) set_current_media(s, st.clips[st.active].path);
  store_comp(s);
  if (auto saved = reel_library(s).put_back_library(); saved && !*saved) { s.status = saved->error(); s.status_changed = true; }
}

}  // namespace wd::frame_reel_gui
