#pragma once
// The composition editor's working model without drawing: its run-time state around the stored
// record, lanes built from the carousel's sources, the blocks kept in line with them, the visible
// window and zoom levels, the toolbar's edits (markers, captions, split, delete), the caption
// style presets, and the timeline's geometry with every pointer gesture (wheel, press, double
// click, drags of markers, captions, blocks, lanes and the label edge, the scroll bar).
//
// Times are unsigned milliseconds; sums and differences saturate at 0 and at the largest value.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame_reel/edit_state.hpp"

namespace wd::frame_reel {

enum class LaneKind : std::uint8_t { Video = 0, Audio = 1, Image = 2 };

// A medium picked on the carousel.
struct EditorSource {
  std::string path;
  LaneKind kind = LaneKind::Video;
  bool operator==(const EditorSource&) const = default;
};

// One timeline lane as the panel draws it.
struct LaneInfo {
  std::string key;
  std::string path;
  std::uint64_t duration_ms = 0;  // 0 while unknown
  LaneKind kind = LaneKind::Video;
  bool operator==(const LaneInfo&) const = default;
};

enum class DragKind : std::uint8_t {
  MarkerMove, CueMove, CueStart, CueEnd, LaneMove, BlockMove, Scrub, LabelPress, LabelResize, None
};

struct TimelineDrag {
  DragKind kind = DragKind::None;
  std::uint64_t target = 0;  // marker, cue or block id, or a lane index
  std::uint64_t grab_ms = 0;
  std::uint64_t length_ms = 0;
  bool operator==(const TimelineDrag&) const = default;
};

using SteadyTime = std::chrono::steady_clock::time_point;

// The stored record plus what lives only while the program runs.
struct EditorState : EditPersist {
  std::optional<std::uint64_t> editing_cue;
  TimelineDrag drag;
  std::vector<std::uint64_t> mix_block_ids;
  std::string caption_text;
  std::string caption_preset = "builtin:classic";
  std::string preset_name;
  std::string rename_text;
  std::optional<std::string> rename_track;
  std::optional<SteadyTime> play_clock;
  std::optional<CueStyle> style_backup;
  std::uint64_t clock_origin_ms = 0;
  std::uint64_t play_origin_ms = 0;
  float zoom_choice = 1.0f;
  bool playing = false;
  bool return_requested = false;
  bool caption_open = false, preset_row_open = false, zoom_open = false, layout_open = false,
       rename_open = false;

  const EditPersist& stored() const { return *this; }
  bool any_window_open() const { return caption_open || zoom_open || layout_open || rename_open; }
};

// The stored record brought into its ranges, with the run-time defaults.
EditorState editor_state_from(EditPersist stored);

inline constexpr std::uint64_t kEmptyTimelineMs = 1000;
inline constexpr std::uint64_t kImageLaneMinMs = 5000;
inline constexpr std::uint64_t kDefaultCueMs = 2000;
inline constexpr std::uint64_t kSplitMarginMs = 80;
inline constexpr std::uint64_t kCueExtendMinMs = 50;

// ---- Lanes and blocks ------------------------------------------------------------------------

// The lane keys of the sources in order: a video gives its picture lane and, when it has sound,
// its sound lane; audio and images give their path.
std::vector<std::string> source_lane_keys(const std::vector<EditorSource>& sources,
                                          const std::function<bool(const std::string& path)>& video_has_audio);
// Keys of vanished sources leave `order` and the lane names; new keys are appended in order.
void sync_lane_keys(EditPersist& state, const std::vector<std::string>& keys);

using DurationOf = std::function<std::optional<std::uint64_t>(const std::string& path)>;
// The lane of a key for the current sources; none when no source has its path. Images take the
// longest known duration, at least 5000 ms.
std::optional<LaneInfo> lane_info_for_key(const std::string& key, const std::vector<EditorSource>& sources,
                                          std::uint64_t longest_ms, const DurationOf& duration_of);
// The lanes of `order` (keys without a source give none): the longest duration starts at 1000.
std::vector<LaneInfo> editor_lanes(const EditPersist& state, const std::vector<EditorSource>& sources,
                                   const DurationOf& duration_of);
// Blocks of vanished lanes go; a lane with a known length gets its one whole block once (an
// automatic block that was cut short by an unknown length is stretched); the selected lane
// defaults to the first.
void sync_editor_blocks(EditPersist& state, const std::vector<LaneInfo>& lanes);
// The longest lane; 1000 when none has a length.
std::uint64_t timeline_length(const std::vector<LaneInfo>& lanes);

// ---- View --------------------------------------------------------------------------------------

inline constexpr std::array<float, 6> kZoomLevels{1, 2, 4, 8, 16, 32};
std::uint64_t visible_span(std::uint64_t total_ms, float zoom);
float zoom_in_level(float zoom);
float zoom_out_level(float zoom);
float nearest_zoom_level(float zoom);  // a tie goes to the smaller level
// Zoom to `new_zoom` keeping the playhead (or the old view's nearest edge) in the middle.
void rezoom_centred(EditPersist& state, std::uint64_t total_ms, float new_zoom);
// Playhead within the timeline, zoom within 1..32, the view start within reach of the end.
void clamp_view(EditPersist& state, std::uint64_t total_ms);

// ---- Toolbar edits -----------------------------------------------------------------------------

void add_marker(EditPersist& state);
void delete_selected_marker(EditPersist& state);
// A caption of 2000 ms (less on a shorter timeline) at the playhead, kept inside the timeline.
void add_caption(EditPersist& state, std::uint64_t total_ms);
// Removes the selected caption; the caption window editing it closes keeping the style.
void delete_selected_caption(EditorState& state);
// The selected caption's start moved to the playhead (its end kept at least 2000 ms later), or its
// end moved to the playhead (kept within the timeline).
void caption_start_to_playhead(EditPersist& state, std::uint64_t total_ms);
void caption_end_to_playhead(EditPersist& state, std::uint64_t total_ms);
// The first block of the selected lane cut at the playhead (80 ms from its edges at least).
bool can_split_at_playhead(const EditPersist& state);
bool split_block_at_playhead(EditPersist& state);
void delete_selected_block(EditPersist& state);
// The next (or previous) marker strictly after (before) the playhead; false when none.
bool jump_to_marker(EditPersist& state, bool forward);
// Arrow keys: the playhead by `step_ms`, kept within the timeline.
void nudge_playhead(EditPersist& state, std::int64_t step_ms, std::uint64_t total_ms);
// Shift+R and Shift+T: the selected caption reaches back (or forward) to the playhead.
bool extend_caption_start(EditPersist& state);
bool extend_caption_end(EditPersist& state);

// ---- Caption style presets ----------------------------------------------------------------------

struct BuiltinCuePreset {
  const char* id;
  CueStyle style;
};
const std::array<BuiltinCuePreset, 4>& builtin_cue_presets();
// "builtin:…" for a built-in's exact values, else "user:<index>" of the first equal user preset,
// else "".
std::string preset_id_for_style(const CueStyle& style, const std::vector<CueUserPreset>& presets);
// The index of "user:<unsigned decimal>" (an optional "+" then digits); none otherwise.
std::optional<std::size_t> user_preset_index(std::string_view id);
// The style a preset id names; none for "" or a user index beyond the list.
std::optional<CueStyle> preset_style(std::string_view id, const std::vector<CueUserPreset>& presets);
// The size and outline width in their ranges (14..64, 0..8).
void limit_cue_style(CueStyle& style);

// Caption window: opened for the style alone or for one caption (its text copied).
void open_caption_window(EditorState& state, std::optional<std::uint64_t> cue_id,
                         const std::vector<CueUserPreset>& presets);
// After the window's frame: save commits the trimmed text and keeps the style; cancel or the close
// box restore the style it opened with.
void finish_caption_window(EditorState& state, bool saved, bool cancelled_or_closed);
// "Save" of the save-as-preset row: appends the preset (trimmed name) and selects it; false when
// the name is blank.
bool save_user_preset(EditorState& state, std::vector<CueUserPreset>& presets);
// "Delete preset": removes the shown user preset and returns to the classic style.
bool delete_user_preset(EditorState& state, std::vector<CueUserPreset>& presets);

// Rename window: opened for a lane, finished with or without saving.
void begin_track_rename(EditorState& state, const LaneInfo& lane);
void finish_track_rename(EditorState& state, bool saved);
// The name a lane shows: its trimmed custom name, else the file name of its path.
std::string track_display_name(const EditPersist& state, const LaneInfo& lane);

// "mm:ss.hh" of a position (hundredths cut, minutes not wrapped).
std::string format_media_time(double ms);
// White space (Unicode) removed at both ends.
std::string trim_text(std::string_view text);

// ---- Timeline geometry and pointer ---------------------------------------------------------------

struct TimelineGeometry {
  float x0 = 0, top = 0, right = 0, bottom = 0, lane_x0 = 0, width = 0;
  std::uint64_t total_ms = 1;
  std::uint64_t view_start_ms = 0;
  std::uint64_t span_ms = 1;
  bool scroll_bar = false;  // zoomed in: a 10-pixel strip under the widget
  float lanes_top() const { return top + 58; }
  float lane_width() const { return right - lane_x0; }
  float x_of(std::uint64_t t) const;
  std::uint64_t t_of(float x) const;
  // The lane index under a y, none outside the lane rows.
  std::optional<std::size_t> lane_at(float y, std::size_t lanes) const;
  // Whether the playhead leaves the label edge free to be dragged.
  bool splitter_clear(std::uint64_t playhead_ms) const;
};

// Clamps zoom, view start and label width (written back) and lays the widget out at (x0, top) in
// `avail_width` x `height`.
TimelineGeometry timeline_geometry(EditPersist& state, float x0, float top, float avail_width, float height,
                                   std::uint64_t total_ms);

enum class CueZone : std::uint8_t { Outside, LeftEdge, RightEdge, Body };
// The caption's screen extent (at least 8 pixels) and where a pointer x falls on it.
std::pair<float, float> cue_extent(const TimelineGeometry& g, const Cue& cue);
CueZone cue_zone(float x1, float x2, float px);

struct PointerInput {
  std::optional<std::array<float, 2>> pos;    // the pointer now (none outside the window)
  bool pressed = false;        // primary button pressed this frame
  bool double_clicked = false;
  bool down = false;
  float wheel_x = 0, wheel_y = 0;
  bool ctrl = false;           // Ctrl or Command
  bool hovered = false;
  bool strip_active = false;   // scroll strip clicked or dragged
};

enum class TimelineCursor : std::uint8_t { Arrow, Hand, Grab, ResizeEW };

struct PointerOutcome {
  bool pause = false;  // playback stops (marker, caption or scrub presses)
  std::optional<TimelineCursor> cursor;  // a gesture's cursor, over the hover cursor
};

// Wheel, window guard, double click, press, gesture step and scroll bar, in that order.
// `presets` is called only when a double click opens the caption window.
PointerOutcome timeline_pointer(EditorState& state, const TimelineGeometry& g, const std::vector<LaneInfo>& lanes,
                                const PointerInput& in,
                                const std::function<std::vector<CueUserPreset>()>& presets);
// The hover cursor over markers, captions, the label edge, grips and blocks.
TimelineCursor timeline_hover_cursor(const EditorState& state, const TimelineGeometry& g,
                                     const std::vector<LaneInfo>& lanes, std::array<float, 2> pos);
// Scroll bar thumb: left edge and width.
std::pair<float, float> scroll_thumb(const TimelineGeometry& g, float zoom, std::uint64_t view_start_ms);

}  // namespace wd::frame_reel
