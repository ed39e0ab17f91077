// The design file and its debounced saving; the trace presets file.
#include "ink_slate/store.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "common/json_record.hpp"
#include "common/store.hpp"
#include "common/text.hpp"
#include "ink_slate/canvas_state.hpp"
#include "ink_slate/model.hpp"
#include "ink_slate/number_range.hpp"

namespace wd::ink_slate {

using json::Json;

namespace {

// The number of the newest debounced job. A job whose own number is lower has been overtaken and
// must not write.
std::atomic<std::uint64_t> g_save_generation{0};
// One design write at a time; the generation check happens under the same guard.
std::mutex g_save_mutex;

std::optional<std::filesystem::path> design_path() { return store::store_path(kDesignFileName); }

}  // namespace

// ---- design file ----

bool build_sample_design(DesignStore& store) {
  // A store with at least one layer is left untouched, and false tells the caller that nothing was
  // added.
  if (!store.layers.empty()) return false;
  ArtboardItem ab = new_artboard_item("Artboard 1");
  ShapeItem sample = new_shape("Sample", 80, 60, 240, 160);
  // The id is copied before the shape is moved into the list, because the moved-from sample can no
  // longer supply it. The selected ids of page, layer and store below are likewise read before
  // each item moves into its parent.
  std::string sample_id = sample.id;
  ab.shapes.push_back(std::move(sample));
  select_single(ab, sample_id);
  PageItem page = new_page_item("Page 1");
  page.selected_artboard = ab.id;
  page.artboards.push_back(std::move(ab));
  LayerItem layer = new_layer_item("Design");
  layer.selected_page = page.id;
  layer.pages.push_back(std::move(page));
  store.selected_layer = layer.id;
  store.layers.push_back(std::move(layer));
  return true;
}

// Gives a usable store on each path: the parsed file, or the sample design when there is no path,
// no file, damaged text or a file without layers. The report is reset first, so nothing from an
// earlier load stays in it; a null report is replaced by a local one.
DesignStore load_design_file(const std::optional<std::filesystem::path>& path, DesignLoadReport* report) {
  DesignLoadReport local;
  DesignLoadReport& r = report ? *report : local;
  r = DesignLoadReport{};
  DesignStore store;
  if (!path) {
    build_sample_design(store);
    return store;
  }
  store::LoadReport lr;
  std::optional<DesignStore> loaded;
  if (auto text = store::load_text(*path, lr)) {
    auto parsed = parse_design_text(*text);
    if (parsed) {
      lr.loaded = true;
      loaded = std::move(*parsed);
      // Numbers beyond the design's range (a file written by hand or by an older version) are
      // brought into it before anything measures or paints them.
      clamp_design_numbers(*loaded);
    } else {
      store::set_aside_damaged(lr, parsed.error());
    }
  }
  r.found = lr.existed;
  r.unreadable = lr.existed && !lr.loaded;
  r.set_aside = lr.set_aside;
  r.error = lr.error;
  r.file = lr;
  if (loaded) store = std::move(*loaded);
  // The sample is written only when no existing file failed to load. A missing file or one with no
  // layers gets the sample on disk; after a damaged file it stays in memory, so this load does not
  // write over that path.
  if (build_sample_design(store) && !r.unreadable) {
    std::lock_guard lock(g_save_mutex);
    r.saved = save_design_file(*path, store).has_value();
  }
  return store;
}

DesignStore load_design_store(DesignLoadReport* report) { return load_design_file(design_path(), report); }

// Takes no lock itself: the callers here already hold g_save_mutex, and std::mutex must not be
// locked twice by one thread.
store::SaveResult save_design_file(const std::filesystem::path& path, const DesignStore& store) {
  return store::write_atomic(path, design_to_json_text(store));
}

store::SaveResult save_design_store(const DesignStore& store) {
  auto p = design_path();
  if (!p) return {};
  std::lock_guard lock(g_save_mutex);
  return save_design_file(*p, store);
}

// The state starts with dirty false, so the grid changes made here do not by themselves lead to a
// debounced save.
DesignState normalize_design_store(DesignStore store) {
  normalize_design_grids(store);
  return DesignState{std::move(store), false};
}

// ---- debounced saving ----

std::uint64_t current_design_save_generation() { return g_save_generation.load(); }

// Without refresh the first mark stands, so the delay counts from the earliest unsaved change;
// with refresh each call starts the wait again.
void mark_design_changed(DesignChangeMark& mark, bool refresh, SaveClock::time_point now) {
  if (!mark.at || refresh) mark.at = now;
}

// Meant to be called repeatedly: it gives nothing while a drag runs or no change is marked, a
// repaint time while the delay is still running, and a job once it has passed. A drag leaves the
// mark in place, so the time spent dragging counts towards the delay.
DesignSaveStep design_save_step(DesignState& state, DesignChangeMark& mark, bool drag_in_progress,
                                SaveClock::time_point now, const RegularEdit* live_edit) {
  DesignSaveStep step;
  if (drag_in_progress || !mark.at) return step;
  auto waited = now - *mark.at;
  if (waited < kSaveDelay) {
    // The cast cuts off fractions: 0.4 ms left would become 0, so the wait is raised to at least 1
    // ms.
    step.repaint_after = std::chrono::duration_cast<std::chrono::milliseconds>(kSaveDelay - waited);
    if (*step.repaint_after < std::chrono::milliseconds(1)) step.repaint_after = std::chrono::milliseconds(1);
    return step;
  }
  mark.at.reset();
  if (!state.dirty) return step;
  // Cleared when the job is made, so false here means handed over, not yet written.
  state.dirty = false;
  // fetch_add gives the value before the addition, hence the + 1: with the counter at 4, the job
  // gets 5 and so does the counter, which makes earlier jobs stale.
  step.job = DesignSaveJob{state.store, g_save_generation.fetch_add(1) + 1};
  // While a fill is being edited live, the job's copy gets the saved fill instead of the passing
  // one; the state itself keeps showing the live colour. A shape that is no longer on the current
  // artboard is skipped.
  if (live_edit)
    if (ArtboardItem* ab = find_current_artboard(step.job->store))
      if (const std::size_t i = ab->shapes.find_index([&](const ShapeItem& s) { return s.id == live_edit->shape_id; });
          i < ab->shapes.size())
        ab->shapes[i].fill_rgba = live_edit->saved_fill;  // copies only that block of the shared shapes
  return step;
}

// The number is compared after the lock is taken, so a job that waited behind another write sees
// the newest count. If job 6 is made while job 5 waits, 5 returns without writing; if 5 is already
// writing, 6 waits and then replaces its file.
store::SaveResult run_debounced_save(const DesignSaveJob& job, const std::optional<std::filesystem::path>& path) {
  std::lock_guard lock(g_save_mutex);
  if (g_save_generation.load() != job.generation) return {};
  auto target = path ? path : design_path();
  if (!target) return {};
  return save_design_file(*target, job.store);
}

jobs::Job<void> start_design_save_job(jobs::JobRunner& runner, DesignSaveJob job,
                                      std::optional<std::filesystem::path> path) {
  // Job and path are moved into the closure, so the save does not depend on the caller's objects
  // staying alive.
  return runner.start("InkSlate design save", [job = std::move(job), path = std::move(path)](jobs::JobContext&) {
    return run_debounced_save(job, path);
  });
}

// ---- trace presets ----

namespace {

TraceSettings settings_of(bool colour, std::uint32_t speckle, std::int32_t precision, std::int32_t layer_diff,
                          std::int32_t corner) {
  // Settings not passed in keep the defaults of TraceSettings.
  TraceSettings s;
  s.color_mode_color = colour;
  s.filter_speckle = speckle;
  s.color_precision = precision;
  s.layer_difference = layer_diff;
  s.corner_threshold = corner;
  return s;
}

}  // namespace

// Every setting is required; the length threshold is written as its shortest decimal (0.1, not
// 0.10000000149011612) and never as a value that is not finite.
const auto kTraceSettingsFields = json::record<TraceSettings>(
    "TraceSettings", json::required("color_mode_color", &TraceSettings::color_mode_color),
    json::required("hierarchical_stacked", &TraceSettings::hierarchical_stacked),
    json::required("filter_speckle", &TraceSettings::filter_speckle),
    json::required("color_precision", &TraceSettings::color_precision),
    json::required("layer_difference", &TraceSettings::layer_difference),
    json::required("path_mode", &TraceSettings::path_mode),
    json::required("corner_threshold", &TraceSettings::corner_threshold),
    json::required("length_threshold", &TraceSettings::length_threshold, json::shortest_float_or(4.0f)),
    json::required("max_iterations", &TraceSettings::max_iterations),
    json::required("splice_threshold", &TraceSettings::splice_threshold),
    json::required("path_precision", &TraceSettings::path_precision));
// The overload is picked by the pointer's type alone; the argument is not read.
const auto& stored_record(const TraceSettings*) { return kTraceSettingsFields; }

const auto kTracePresetFields = json::record<TracePreset>("TracePreset", json::required("name", &TracePreset::name),
                                                          json::required("settings", &TracePreset::settings));
const auto& stored_record(const TracePreset*) { return kTracePresetFields; }

const auto kTracePresetStoreFields =
    json::record<TracePresetStore>("TracePresetStore", json::required("presets", &TracePresetStore::presets),
                                   json::field("last_used", &TracePresetStore::last_used));

// The order matters: begin_trace_preset falls back to the first entry. save_user_preset refuses
// these names.
std::vector<TracePreset> make_builtin_trace_presets() {
  return {
      {"Default", settings_of(true, 8, 5, 16, 60)},
      {"Poster", settings_of(true, 4, 8, 16, 60)},
      {"Photo", settings_of(true, 10, 8, 48, 180)},
      {"B&W", settings_of(false, 8, 5, 16, 60)},
  };
}

std::string trace_presets_to_json_text(const TracePresetStore& store) {
  return json::to_pretty(json::write_record(kTracePresetStoreFields, store));
}

// Text that does not parse and a document that does not fit the record both give an empty store,
// with no error passed on.
TracePresetStore parse_trace_presets_text(std::string_view text) {
  auto doc = json::parse_strict(text, json::kStoreDepth);
  if (!doc) return {};
  auto st = json::read_new_record(kTracePresetStoreFields, *doc);
  return st ? std::move(*st) : TracePresetStore{};
}

// A missing path, an unreadable file and bad text look the same to the caller: an empty store. The
// built-in presets can still be found, as they are not read from the file.
TracePresetStore load_trace_presets(const std::optional<std::filesystem::path>& path) {
  if (!path) return {};
  auto text = store::read_file(*path);
  if (!text) return {};
  return parse_trace_presets_text(*text);
}

TracePresetStore load_trace_presets() { return load_trace_presets(store::store_path(kTracePresetsFileName)); }

store::SaveResult save_trace_presets(const TracePresetStore& store, const std::optional<std::filesystem::path>& path) {
  if (!path) return {};
  return store::write_atomic(*path, trace_presets_to_json_text(store));
}

store::SaveResult save_trace_presets(const TracePresetStore& store) {
  return save_trace_presets(store, store::store_path(kTracePresetsFileName));
}

// Built-in presets are searched first, so a stored preset named "Photo" would be hidden by the
// built-in one. The result is a copy, because the built-in list exists only for the length of its
// loop.
std::optional<TracePreset> find_trace_preset(const TracePresetStore& store, std::string_view name) {
  for (auto& p : make_builtin_trace_presets())
    if (p.name == name) return p;
  for (const auto& p : store.presets)
    if (p.name == name) return p;
  return std::nullopt;
}

// A last_used name that no longer matches a preset is passed over, and "Default" is used.
TracePreset begin_trace_preset(const TracePresetStore& store) {
  if (store.last_used)
    if (auto p = find_trace_preset(store, *store.last_used)) return *p;
  return make_builtin_trace_presets().front();
}

// Changes the store in memory only; save_trace_presets writes it. The name is trimmed before the
// checks, so " Ink " is kept as "Ink" and spaces alone count as empty. Comparison is by exact
// case: "photo" is accepted beside the built-in "Photo".
tl::expected<std::string, SavePresetError> save_user_preset(TracePresetStore& store, std::string_view name,
                                                           const TraceSettings& settings) {
  std::string trimmed(wd::trim(name));
  if (trimmed.empty()) return tl::unexpected(SavePresetError::EmptyName);
  for (const auto& b : make_builtin_trace_presets())
    if (b.name == trimmed) return tl::unexpected(SavePresetError::BuiltinName);
  auto it = std::find_if(store.presets.begin(), store.presets.end(),
                         [&](const TracePreset& p) { return p.name == trimmed; });
  // An existing preset keeps its place in the list and only its settings change, so names added
  // here stay unique.
  if (it != store.presets.end())
    it->settings = settings;
  else
    store.presets.push_back({trimmed, settings});
  store.last_used = trimmed;
  return trimmed;
}

// The name is matched exactly as given, without trimming, and every stored preset bearing it goes.
// The result comes from the change in length, so it is false for a built-in name that is not
// stored.
bool delete_user_preset(TracePresetStore& store, std::string_view name) {
  auto before = store.presets.size();
  std::erase_if(store.presets, [&](const TracePreset& p) { return p.name == name; });
  if (store.last_used && *store.last_used == name) store.last_used.reset();
  return store.presets.size() != before;
}

}  // namespace wd::ink_slate
