#pragma once
// The composition editor's stored working state ("frame_reel_video_edit.json") and the user's cue
// style presets ("frame_reel_cue_presets.json"): records, strict reading, the written layout,
// lane keys, and loading and saving through the common store (atomic writes, a damaged file kept
// aside and reported once).
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/store.hpp"

namespace wd::frame_reel {

inline constexpr const char* kEditStateFile = "frame_reel_video_edit.json";
inline constexpr const char* kCuePresetsFile = "frame_reel_cue_presets.json";

// Straight (not premultiplied) red, green, blue, alpha.
using Rgba = std::array<std::uint8_t, 4>;

enum class CuePlace : std::uint8_t { Top, Middle, Bottom };
enum class CueFont : std::uint8_t { Default, Sans, Cjk, Japanese, Korean };

struct CueStyle {
  CueFont font = CueFont::Default;
  float size_px = 20.0f;  // 14..64
  Rgba text{255, 255, 255, 255};
  Rgba bg{0, 0, 0, 160};
  float outline_px = 0.0f;  // 0..8
  Rgba outline{0, 0, 0, 255};
  bool operator==(const CueStyle&) const = default;
};

struct Marker {
  std::uint64_t id = 0;
  std::uint64_t at_ms = 0;
  bool operator==(const Marker&) const = default;
};

// Shows while start_ms <= t < end_ms.
struct Cue {
  std::uint64_t id = 0;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::string text;
  bool operator==(const Cue&) const = default;
};

// Covers the timeline from start_ms for len_ms and plays its file from source_ms.
struct Block {
  std::uint64_t id = 0;
  std::string lane;  // lane key
  std::string path;  // plain path
  std::uint64_t start_ms = 0;
  std::uint64_t source_ms = 0;
  std::uint64_t len_ms = 0;
  bool operator==(const Block&) const = default;
};

struct EditPersist {
  std::uint64_t playhead_ms = 0;
  std::vector<Marker> markers;
  std::vector<Cue> cues;
  std::vector<std::string> order;  // lane keys, top lane first
  std::vector<Block> blocks;
  std::vector<std::string> primed;  // lane keys that had their automatic first block
  CuePlace place = CuePlace::Bottom;
  float side_pad = 8.0f;  // percent of the picture width, 0..40
  CueStyle cue_style;
  std::uint64_t next_id = 1;
  float zoom = 1.0f;  // 1..32
  std::uint64_t view_start_ms = 0;
  std::optional<std::uint64_t> selected_cue;
  std::optional<std::uint64_t> selected_marker;
  std::optional<std::string> selected_track;
  std::optional<std::uint64_t> selected_block;
  std::vector<std::string> source_paths;
  float label_w = 120.0f;  // 72..280
  std::map<std::string, std::string> track_names;  // lane key -> name
  bool operator==(const EditPersist&) const = default;
};

// Equal apart from the view (playhead, zoom, view start, label width), with side_pad compared
// within one single-precision epsilon.
bool same_apart_from_view(const EditPersist& a, const EditPersist& b);

struct CueUserPreset {
  std::string name;
  CueStyle style;
  bool operator==(const CueUserPreset&) const = default;
};

struct CuePresetStore {
  std::vector<CueUserPreset> presets;  // addressed as "user:<index>"
  bool operator==(const CuePresetStore&) const = default;
};

// Reading is all or nothing: any error gives the error text and nothing of the file.
Result<EditPersist> read_edit_state(std::string_view text);
Result<CuePresetStore> read_cue_presets(std::string_view text);
// The written layout: every key in table order, two-space indent, no final line break. The edit
// state is written with size_px and outline_px limited to their ranges and next_id at least 1.
std::string write_edit_state(const EditPersist& state);
std::string write_cue_presets(const CuePresetStore& store);

// Brings a read record into its valid ranges (sizes, paddings, zoom, label width, next_id 0 -> 1).
void clamp_edit_state(EditPersist& state);

// Lane keys. A video file gives "\x01v<path>" and, with an audio stream, "\x01a<path>"; an audio
// or image file gives its path itself.
enum class LaneStream : std::uint8_t { Whole, Video, Audio };
std::string lane_key(std::string_view path, LaneStream stream);
struct LaneKeyParts {
  LaneStream stream = LaneStream::Whole;
  std::string path;
};
LaneKeyParts parse_lane_key(std::string_view key);

// The edit state in the data folder: the defaults (ranges applied) when the file is missing or
// unusable. A damaged file is moved aside and `report` says so once (i18n/notices.hpp).
EditPersist load_edit_state(store::LoadReport* report = nullptr);

// Decides when the edit state is written: only when its stored form differs from the last copy
// that reached the disk. While `view_only_quiet` (playback, a drag), a difference confined to the
// view fields is not written. A failed write leaves the last copy as it was, so the next call
// tries again. None when nothing was written.
class EditStateSaver {
 public:
  EditStateSaver() = default;
  // The record as loaded counts as written.
  explicit EditStateSaver(EditPersist loaded) : last_(std::move(loaded)) {}
  std::optional<store::SaveResult> save(const EditPersist& state, bool view_only_quiet = false);
  // Same, to an explicit file (tests, other roots).
  std::optional<store::SaveResult> save_to(const store::fs::path& file, const EditPersist& state,
                                           bool view_only_quiet = false);
  const std::optional<EditPersist>& last_written() const { return last_; }

 private:
  std::optional<EditPersist> last_;
};

// The preset list (empty when the file is missing or unusable) and its atomic save.
CuePresetStore load_cue_presets(store::LoadReport* report = nullptr);
store::SaveResult save_cue_presets(const CuePresetStore& store);

}  // namespace wd::frame_reel
