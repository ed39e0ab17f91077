#pragma once
// FrameReel's stored files beside the editor state: the library ("frame_reel.json": folders,
// clips, compositions, selections, view preferences with the filter tree), the export history,
// the library's interface state ("frame_reel_ui.json"), the voice sources and the script tools'
// model choices. Reading is strict and all or nothing; writing is whole, atomic, in the fixed
// member order. A damaged file is moved aside and reported once through the load report.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/store.hpp"
#include "frame_reel/list_items.hpp"

namespace wd::frame_reel {

inline constexpr const char* kReelStoreFile = "frame_reel.json";
inline constexpr const char* kExportHistoryFile = "frame_reel_export_history.json";
inline constexpr const char* kReelUiFile = "frame_reel_ui.json";
inline constexpr const char* kVoiceSourcesFile = "frame_reel_voice_sources.json";
inline constexpr const char* kScriptModelsFile = "frame_reel_script_models.json";

// The nesting the library file's reader accepts: conditions down to 40 group levels below the
// root. The filter editor keeps trees within it.
inline constexpr int kReelStoreMaxNesting = 127;
inline constexpr int kFilterTreeMaxLevels = 40;

// ---- Library ------------------------------------------------------------------------------

struct ReelStore {
  std::vector<FolderItem> folders;
  std::optional<std::string> selected_folder;
  std::vector<ClipItem> clips;
  std::optional<std::string> selected_clip;
  std::vector<CompositionItem> compositions;
  std::optional<std::string> selected_composition;
  ReelPrefs prefs;
  bool operator==(const ReelStore&) const = default;
};

// A missing "prefs" reads as the default prefs; a "prefs" object without "next_filter_id" reads
// it as 0 (the upgrade raises it).
Result<ReelStore> read_reel_store(std::string_view text);
std::string write_reel_store(const ReelStore& store);

// Carries the older prefs members (single prefix, flat conditions) into the current ones,
// trims the prefixes and keeps next_filter_id at least 2.
void normalize_reel_store(ReelStore& store);

// The library from the data folder, upgraded: the default store when missing or unusable.
ReelStore load_reel_store(store::LoadReport* report = nullptr);
// Hands the store to the store writer. The caller keeps its unsaved flag when this is refused and
// tries again on the next save; a write that fails later is taken with take_store_save_failure.
store::SaveResult save_reel_store(const ReelStore& store);
// The error of a failed write of one of FrameReel's data files (the library, the export history,
// the voices, the script models, the cue presets), taken once; it waits for the store's retry.
std::optional<std::string> take_store_save_failure();

struct ExportHistoryEntry {
  std::string path;
  std::uint64_t at = 0;  // unix seconds
  bool operator==(const ExportHistoryEntry&) const = default;
};

struct ExportHistoryStore {
  std::vector<ExportHistoryEntry> entries;  // newest first, at most kExportHistoryLimit
  bool operator==(const ExportHistoryStore&) const = default;
};

inline constexpr std::size_t kExportHistoryLimit = 200;

Result<ExportHistoryStore> read_export_history(std::string_view text);
std::string write_export_history(const ExportHistoryStore& history);
ExportHistoryStore load_export_history(store::LoadReport* report = nullptr);
store::SaveResult save_export_history(const ExportHistoryStore& history);

// Puts the non-blank lines of an export's result text, trimmed and in their order, at the front
// with the one time `at`, then cuts the list to its limit.
void record_export_paths(ExportHistoryStore& history, std::string_view result_text, std::uint64_t at);

// ---- Library interface state -------------------------------------------------------------

struct SlicerPersist {
  std::optional<std::string> bound_clip;
  std::string path;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::uint64_t playhead_ms = 0;
  std::vector<std::string> thumb_order;
  float zoom = 1.0f;
  std::uint64_t view_start_ms = 0;
  bool operator==(const SlicerPersist&) const = default;
};

struct CompClipPersist {
  std::string path;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  bool operator==(const CompClipPersist&) const = default;
};

struct CompPersist {
  std::optional<std::string> bound;
  std::vector<CompClipPersist> clips;
  std::uint64_t active = 0;
  std::uint64_t playhead_ms = 0;
  bool operator==(const CompPersist&) const = default;
};

// The slicer of a file without one: zoom 0 until the view limits it.
inline SlicerPersist unset_slicer() {
  SlicerPersist s;
  s.zoom = 0.0f;
  return s;
}

// Compared member by member, zoom by float equality (== below).
struct ReelUiPersist {
  std::vector<std::string> carousel_selected;
  std::optional<std::string> tree_file;
  std::vector<std::string> tree_expanded;
  SlicerPersist slicer = unset_slicer();
  CompPersist compositor;
  bool operator==(const ReelUiPersist&) const = default;
};

Result<ReelUiPersist> read_reel_ui(std::string_view text);
std::string write_reel_ui(const ReelUiPersist& ui);
ReelUiPersist load_reel_ui(store::LoadReport* report = nullptr);

// Keeps the copy last written and writes a record only when it differs. A failed write keeps the
// old copy, so the next store tries again. None when nothing was written.
class ReelUiKeeper {
 public:
  explicit ReelUiKeeper(ReelUiPersist loaded) : kept_(std::move(loaded)) {}
  const ReelUiPersist& kept() const { return kept_; }
  std::optional<store::SaveResult> store(const ReelUiPersist& ui);
  std::optional<store::SaveResult> store_to(const store::fs::path& file, const ReelUiPersist& ui);

 private:
  ReelUiPersist kept_;
};

// The slicer and compositor as the views restore them: a slicer path that is not an existing
// file is dropped with its bound clip, zoom limited to 1..32; compositor entries whose file is
// gone are dropped and `active` limited to the last entry left.
SlicerPersist restored_slicer(SlicerPersist stored);
CompPersist restored_compositor(CompPersist stored);

// ---- Voice sources and script models -----------------------------------------------------

struct VoiceStore {
  std::vector<std::string> paths;
  std::optional<std::string> selected;
  bool operator==(const VoiceStore&) const = default;
};

struct ScriptModels {
  std::string whisper = "tiny";
  std::string split = "spleeter-fp16";
  std::string voice = "zipvoice-distill-int8";
  bool operator==(const ScriptModels&) const = default;
};

// Both readers take an object or an array of the fields in order.
Result<VoiceStore> read_voice_store(std::string_view text);
std::string write_voice_store(const VoiceStore& store);
Result<ScriptModels> read_script_models(std::string_view text);
std::string write_script_models(const ScriptModels& models);

VoiceStore load_voice_sources(store::LoadReport* report = nullptr);
store::SaveResult save_voice_sources(const VoiceStore& store);
ScriptModels load_script_models(store::LoadReport* report = nullptr);
store::SaveResult save_script_models(const ScriptModels& models);

// A stored choice, or its default when the stored text is empty.
std::string whisper_model_choice();
std::string split_model_choice();
std::string voice_model_choice();
store::SaveResult set_whisper_model_choice(std::string id);
store::SaveResult set_split_model_choice(std::string id);
store::SaveResult set_voice_model_choice(std::string id);

}  // namespace wd::frame_reel
