/*
 * Applies the composition editor's edits to a plain state record: lanes and blocks, view, markers,
 * captions, style presets, track names and pointer gestures on the timeline. Functions change the
 * caller's state in place and keep none of their own. Source paths become lane keys, then lane
 * records, and sync_editor_blocks needs those records to create or drop blocks. For pointer work,
 * timeline_geometry comes first and its result goes to timeline_pointer, which starts a gesture on
 * a press and carries it on from state.drag in later calls. Times are unsigned milliseconds, and
 * markers, cues and blocks draw their ids from the shared next_id counter.
 */
#include "frame_reel/editor_model.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "common/text.hpp"

namespace wd::frame_reel {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Saturating arithmetic for times and ids. The overflow test runs before the addition, so a sum
// past the largest value stays there instead of wrapping to a small time, and a difference below
// zero becomes 0.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }
std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// A double made an unsigned integer: negative and not-a-number give 0, too large the largest.
std::uint64_t to_u64(double v) {
  // Written as a negated comparison because not-a-number fails v > 0 and so lands here too.
  if (!(v > 0)) return 0;
  // The constant is 2^64, the first double that no longer fits. Casting it or anything larger
  // would be undefined behaviour, so it has to be caught before the cast.
  if (v >= 18446744073709551616.0) return kMax;
  return static_cast<std::uint64_t>(v);
}

// The signed counterpart, used for scroll distances. The upper literal rounds to 2^63 as a double,
// so the >= also catches that first value that does not fit; not-a-number gives 0.
std::int64_t to_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

float clamp_zoom(float z) {
  // The negated test also sends not-a-number to 1, which std::min alone would not do reliably.
  if (!(z >= 1.0f)) return 1.0f;
  return std::min(z, 32.0f);
}

// Returns the first cue with the id, or null when no id is given or none matches. The pointer goes
// into state.cues, so adding or erasing cues makes it stale.
Cue* find_cue(EditPersist& s, std::optional<std::uint64_t> id) {
  if (!id) return nullptr;
  for (auto& c : s.cues)
    if (c.id == *id) return &c;
  return nullptr;
}

Block* find_block(EditPersist& s, std::uint64_t id) {
  for (auto& b : s.blocks)
    if (b.id == id) return &b;
  return nullptr;
}

// Covers the Unicode white space beyond ASCII, such as the no-break space (A0) and the ideographic
// space (3000). The zero-width space 200B lies outside the ranges and is not trimmed.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Sets only the three values in which the built-in presets differ. Font, white text and black
// outline colour come from the CueStyle defaults.
constexpr CueStyle builtin_style(float size, Rgba bg, float outline) {
  CueStyle s;
  s.size_px = size;
  s.bg = bg;
  s.outline_px = outline;
  return s;
}

}  // namespace

// Only the stored base part is assigned, so the session-only fields of EditorState start at their
// defaults. The clamp comes after the move because stored numbers may lie outside their ranges.
EditorState editor_state_from(EditPersist stored) {
  EditorState s;
  static_cast<EditPersist&>(s) = std::move(stored);
  clamp_edit_state(s);
  return s;
}

// ---- Lanes and blocks ------------------------------------------------------------------------

std::vector<std::string> source_lane_keys(const std::vector<EditorSource>& sources,
                                          const std::function<bool(const std::string& path)>& video_has_audio) {
  std::vector<std::string> keys;
  for (const auto& src : sources) {
    if (src.kind == LaneKind::Video) {
      keys.push_back(lane_key(src.path, LaneStream::Video));
      // An empty callback counts as "no audio", so a video then gets its picture lane alone.
      if (video_has_audio && video_has_audio(src.path)) keys.push_back(lane_key(src.path, LaneStream::Audio));
    } else {
      keys.push_back(lane_key(src.path, LaneStream::Whole));
    }
  }
  return keys;
}

// Brings the lane order in line with the present sources without disturbing the user's
// arrangement: keys that are gone are dropped with their custom names, surviving keys keep their
// relative order, and new ones go to the bottom. Order B, A with keys A, B, C becomes B, A, C.
// Blocks are not touched here; sync_editor_blocks handles them.
void sync_lane_keys(EditPersist& state, const std::vector<std::string>& keys) {
  const auto known = [&](const std::string& k) { return std::find(keys.begin(), keys.end(), k) != keys.end(); };
  std::erase_if(state.order, [&](const std::string& k) { return !known(k); });
  std::erase_if(state.track_names, [&](const auto& entry) { return !known(entry.first); });
  for (const auto& k : keys)
    if (std::find(state.order.begin(), state.order.end(), k) == state.order.end()) state.order.push_back(k);
}

// Gives nothing when the key's path is no longer among the sources. A split video key fixes the
// kind by its stream, while a whole-file key takes the kind of its source.
std::optional<LaneInfo> lane_info_for_key(const std::string& key, const std::vector<EditorSource>& sources,
                                          std::uint64_t longest_ms, const DurationOf& duration_of) {
  const LaneKeyParts parts = parse_lane_key(key);
  const auto src = std::find_if(sources.begin(), sources.end(), [&](const EditorSource& s) { return s.path == parts.path; });
  if (src == sources.end()) return std::nullopt;
  LaneInfo lane;
  lane.key = key;
  lane.path = parts.path;
  switch (parts.stream) {
    case LaneStream::Video: lane.kind = LaneKind::Video; break;
    case LaneStream::Audio: lane.kind = LaneKind::Audio; break;
    case LaneStream::Whole: lane.kind = src->kind; break;
  }
  // An image has no length of its own and spans the longest medium, but at least kImageLaneMinMs.
  // For the other kinds an unknown duration becomes 0, which sync_editor_blocks reads as "not
  // ready yet".
  if (lane.kind == LaneKind::Image) lane.duration_ms = std::max(longest_ms, kImageLaneMinMs);
  else if (duration_of) lane.duration_ms = duration_of(lane.path).value_or(0);
  return lane;
}

std::vector<LaneInfo> editor_lanes(const EditPersist& state, const std::vector<EditorSource>& sources,
                                   const DurationOf& duration_of) {
  // The longest medium must be known before the first lane is built, since image lanes take their
  // length from it. Images are left out of the search, and kEmptyTimelineMs is the floor when no
  // duration is known.
  std::uint64_t longest = kEmptyTimelineMs;
  for (const auto& src : sources) {
    if (src.kind == LaneKind::Image || !duration_of) continue;
    if (const auto d = duration_of(src.path)) longest = std::max(longest, *d);
  }
  std::vector<LaneInfo> lanes;
  for (const auto& key : state.order)
    if (auto lane = lane_info_for_key(key, sources, longest, duration_of)) lanes.push_back(std::move(*lane));
  return lanes;
}

// Removes blocks and primed marks of vanished lanes, then gives each lane one automatic
// full-length block the first time its duration is known. The primed list remembers this, so a
// block the user deletes does not come back on the next call. When a lane vanishes its mark goes
// too, and a source added again later starts with a fresh block.
void sync_editor_blocks(EditPersist& state, const std::vector<LaneInfo>& lanes) {
  const auto is_lane = [&](const std::string& k) {
    return std::any_of(lanes.begin(), lanes.end(), [&](const LaneInfo& l) { return l.key == k; });
  };
  std::erase_if(state.blocks, [&](const Block& b) { return !is_lane(b.lane); });
  std::erase_if(state.primed, [&](const std::string& k) { return !is_lane(k); });
  for (const auto& lane : lanes) {
    // A lane without a duration is skipped and stays unprimed, so a later call can still create
    // its block once the length arrives.
    if (lane.duration_ms == 0) continue;
    const bool primed = std::find(state.primed.begin(), state.primed.end(), lane.key) != state.primed.end();
    if (!primed) {
      state.blocks.push_back(Block{state.next_id, lane.key, lane.path, 0, 0, lane.duration_ms});
      state.next_id = sat_add(state.next_id, 1);
      state.primed.push_back(lane.key);
      continue;
    }
    // An image lane follows the longest medium, which grows as durations arrive: its lone
    // automatic block grows with it. Sound and picture lanes have their length from the start, so
    // a block cut shorter there stays as the user left it.
    if (lane.kind != LaneKind::Image) continue;
    Block* only = nullptr;
    int count = 0;
    for (auto& b : state.blocks)
      if (b.lane == lane.key) {
        only = &b;
        ++count;
      }
    // With no block or several, the user has deleted, split or otherwise arranged the lane, so
    // nothing is stretched.
    if (count != 1) continue;
    const std::uint64_t len = only->len_ms, d = lane.duration_ms;
    // Grows only an untouched-looking block: at the timeline start, from the source start, and
    // either exactly 5000 long or shorter than half the lane. With a lane of 10000, a length of
    // 4000 grows (8000 < 10000) but 6000 stays (12000 is not less).
    if (only->start_ms == 0 && only->source_ms == 0 && len > 0 && len < d && (len == 5000 || sat_add(len, len) < d))
      only->len_ms = d;
  }
  // A selection pointing at a vanished lane moves to the top lane, or is cleared when there are no
  // lanes. The block selection is checked last, after blocks were removed above.
  if (!state.selected_track || !is_lane(*state.selected_track)) {
    if (lanes.empty()) state.selected_track.reset();
    else state.selected_track = lanes.front().key;
  }
  if (state.selected_block && !find_block(state, *state.selected_block)) state.selected_block.reset();
}

// The longest lane sets the timeline length. The result is never 0 as long as kEmptyTimelineMs is
// not, which keeps an empty editor usable.
std::uint64_t timeline_length(const std::vector<LaneInfo>& lanes) {
  std::uint64_t total = 0;
  for (const auto& l : lanes) total = std::max(total, l.duration_ms);
  return total == 0 ? kEmptyTimelineMs : total;
}

// ---- View --------------------------------------------------------------------------------------

std::uint64_t visible_span(std::uint64_t total_ms, float zoom) {
  // std::max hands back its first argument when that is not-a-number, hence the separate check on
  // the next line.
  const double z = std::max(static_cast<double>(zoom), 1.0);
  const std::uint64_t v = to_u64(std::ceil(static_cast<double>(total_ms) / (std::isnan(z) ? 1.0 : z)));
  // The span is rounded up and at least 1, so it can serve as a divisor: 10000 at zoom 3 shows
  // 3334. A total of 0 also gives 1, which is more than the total, so callers must subtract with
  // saturation or check first.
  return v == 0 ? 1 : std::min(v, total_ms);
}

// Picks the next step above the current zoom. The 0.05 tolerance treats a value just short of a
// step as already on it: 1.97 goes to 4, not to 2, while 1.5 goes to 2. Stepping out works the
// same way downwards, so 2.03 goes to 1.
float zoom_in_level(float zoom) {
  for (float l : {1.0f, 2.0f, 4.0f, 8.0f, 16.0f})
    if (l > zoom + 0.05f) return l;
  return 32.0f;
}

float zoom_out_level(float zoom) {
  for (float l : {32.0f, 16.0f, 8.0f, 4.0f, 2.0f})
    if (l < zoom - 0.05f) return l;
  return 1.0f;
}

float nearest_zoom_level(float zoom) {
  float best = kZoomLevels[0];
  // The strict comparison leaves a tie with the level that comes first in kZoomLevels.
  for (float l : kZoomLevels)
    if (std::fabs(zoom - l) < std::fabs(zoom - best)) best = l;
  return best;
}

// Changes the zoom so that the playhead lands in the middle of the view. A playhead outside the
// present view is replaced by the nearest visible edge. With a total of 60000, zoom 2, view start
// 0 and playhead 20000, zoom 4 shows 15000, so the view starts at 20000 - 7500 = 12500. The new
// zoom is stored unclamped, so callers pass one within 1..32.
void rezoom_centred(EditPersist& state, std::uint64_t total_ms, float new_zoom) {
  const std::uint64_t w0 = visible_span(total_ms, state.zoom);
  // For a total of 0 the span is 1, and total_ms - w0 would wrap around.
  const std::uint64_t start = w0 > total_ms ? 0 : std::min(state.view_start_ms, total_ms - w0);
  const std::uint64_t end = sat_add(start, w0);
  const std::uint64_t focus = std::clamp(state.playhead_ms, start, end);
  const std::uint64_t w1 = visible_span(total_ms, new_zoom);
  state.view_start_ms = std::min(sat_sub(focus, w1 / 2), sat_sub(total_ms, w1));
  state.zoom = new_zoom;
}

// The zoom is corrected before the view start, because the furthest allowed start depends on the
// span at the final zoom.
void clamp_view(EditPersist& state, std::uint64_t total_ms) {
  state.playhead_ms = std::min(state.playhead_ms, total_ms);
  state.zoom = clamp_zoom(state.zoom);
  state.view_start_ms = std::min(state.view_start_ms, sat_sub(total_ms, visible_span(total_ms, state.zoom)));
}

// ---- Toolbar edits -----------------------------------------------------------------------------

void add_marker(EditPersist& state) {
  // The new marker takes the current next_id, is selected by that same id, and only then is the
  // counter advanced. Captions and split blocks follow this order too.
  state.markers.push_back(Marker{state.next_id, state.playhead_ms});
  state.selected_marker = state.next_id;
  state.next_id = sat_add(state.next_id, 1);
}

void delete_selected_marker(EditPersist& state) {
  if (!state.selected_marker) return;
  // The id is copied out because the selection is cleared before the list is searched.
  const std::uint64_t id = *state.selected_marker;
  state.selected_marker.reset();
  std::erase_if(state.markers, [&](const Marker& m) { return m.id == id; });
}

namespace {
// The length of a new caption and the minimum the toolbar edits work with: kDefaultCueMs, or the
// whole timeline when that is shorter, and never below 1.
std::uint64_t caption_len(std::uint64_t total_ms) { return std::min<std::uint64_t>(std::max<std::uint64_t>(total_ms, 1), kDefaultCueMs); }
}  // namespace

void add_caption(EditPersist& state, std::uint64_t total_ms) {
  const std::uint64_t len = caption_len(total_ms);
  // Near the end of the timeline the start moves left of the playhead so that the full length
  // still fits. On a timeline shorter than kDefaultCueMs the caption starts at 0 and fills it.
  const std::uint64_t start = std::min(sat_sub(total_ms, len), state.playhead_ms);
  const std::uint64_t end = std::max(sat_add(start, len), std::min(total_ms, sat_add(start, kDefaultCueMs)));
  state.cues.push_back(Cue{state.next_id, start, end, ""});
  state.selected_cue = state.next_id;
  state.next_id = sat_add(state.next_id, 1);
}

void delete_selected_caption(EditorState& state) {
  if (!state.selected_cue) return;
  const std::uint64_t id = *state.selected_cue;
  std::erase_if(state.cues, [&](const Cue& c) { return c.id == id; });
  state.selected_cue.reset();
  // If the caption window is open on the deleted cue it closes as well, so no later save refers to
  // a missing id. The backup is dropped without being put back, which keeps the style as currently
  // edited.
  if (state.editing_cue == id) {
    state.style_backup.reset();
    state.caption_open = false;
    state.preset_row_open = false;
    state.editing_cue.reset();
    state.caption_text.clear();
    state.preset_name.clear();
  }
}

void caption_start_to_playhead(EditPersist& state, std::uint64_t total_ms) {
  Cue* cue = find_cue(state, state.selected_cue);
  if (!cue) return;
  const std::uint64_t len = caption_len(total_ms);
  // The end is pushed out first if the cue is shorter than the minimum, because the next line
  // measures from that end. With a minimum of 500, a cue 1000..1200 and the playhead at 1400, the
  // end becomes 1500 and the start stays at 1000.
  cue->end_ms = std::max(cue->end_ms, sat_add(cue->start_ms, len));
  cue->start_ms = std::min(sat_sub(cue->end_ms, len), state.playhead_ms);
}

void caption_end_to_playhead(EditPersist& state, std::uint64_t total_ms) {
  Cue* cue = find_cue(state, state.selected_cue);
  if (!cue) return;
  const std::uint64_t len = caption_len(total_ms);
  cue->end_ms = std::min(total_ms, std::max(sat_add(cue->start_ms, len), state.playhead_ms));
}

namespace {
// Finds the first block of the selected track that has the playhead strictly inside, more than
// kSplitMarginMs away from both ends. Neither half of a split can therefore be empty or a sliver.
// Null also means that no track is selected.
Block* splittable_block(EditPersist& state) {
  if (!state.selected_track) return nullptr;
  const std::uint64_t ph = state.playhead_ms;
  for (auto& b : state.blocks) {
    if (b.lane != *state.selected_track) continue;
    if (sat_add(b.start_ms, kSplitMarginMs) < ph && sat_add(ph, kSplitMarginMs) < sat_add(b.start_ms, b.len_ms))
      return &b;
  }
  return nullptr;
}
}  // namespace

bool can_split_at_playhead(const EditPersist& state) {
  // The search only reads the state; the cast merely lets the const query share it with the split
  // itself.
  return splittable_block(const_cast<EditPersist&>(state)) != nullptr;
}

// Cuts the block in two and selects the right half. A block at 1000 with source 200 and length
// 4000, cut at 3000, keeps 2000; the right half starts at 3000, plays from source 2200 and lasts
// 2000.
bool split_block_at_playhead(EditPersist& state) {
  Block* b = splittable_block(state);
  if (!b) return false;
  const std::uint64_t kept = state.playhead_ms - b->start_ms;
  // The right half is built and the left one shortened before push_back, which may move the block
  // storage and leave b dangling.
  Block right{state.next_id, b->lane, b->path, state.playhead_ms, sat_add(b->source_ms, kept), b->len_ms - kept};
  b->len_ms = kept;
  state.blocks.push_back(std::move(right));
  state.selected_block = state.next_id;
  state.next_id = sat_add(state.next_id, 1);
  return true;
}

void delete_selected_block(EditPersist& state) {
  if (!state.selected_block) return;
  const std::uint64_t id = *state.selected_block;
  state.selected_block.reset();
  std::erase_if(state.blocks, [&](const Block& b) { return b.id == id; });
}

// Moves the playhead to the next marker strictly after or before it, so a marker exactly at the
// playhead is passed over and repeated jumps make progress. Sorting is done on a copy, which
// leaves the stored order alone. Among markers at the same time, forward takes the first stored
// and backward the last.
bool jump_to_marker(EditPersist& state, bool forward) {
  std::vector<Marker> sorted = state.markers;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Marker& a, const Marker& b) { return a.at_ms < b.at_ms; });
  const Marker* hit = nullptr;
  if (forward) {
    for (const auto& m : sorted)
      if (m.at_ms > state.playhead_ms) {
        hit = &m;
        break;
      }
  } else {
    for (const auto& m : sorted)
      if (m.at_ms < state.playhead_ms) hit = &m;
  }
  if (!hit) return false;
  state.playhead_ms = hit->at_ms;
  state.selected_marker = hit->id;
  return true;
}

void nudge_playhead(EditPersist& state, std::int64_t step_ms, std::uint64_t total_ms) {
  // Negating the smallest 64-bit integer would overflow, so 1 is added before the sign change and
  // again afterwards: -5 becomes 4 + 1 = 5.
  const std::uint64_t mag = step_ms < 0 ? static_cast<std::uint64_t>(-(step_ms + 1)) + 1 : static_cast<std::uint64_t>(step_ms);
  state.playhead_ms = step_ms < 0 ? sat_sub(state.playhead_ms, mag) : sat_add(state.playhead_ms, mag);
  state.playhead_ms = std::min(state.playhead_ms, total_ms);
}

// Only ever moves the start earlier: it returns false when the playhead is at or after the start,
// or when no cue is selected. The start also goes back far enough to leave kCueExtendMinMs before
// the end. extend_caption_end mirrors this at the other edge.
bool extend_caption_start(EditPersist& state) {
  Cue* cue = find_cue(state, state.selected_cue);
  if (!cue || state.playhead_ms >= cue->start_ms) return false;
  cue->start_ms = std::min(state.playhead_ms, sat_sub(cue->end_ms, kCueExtendMinMs));
  return true;
}

bool extend_caption_end(EditPersist& state) {
  Cue* cue = find_cue(state, state.selected_cue);
  if (!cue || state.playhead_ms <= cue->end_ms) return false;
  cue->end_ms = std::max(state.playhead_ms, sat_add(cue->start_ms, kCueExtendMinMs));
  return true;
}

// ---- Caption style presets ----------------------------------------------------------------------

const std::array<BuiltinCuePreset, 4>& builtin_cue_presets() {
  static const std::array<BuiltinCuePreset, 4> presets{{
      {"builtin:classic", builtin_style(20, Rgba{0, 0, 0, 160}, 0)},
      {"builtin:outline", builtin_style(22, Rgba{0, 0, 0, 0}, 2)},
      {"builtin:bold_outline", builtin_style(24, Rgba{0, 0, 0, 0}, 3.5f)},
      {"builtin:plain", builtin_style(20, Rgba{0, 0, 0, 0}, 0)},
  }};
  return presets;
}

// Finds the preset that matches a style exactly, floats included. Built-in presets win over user
// ones, equal user presets resolve to the lowest index, and an empty string means that the style
// matches no preset.
std::string preset_id_for_style(const CueStyle& style, const std::vector<CueUserPreset>& presets) {
  for (const auto& b : builtin_cue_presets())
    if (style == b.style) return b.id;
  for (std::size_t i = 0; i < presets.size(); ++i) {
    const CueStyle& p = presets[i].style;
    if (p.size_px == style.size_px && p.outline_px == style.outline_px && p.font == style.font &&
        p.text == style.text && p.bg == style.bg && p.outline == style.outline)
      return "user:" + std::to_string(i);
  }
  return "";
}

// Reads the index out of "user:<index>". One leading plus sign and leading zeros are accepted, so
// "user:+3" gives 3 and "user:007" gives 7; a missing number, other characters or an overflow give
// nothing. The range against the actual list is left to the caller.
std::optional<std::size_t> user_preset_index(std::string_view id) {
  constexpr std::string_view kPrefix = "user:";
  if (id.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view digits = id.substr(kPrefix.size());
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests v * 10 + d against the largest value without computing it. For 1844674407370955161 a
    // next digit of 5 still fits exactly, while 6 is refused.
    if (v > (kMax - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (v > std::numeric_limits<std::size_t>::max()) return std::nullopt;
  return static_cast<std::size_t>(v);
}

std::optional<CueStyle> preset_style(std::string_view id, const std::vector<CueUserPreset>& presets) {
  for (const auto& b : builtin_cue_presets())
    if (id == b.id) return b.style;
  if (const auto i = user_preset_index(id); i && *i < presets.size()) return presets[*i].style;
  return std::nullopt;
}

void limit_cue_style(CueStyle& style) {
  // std::clamp lets not-a-number through because its comparisons are all false, so that case gets
  // the lower limit explicitly.
  style.size_px = std::isnan(style.size_px) ? 14.0f : std::clamp(style.size_px, 14.0f, 64.0f);
  style.outline_px = std::isnan(style.outline_px) ? 0.0f : std::clamp(style.outline_px, 0.0f, 8.0f);
}

// Opens the window on a cue, or without one when cue_id is empty, in which case the text starts
// blank. There is one cue_style for all captions and it is edited live, so a copy is kept for
// finish_caption_window to put back on cancel. A drag in progress is dropped.
void open_caption_window(EditorState& state, std::optional<std::uint64_t> cue_id,
                         const std::vector<CueUserPreset>& presets) {
  state.editing_cue = cue_id;
  state.caption_text.clear();
  if (cue_id) {
    state.selected_cue = cue_id;
    if (const Cue* cue = find_cue(state, cue_id)) state.caption_text = cue->text;
  }
  state.style_backup = state.cue_style;
  state.caption_preset = preset_id_for_style(state.cue_style, presets);
  state.preset_name.clear();
  state.caption_open = true;
  state.preset_row_open = false;
  state.drag = TimelineDrag{};
}

void finish_caption_window(EditorState& state, bool saved, bool cancelled_or_closed) {
  if (saved) {
    // The cue is looked up again by id and may be gone by now; the style is still kept in that
    // case.
    if (Cue* cue = find_cue(state, state.editing_cue)) cue->text = trim_text(state.caption_text);
    limit_cue_style(state.cue_style);
    state.style_backup.reset();
  } else if (cancelled_or_closed) {
    if (state.style_backup) state.cue_style = *state.style_backup;
    state.style_backup.reset();
  } else {
    // Neither saved nor closed: the window stays open with its text and backup intact.
    return;
  }
  state.caption_open = false;
  state.preset_row_open = false;
  state.editing_cue.reset();
  state.caption_text.clear();
  state.preset_name.clear();
}

// Stores the current style under the trimmed name, and refuses a blank one. New presets go to the
// end, so the "user:<index>" ids of existing ones remain valid. Names need not be unique.
bool save_user_preset(EditorState& state, std::vector<CueUserPreset>& presets) {
  std::string name = trim_text(state.preset_name);
  if (name.empty()) return false;
  presets.push_back(CueUserPreset{std::move(name), state.cue_style});
  state.caption_preset = "user:" + std::to_string(presets.size() - 1);
  state.preset_row_open = false;
  state.preset_name.clear();
  return true;
}

bool delete_user_preset(EditorState& state, std::vector<CueUserPreset>& presets) {
  const auto i = user_preset_index(state.caption_preset);
  if (!i || *i >= presets.size()) return false;
  // Erasing shifts later presets down by one, so an id of the form "user:<index>" held elsewhere
  // may now mean another preset. The selection therefore falls back to the first built-in preset
  // together with its style.
  presets.erase(presets.begin() + static_cast<std::ptrdiff_t>(*i));
  state.caption_preset = builtin_cue_presets()[0].id;
  state.cue_style = builtin_cue_presets()[0].style;
  return true;
}

void begin_track_rename(EditorState& state, const LaneInfo& lane) {
  state.selected_track = lane.key;
  state.rename_track = lane.key;
  state.rename_text = track_display_name(state, lane);
  state.rename_open = true;
  state.drag = TimelineDrag{};
}

void finish_track_rename(EditorState& state, bool saved) {
  if (saved && state.rename_track) {
    std::string name = trim_text(state.rename_text);
    // A blank name removes the custom entry, and track_display_name then falls back to the file
    // name.
    if (name.empty()) state.track_names.erase(*state.rename_track);
    else state.track_names[*state.rename_track] = std::move(name);
  }
  state.rename_open = false;
  state.rename_track.reset();
  state.rename_text.clear();
}

std::string track_display_name(const EditPersist& state, const LaneInfo& lane) {
  if (const auto it = state.track_names.find(lane.key); it != state.track_names.end()) {
    std::string name = trim_text(it->second);
    if (!name.empty()) return name;
  }
  std::string file = std::filesystem::path(lane.path).filename().string();
  return file.empty() ? lane.path : file;
}

// Formats as minutes, seconds and hundredths. Hundredths are cut, not rounded, and minutes run
// past 59 instead of turning into hours: 83456 gives 01:23.45 and 3600000 gives 60:00.00. Negative
// input and not-a-number give 00:00.00.
std::string format_media_time(double ms) {
  const double r = std::round(ms);
  const std::uint64_t v = to_u64(r);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02llu:%02llu.%02llu", static_cast<unsigned long long>(v / 60000),
                static_cast<unsigned long long>(v / 1000 % 60), static_cast<unsigned long long>(v % 1000 / 10));
  return buf;
}

std::string trim_text(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t pos = begin;
    if (!is_unicode_space(utf8_next(text, pos))) break;
    begin = pos;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Walks back over UTF-8 continuation bytes to the start of the last character. The ideographic
    // space is E3 80 80, so from the last byte it steps back twice to E3.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    const char32_t c = utf8_next(text, pos);
    // The decoded character must end exactly at the current end. If it does not, the bytes are
    // malformed and trimming stops instead of cutting into them.
    if (pos != end || !is_unicode_space(c)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

// ---- Timeline geometry and pointer ---------------------------------------------------------------

float TimelineGeometry::x_of(std::uint64_t t) const {
  // The difference is taken in doubles because times before the view start are negative here; they
  // give an x left of the lanes. With lane_x0 120, lane width 1000, span 10000 and view start
  // 5000, the time 7500 lands at 370.
  const double d = static_cast<double>(t) - static_cast<double>(view_start_ms);
  return lane_x0 + lane_width() * static_cast<float>(d / static_cast<double>(span_ms));
}

std::uint64_t TimelineGeometry::t_of(float x) const {
  // Unlike x_of, this clamps: a pointer left or right of the lanes gives the first or last visible
  // time. The lower bound on the width prevents a division by zero.
  const float f = std::clamp((x - lane_x0) / std::max(lane_width(), 1.0f), 0.0f, 1.0f);
  return sat_add(view_start_ms, to_u64(std::round(static_cast<double>(span_ms) * static_cast<double>(f))));
}

// Looks at y only, in rows 28 high; callers test x themselves. Points above the first row or below
// the last give nothing.
std::optional<std::size_t> TimelineGeometry::lane_at(float y, std::size_t lanes) const {
  if (lanes == 0 || y < lanes_top()) return std::nullopt;
  const auto i = static_cast<std::size_t>(std::floor((y - lanes_top()) / 28.0f));
  if (i >= lanes) return std::nullopt;
  return i;
}

// Tells whether the border between labels and lanes may be grabbed. A playhead drawn within 16 of
// that border would compete for the same press, so the splitter gives way unless the playhead is
// outside the lane area.
bool TimelineGeometry::splitter_clear(std::uint64_t playhead_ms) const {
  const float p = x_of(playhead_ms);
  return p < lane_x0 - 0.5f || p > right + 0.5f || std::fabs(p - lane_x0) >= 16.0f;
}

// Computes the layout for one pass and also writes the corrected zoom, view start and label width
// back to the state, so both agree. The total is raised to at least 1, which keeps the span usable
// as a divisor in x_of.
TimelineGeometry timeline_geometry(EditPersist& state, float x0, float top, float avail_width, float height,
                                   std::uint64_t total_ms) {
  TimelineGeometry g;
  g.total_ms = std::max<std::uint64_t>(total_ms, 1);
  state.zoom = clamp_zoom(state.zoom);
  g.span_ms = visible_span(g.total_ms, state.zoom);
  state.view_start_ms = std::min(state.view_start_ms, sat_sub(g.total_ms, g.span_ms));
  g.view_start_ms = state.view_start_ms;
  g.scroll_bar = state.zoom > 1.001f;
  g.width = std::max(std::floor(avail_width), 1.0f);
  const float h = g.scroll_bar ? std::max(height - 10.0f, 80.0f) : std::max(height, 80.0f);
  // Leaves 80 for the lanes where possible, but the label column never drops below 72: a width of
  // 300 allows 220, while a width of 100 still gives 72.
  const float limit = std::clamp(g.width - 80.0f, 72.0f, 280.0f);
  state.label_w = std::min(limit, std::max(72.0f, std::isnan(state.label_w) ? 72.0f : state.label_w));
  g.x0 = x0;
  g.top = top;
  g.right = x0 + g.width;
  g.bottom = top + h;
  g.lane_x0 = x0 + state.label_w;
  return g;
}

// Very short cues are widened to 8 on the right so that they stay visible and can be hit. Hit
// tests must use this extent, not the raw times.
std::pair<float, float> cue_extent(const TimelineGeometry& g, const Cue& cue) {
  const float x1 = g.x_of(cue.start_ms);
  float x2 = g.x_of(cue.end_ms);
  if (x2 < x1 + 8.0f) x2 = x1 + 8.0f;
  return {x1, x2};
}

CueZone cue_zone(float x1, float x2, float px) {
  if (px < x1 - 4.0f || px > x2 + 4.0f) return CueZone::Outside;
  const float w = std::max(x2 - x1, 0.0f);
  // The edges shrink with a narrow cue to a quarter of its width each, so the middle that opens
  // it stays at any zoom (at least the pixel under its centre).
  const float v = std::min(std::clamp(w * 0.22f, 10.0f, 16.0f), w / 4.0f);
  const float mid = (x1 + x2) / 2;
  // For a cue drawn from 100 to 200 the edges are 16 wide, so 116..184 is the body. At the
  // smallest width of 8 they shrink to 2 each and the middle 4 remain.
  if (std::fabs(px - mid) <= std::max(w / 2 - v, 0.5f)) return CueZone::Body;
  return px < mid ? CueZone::LeftEdge : CueZone::RightEdge;
}

std::pair<float, float> scroll_thumb(const TimelineGeometry& g, float zoom, std::uint64_t view_start_ms) {
  const float lw = g.lane_width();
  const std::uint64_t v = visible_span(g.total_ms, zoom);
  // The thumb takes the visible share of the lane width but at least 16, unless the lane itself is
  // narrower. With lane width 1000, total 60000 and zoom 4 it is 250 wide, and a view start of
  // 22500 out of 45000 places it 375 from the left.
  const float w = std::min(lw, std::max(std::min(16.0f, lw), lw * static_cast<float>(v) / static_cast<float>(g.total_ms)));
  const std::uint64_t m = sat_sub(g.total_ms, v);
  const std::uint64_t s = std::min(view_start_ms, m);
  const float left = g.lane_x0 + std::max(lw - w, 0.0f) * static_cast<float>(s) / static_cast<float>(std::max<std::uint64_t>(m, 1));
  return {left, w};
}

namespace {

bool in_caption_row(const TimelineGeometry& g, float x, float y) {
  return x >= g.lane_x0 && x <= g.right && y >= g.top + 22 && y <= g.top + 54;
}

void wheel(EditorState& s, const TimelineGeometry& g, const PointerInput& in) {
  const std::uint64_t total = g.total_ms;
  if (in.wheel_y != 0 && in.ctrl) {
    // One event can at most halve or double the zoom. A wheel_y of -100 multiplies it by 1.15, a
    // value of 100 by 0.85.
    const float f = std::clamp(1.0f - 0.0015f * in.wheel_y, 0.5f, 2.0f);
    const float z1 = clamp_zoom(s.zoom * f);
    const std::uint64_t v = visible_span(total, s.zoom);
    const std::uint64_t start = std::min(s.view_start_ms, sat_sub(total, v));
    // Zooming keeps the playhead, not the pointer, in the middle; a playhead outside the view is
    // replaced by the nearest visible edge, as in rezoom_centred.
    const std::uint64_t anchor = std::clamp(s.playhead_ms, start, sat_add(start, v));
    const std::uint64_t v1 = visible_span(total, z1);
    s.zoom = z1;
    s.view_start_ms = std::min(sat_sub(total, v1), sat_sub(anchor, v1 / 2));
    return;
  }
  // The stronger axis scrolls, and a tie goes to the horizontal one. Moving by the full lane width
  // shifts the view by one visible span, so -100 on a lane of 1000 showing 10000 scrolls 1000
  // later.
  const float d = std::fabs(in.wheel_x) >= std::fabs(in.wheel_y) ? in.wheel_x : in.wheel_y;
  if (d == 0) return;
  const std::uint64_t v = visible_span(total, s.zoom);
  const std::int64_t shift = to_i64(static_cast<double>(-d) / std::max(g.lane_width(), 1.0f) * static_cast<double>(v));
  if (shift >= 0) s.view_start_ms = sat_add(s.view_start_ms, static_cast<std::uint64_t>(shift));
  else s.view_start_ms = sat_sub(s.view_start_ms, static_cast<std::uint64_t>(-(shift + 1)) + 1);
  s.zoom = clamp_zoom(s.zoom);
  s.view_start_ms = std::min(s.view_start_ms, sat_sub(total, visible_span(total, s.zoom)));
}

void double_click(EditorState& s, const TimelineGeometry& g, const std::vector<LaneInfo>& lanes, float x, float y,
                  const std::function<std::vector<CueUserPreset>()>& presets) {
  if (in_caption_row(g, x, y)) {
    // Searched from the back, so of overlapping cues the last stored one is hit, the same one a
    // press would select. Only the body opens the window; a double click on an edge does not.
    for (auto it = s.cues.rbegin(); it != s.cues.rend(); ++it) {
      const auto [x1, x2] = cue_extent(g, *it);
      if (cue_zone(x1, x2, x) != CueZone::Body) continue;
      open_caption_window(s, it->id, presets ? presets() : std::vector<CueUserPreset>{});
      return;
    }
  }
  // The first 22 of the label column are the handle for moving lanes and do not start a rename.
  if (const auto i = g.lane_at(y, lanes.size()); i && x >= g.x0 && x < g.lane_x0 && x >= g.x0 + 22)
    begin_track_rename(s, lanes[*i]);
}

// True when the press starts a gesture that pauses playback.
bool press(EditorState& s, const TimelineGeometry& g, const std::vector<LaneInfo>& lanes, float x, float y) {
  if (g.splitter_clear(s.playhead_ms) && x >= g.x0 && std::fabs(x - g.lane_x0) <= 5) {
    s.drag = TimelineDrag{DragKind::LabelResize, 0, 0, 0};
    return false;
  }
  if (const auto i = g.lane_at(y, lanes.size())) {
    const LaneInfo& lane = lanes[*i];
    s.selected_track = lane.key;
    if (x < g.lane_x0) {
      s.selected_block.reset();
      // For label gestures the target is the row index, not an id; gesture_step uses it as a
      // position in state.order, so lanes and order must list the same keys in the same sequence.
      s.drag = TimelineDrag{x < g.x0 + 22 ? DragKind::LaneMove : DragKind::LabelPress, *i, 0, 0};
      return false;
    }
    const std::uint64_t t = g.t_of(x);
    for (auto it = s.blocks.rbegin(); it != s.blocks.rend(); ++it) {
      if (it->lane != lane.key || !(it->start_ms <= t && t < sat_add(it->start_ms, it->len_ms))) continue;
      s.selected_block = it->id;
      // The distance from the block start to the pointer is kept, so the block does not jump to
      // the pointer on the first move.
      s.drag = TimelineDrag{DragKind::BlockMove, it->id, t - it->start_ms, 0};
      return false;
    }
    // An empty spot in a lane clears the block selection and goes on to the tests below, which end
    // in a scrub if nothing else matches.
    s.selected_block.reset();
  }
  if (x >= g.lane_x0 && x <= g.right && y <= g.top + 22) {
    const Marker* best = nullptr;
    float best_d = 0;
    // Takes the marker closest to the pointer within 6; at equal distance the first stored wins.
    for (const auto& m : s.markers) {
      const float d = std::fabs(g.x_of(m.at_ms) - x);
      if (d <= 6.0f && (!best || d < best_d)) {
        best = &m;
        best_d = d;
      }
    }
    if (best) {
      s.selected_marker = best->id;
      s.drag = TimelineDrag{DragKind::MarkerMove, best->id, 0, 0};
      return true;
    }
  }
  if (in_caption_row(g, x, y)) {
    for (auto it = s.cues.rbegin(); it != s.cues.rend(); ++it) {
      const auto [x1, x2] = cue_extent(g, *it);
      const CueZone zone = cue_zone(x1, x2, x);
      if (zone == CueZone::Outside) continue;
      s.selected_cue = it->id;
      if (zone == CueZone::LeftEdge) s.drag = TimelineDrag{DragKind::CueStart, it->id, 0, 0};
      else if (zone == CueZone::RightEdge) s.drag = TimelineDrag{DragKind::CueEnd, it->id, 0, 0};
      else
        s.drag = TimelineDrag{DragKind::CueMove, it->id, sat_sub(g.t_of(x), it->start_ms),
                              std::max<std::uint64_t>(sat_sub(it->end_ms, it->start_ms), kDefaultCueMs)};
      return true;
    }
  }
  s.drag = TimelineDrag{DragKind::Scrub, 0, 0, 0};
  return true;
}

// Moves the dragged cue between its neighbours without crossing them. Limits are worked out from
// its present place in every step: with neighbours ending at 1000 and starting at 6000, a cue at
// 2000 of length 2000 can start anywhere in 1000..4000. Cues that already overlap it set no limit.
void move_cue(EditorState& s, std::uint64_t t, std::uint64_t total) {
  Cue* cue = find_cue(s, s.drag.target);
  const std::uint64_t c = sat_sub(t, s.drag.grab_ms);
  const std::uint64_t len = s.drag.length_ms;
  const std::uint64_t r = sat_sub(total, std::max<std::uint64_t>(len, 1));
  const std::uint64_t s0 = cue ? cue->start_ms : 0;
  const std::uint64_t e0 = sat_add(s0, len);
  std::uint64_t left = 0, right = r;
  for (const auto& o : s.cues) {
    if (o.id == s.drag.target) continue;
    if (o.end_ms <= s0) left = std::max(left, o.end_ms);
    if (o.start_ms >= e0) right = std::min(right, sat_sub(o.start_ms, len));
  }
  // When the gap is smaller than the cue the limits cross, which std::clamp does not allow, so the
  // cue goes to the left limit as far as the timeline permits.
  const std::uint64_t start = right < left ? std::min(r, left) : std::clamp(c, left, right);
  if (!cue) return;
  cue->start_ms = start;
  cue->end_ms = sat_add(start, len);
}

// The neighbours of a caption whose edge is dragged: the end of the last one on its left and the
// start of the first one on its right.
std::pair<std::uint64_t, std::uint64_t> cue_bounds(const EditorState& s, const Cue& cue, std::uint64_t total) {
  std::uint64_t left = 0, right = total;
  for (const auto& o : s.cues) {
    if (o.id == cue.id) continue;
    // A cue that overlaps from the left, starting earlier but ending later than this one's start,
    // still counts as a left neighbour.
    const bool on_left = o.end_ms <= cue.start_ms || (o.start_ms < cue.start_ms && o.start_ms < cue.end_ms);
    if (on_left) left = std::max(left, o.end_ms);
  }
  for (const auto& o : s.cues) {
    if (o.id == cue.id) continue;
    const bool on_left = o.end_ms <= cue.start_ms || (o.start_ms < cue.start_ms && o.start_ms < cue.end_ms);
    if (!on_left) right = std::min(right, o.start_ms);
  }
  // The right bound is never below the left one, even when the neighbours overlap each other.
  return {left, std::max(right, left)};
}

// Follows the rules of move_cue, but only blocks of the same lane act as neighbours and the lane's
// own duration is the limit, not the whole timeline. The total stands in when the lane is not
// listed. Length and source position stay unchanged.
void move_block(EditorState& s, const std::vector<LaneInfo>& lanes, std::uint64_t t, std::uint64_t total) {
  Block* b = find_block(s, s.drag.target);
  if (!b) return;
  std::uint64_t d = total;
  for (const auto& l : lanes)
    if (l.key == b->lane) {
      d = l.duration_ms;
      break;
    }
  const std::uint64_t len = b->len_ms;
  const std::uint64_t r = sat_sub(d, std::max<std::uint64_t>(len, 1));
  const std::uint64_t c = sat_sub(t, s.drag.grab_ms);
  const std::uint64_t s0 = b->start_ms, e0 = sat_add(s0, len);
  std::uint64_t left = 0, right = r;
  for (const auto& o : s.blocks) {
    if (o.lane != b->lane || o.id == b->id) continue;
    const std::uint64_t end = sat_add(o.start_ms, o.len_ms);
    if (end <= s0) left = std::max(left, end);
    if (o.start_ms >= e0) right = std::min(right, sat_sub(o.start_ms, len));
  }
  b->start_ms = right < left ? std::min(r, left) : std::clamp(c, left, right);
}

TimelineCursor drag_cursor(DragKind k) {
  switch (k) {
    case DragKind::MarkerMove:
    case DragKind::CueMove:
    case DragKind::LaneMove:
    case DragKind::BlockMove: return TimelineCursor::Grab;
    case DragKind::CueStart:
    case DragKind::CueEnd:
    case DragKind::LabelResize: return TimelineCursor::ResizeEW;
    default: return TimelineCursor::Arrow;
  }
}

void gesture_step(EditorState& s, const TimelineGeometry& g, const std::vector<LaneInfo>& lanes,
                  const PointerInput& in) {
  // Releasing the button ends any gesture. A missing position with the button still down only
  // skips the step, so the drag resumes when the pointer returns.
  if (!in.down) {
    s.drag = TimelineDrag{};
    return;
  }
  if (!in.pos) return;
  const float x = (*in.pos)[0], y = (*in.pos)[1];
  const std::uint64_t total = g.total_ms;
  const std::uint64_t t = std::min(total, g.t_of(x));
  const std::uint64_t min_len = std::min<std::uint64_t>(total, kDefaultCueMs);
  switch (s.drag.kind) {
    case DragKind::MarkerMove:
      for (auto& m : s.markers)
        if (m.id == s.drag.target) m.at_ms = t;
      s.playhead_ms = t;
      break;
    case DragKind::Scrub: s.playhead_ms = t; break;
    case DragKind::CueMove: move_cue(s, t, total); break;
    case DragKind::CueStart:
      if (Cue* cue = find_cue(s, s.drag.target)) {
        const auto [left, right] = cue_bounds(s, *cue, total);
        const std::uint64_t hi = sat_sub(std::min(right, cue->end_ms), min_len);
        // If the space between the left neighbour and the end cannot hold the minimum length, the
        // edge stays put. The check also keeps std::clamp from receiving crossed limits. The end
        // edge below is handled the same way.
        if (hi >= left) cue->start_ms = std::clamp(t, left, hi);
      }
      break;
    case DragKind::CueEnd:
      if (Cue* cue = find_cue(s, s.drag.target)) {
        const auto [left, right] = cue_bounds(s, *cue, total);
        const std::uint64_t lo = sat_add(std::max(cue->start_ms, left), min_len);
        if (right >= lo) cue->end_ms = std::clamp(t, lo, right);
      }
      break;
    case DragKind::LaneMove:
      if (!lanes.empty() && s.drag.target < s.order.size()) {
        const float row = std::floor((y - g.lanes_top()) / 28.0f);
        // A pointer above the rows means the first row and one below them the last, so dragging
        // past either end still works.
        const std::size_t n = std::isnan(row) || row < 0
                                  ? 0
                                  : std::min(static_cast<std::size_t>(row), lanes.size() - 1);
        if (n != s.drag.target && n < s.order.size()) {
          // The key is taken out before the insert, so n is the final position: moving row 0 of A,
          // B, C to row 2 gives B, C, A. The target is then updated so the drag keeps hold of the
          // same lane.
          std::string key = std::move(s.order[s.drag.target]);
          s.order.erase(s.order.begin() + static_cast<std::ptrdiff_t>(s.drag.target));
          s.order.insert(s.order.begin() + static_cast<std::ptrdiff_t>(n), std::move(key));
          s.drag.target = n;
        }
      }
      break;
    case DragKind::BlockMove: move_block(s, lanes, t, total); break;
    case DragKind::LabelResize:
      // Uses the limits of timeline_geometry. The geometry in hand keeps its old lane_x0, so the
      // new width takes effect when it is next computed.
      s.label_w = std::clamp(x - g.x0, 72.0f, std::clamp(g.width - 80.0f, 72.0f, 280.0f));
      break;
    case DragKind::LabelPress:
    case DragKind::None: break;
  }
}

void scroll_bar(EditorState& s, const TimelineGeometry& g, float px) {
  const auto [left, w] = scroll_thumb(g, s.zoom, s.view_start_ms);
  (void)left;
  const float travel = std::max(g.lane_width() - w, 0.0f);
  const std::uint64_t v = visible_span(g.total_ms, s.zoom);
  const std::uint64_t m = sat_sub(g.total_ms, v);
  float f = 0;
  // Centres the thumb on the pointer and turns its position into a share of the free travel, the
  // inverse of scroll_thumb. With lanes from 120 to 1120 and a thumb of 250, a pointer at 620
  // gives 375 / 750 = 0.5. With no travel the share stays 0.
  if (travel > 0) f = std::clamp((std::min(std::max(g.lane_x0, px - w / 2), g.right - w) - g.lane_x0) / travel, 0.0f, 1.0f);
  const std::uint64_t start = to_u64(std::round(static_cast<double>(f) * static_cast<double>(std::max<std::uint64_t>(m, 1))));
  s.zoom = clamp_zoom(s.zoom);
  s.view_start_ms = std::min(sat_sub(g.total_ms, visible_span(g.total_ms, s.zoom)), start);
}

}  // namespace

// Handles one round of pointer input. The wheel works even while a window is open, but an open
// window cancels any drag. A double click replaces the press, and a press runs its first gesture
// step at once, so a click alone already moves the playhead. State changes do not alter g, which
// the caller must rebuild with timeline_geometry.
PointerOutcome timeline_pointer(EditorState& state, const TimelineGeometry& g, const std::vector<LaneInfo>& lanes,
                                const PointerInput& in,
                                const std::function<std::vector<CueUserPreset>()>& presets) {
  PointerOutcome out;
  if (in.hovered) wheel(state, g, in);
  if (state.any_window_open()) {
    state.drag = TimelineDrag{};
    return out;
  }
  if (in.double_clicked && in.pos) {
    double_click(state, g, lanes, (*in.pos)[0], (*in.pos)[1], presets);
    if (state.any_window_open()) return out;
  } else if (in.pressed && in.pos) {
    const float x = (*in.pos)[0], y = (*in.pos)[1];
    if (x >= g.x0 && x <= g.right && y >= g.top && y <= g.bottom) out.pause = press(state, g, lanes, x, y);
  }
  if (state.drag.kind != DragKind::None) {
    gesture_step(state, g, lanes, in);
    // Checked again because the step clears the drag on release, and the cursor should then no
    // longer show the gesture.
    if (state.drag.kind != DragKind::None) out.cursor = drag_cursor(state.drag.kind);
  }
  if (g.scroll_bar && in.strip_active && in.pos) scroll_bar(state, g, (*in.pos)[0]);
  return out;
}

// Chooses the cursor for a pointer at rest and changes nothing. The tests use the same cue zones,
// splitter rule and lane rows as press, so a change to the hit areas there needs a matching change
// here.
TimelineCursor timeline_hover_cursor(const EditorState& state, const TimelineGeometry& g,
                                     const std::vector<LaneInfo>& lanes, std::array<float, 2> pos) {
  const float x = pos[0], y = pos[1];
  if (x >= g.lane_x0 && x <= g.right && y >= g.top && y <= g.top + 22) {
    for (const auto& m : state.markers)
      if (std::fabs(g.x_of(m.at_ms) - x) <= 4.0f) return TimelineCursor::Hand;
  }
  if (in_caption_row(g, x, y)) {
    for (auto it = state.cues.rbegin(); it != state.cues.rend(); ++it) {
      const auto [x1, x2] = cue_extent(g, *it);
      const CueZone zone = cue_zone(x1, x2, x);
      if (zone == CueZone::Outside) continue;
      return zone == CueZone::Body ? TimelineCursor::Hand : TimelineCursor::ResizeEW;
    }
  }
  const bool inside = x >= g.x0 && x <= g.right && y >= g.top && y <= g.bottom;
  // During a label resize the cursor holds even when the pointer has left the narrow band around
  // the border.
  if (state.drag.kind == DragKind::LabelResize ||
      (inside && g.splitter_clear(state.playhead_ms) && std::fabs(x - g.lane_x0) <= 5))
    return TimelineCursor::ResizeEW;
  const float lanes_bottom = g.lanes_top() + 28.0f * static_cast<float>(lanes.size());
  if (x >= g.x0 && x <= g.x0 + 22 && y >= g.lanes_top() && y <= lanes_bottom) return TimelineCursor::Hand;
  if (x >= g.lane_x0 && x <= g.right && y <= g.bottom) {
    if (const auto i = g.lane_at(y, lanes.size())) {
      const std::uint64_t t = g.t_of(x);
      for (const auto& b : state.blocks)
        if (b.lane == lanes[*i].key && b.start_ms <= t && t < sat_add(b.start_ms, b.len_ms)) return TimelineCursor::Hand;
    }
  }
  return TimelineCursor::Arrow;
}

}  // namespace wd::frame_reel
