#pragma once
// The design file "ink_slate_design.json" (compact JSON of the design tree), its debounced
// background saving, and the trace presets file "ink_slate_trace_presets.json".
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/jobs.hpp"
#include "common/result.hpp"
#include "common/store.hpp"
#include "ink_slate/records.hpp"

namespace wd::ink_slate {

inline constexpr const char* kDesignFileName = "ink_slate_design.json";
inline constexpr const char* kTracePresetsFileName = "ink_slate_trace_presets.json";

// ---- stored form ----

// The compact JSON text of a design. Non-finite floats never reach the file: each is written as
// its field's default (0 for positions and angles, 1 for sizes), so one bad value cannot make the
// whole design unreadable.
std::string design_to_json_text(const DesignStore& store);
// Reads a whole design file text; any error anywhere fails the whole design.
Result<DesignStore> parse_design_text(std::string_view text);
// Single records, for tests and other holders of a record's text.
std::string shape_to_json_text(const ShapeItem& shape);
Result<ShapeItem> parse_shape_text(std::string_view text);
std::string artboard_to_json_text(const ArtboardItem& artboard);
Result<ArtboardItem> parse_artboard_text(std::string_view text);

// ---- design file ----

struct DesignLoadReport {
  bool found = false;       // the file existed
  bool unreadable = false;  // it existed but could not be read or parsed
  std::optional<std::filesystem::path> set_aside;  // where the unreadable file was moved
  bool saved = false;       // a new sample design was written at once
  std::string error;
  store::LoadReport file;   // the store helper's own report (for the one-time notice)
};

// Fills an empty design with the sample (layer "Design", page "Page 1", artboard "Artboard 1",
// rectangle "Sample"); false and no change when the store already has a layer.
bool build_sample_design(DesignStore& store);

// Loads the design from `path` (none: no data folder). Never fails: problems give the sample.
// An unreadable file is moved aside as "<name>.unreadable-<secs>" before anything can overwrite it.
DesignStore load_design_file(const std::optional<std::filesystem::path>& path, DesignLoadReport* report = nullptr);
DesignStore load_design_store(DesignLoadReport* report = nullptr);

// Writes the design atomically; a failure answers with its error text.
[[nodiscard]] store::SaveResult save_design_file(const std::filesystem::path& path, const DesignStore& store);
[[nodiscard]] store::SaveResult save_design_store(const DesignStore& store);

// The module's working copy of the design.
struct DesignState {
  DesignStore store;
  bool dirty = false;
};
// Loads the design and repairs its artboard grids; `dirty` false.
DesignState normalize_design_store(DesignStore store);

// ---- debounced saving ----

using SaveClock = std::chrono::steady_clock;
inline constexpr std::chrono::milliseconds kSaveDelay{300};

// The change mark: the time of the first unsaved change (outside drags) or of the last one
// (during a drag).
struct DesignChangeMark {
  std::optional<SaveClock::time_point> at;
};

struct DesignSaveJob {
  DesignStore store;
  std::uint64_t generation = 0;
};

// The process-wide job counter; the first job of a run gets 1.
std::uint64_t current_design_save_generation();

void mark_design_changed(DesignChangeMark& mark, bool refresh, SaveClock::time_point now);

struct DesignSaveStep {
  std::optional<DesignSaveJob> job;  // a job to hand to a save thread
  std::optional<std::chrono::milliseconds> repaint_after;
};
struct RegularEdit;
// The per-frame step: nothing during a drag; a job once 300 ms have passed since the mark and
// the design is dirty (dirty cleared, mark removed); otherwise the time left to wait. A Star /
// Regular shape under live edit (`live_edit`) is saved with its kept fill, not the transparent
// working one, so a quit in the middle of the edit keeps the colour.
DesignSaveStep design_save_step(DesignState& state, DesignChangeMark& mark, bool drag_in_progress,
                                SaveClock::time_point now, const RegularEdit* live_edit = nullptr);

// The body of a save job: writes the job's design unless a newer job exists (then it succeeds
// without writing). Writes run one at a time and the generation is checked under the same guard,
// so the newest job's design is the one that ends up in the file. `path` none means the data
// folder's design file.
[[nodiscard]] store::SaveResult run_debounced_save(const DesignSaveJob& job,
                                                   const std::optional<std::filesystem::path>& path = std::nullopt);
// Runs `run_debounced_save` as a job of `runner`.
jobs::Job<void> start_design_save_job(jobs::JobRunner& runner, DesignSaveJob job,
                                      std::optional<std::filesystem::path> path = std::nullopt);

// Whether the primary tab strip has its second tab selected (none: nothing stored yet).
inline bool read_primary_tab(std::optional<unsigned> stored_index) { return stored_index && *stored_index == 1; }

// ---- trace presets ----

struct TraceSettings {
  bool color_mode_color = true;
  bool hierarchical_stacked = true;
  std::uint32_t filter_speckle = 8;
  std::int32_t color_precision = 5;
  std::int32_t layer_difference = 16;
  std::uint8_t path_mode = 0;
  std::int32_t corner_threshold = 60;
  float length_threshold = 4.0f;
  std::uint32_t max_iterations = 10;
  std::int32_t splice_threshold = 45;
  std::uint32_t path_precision = 2;
  friend bool operator==(const TraceSettings&, const TraceSettings&) = default;
};

struct TracePreset {
  std::string name;
  TraceSettings settings;
  friend bool operator==(const TracePreset&, const TracePreset&) = default;
};

struct TracePresetStore {
  std::vector<TracePreset> presets;
  std::optional<std::string> last_used;
  friend bool operator==(const TracePresetStore&, const TracePresetStore&) = default;
};

std::vector<TracePreset> make_builtin_trace_presets();
std::string trace_presets_to_json_text(const TracePresetStore& store);
// Any error gives the empty store.
TracePresetStore parse_trace_presets_text(std::string_view text);
TracePresetStore load_trace_presets(const std::optional<std::filesystem::path>& path);
TracePresetStore load_trace_presets();
[[nodiscard]] store::SaveResult save_trace_presets(const TracePresetStore& store,
                                                   const std::optional<std::filesystem::path>& path);
[[nodiscard]] store::SaveResult save_trace_presets(const TracePresetStore& store);

// Built-in presets first, then user presets, by exact name.
std::optional<TracePreset> find_trace_preset(const TracePresetStore& store, std::string_view name);
// The preset in use when tracing begins: `last_used` when it names a preset, else "Default".
TracePreset begin_trace_preset(const TracePresetStore& store);

enum class SavePresetError { EmptyName, BuiltinName };
// Saves the settings under the trimmed name (replacing a user preset of that name in place, or
// appending); the name becomes `last_used`. Returns the name used, or why it was refused.
tl::expected<std::string, SavePresetError> save_user_preset(TracePresetStore& store, std::string_view name,
                                                           const TraceSettings& settings);
// Removes a user preset; clears `last_used` when it named it. True when something was removed.
bool delete_user_preset(TracePresetStore& store, std::string_view name);

}  // namespace wd::ink_slate
