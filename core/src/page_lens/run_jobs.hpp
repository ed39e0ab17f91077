#pragma once
// Run files written and read on jobs of the shared runner, from snapshots, so that no frame waits
// on the disk: opening a saved run, and the periodic save while a capture runs.
#include <string>
#include <string_view>
#include <vector>

#include "common/jobs.hpp"
#include "page_lens/run_files.hpp"

namespace wd::page_lens {

// Reads the run's HAR and side files (cookie rows rebuilt from the HAR when the storage side file
// gives none).
jobs::Job<LoadedRun> start_load_run(jobs::JobRunner& runner, std::string session_id, std::string run_id);

// What one save of the current run needs, copied out of the panel's state.
struct RunSnapshot {
  ProxySession session;  // a copy: its id and its runs (for the start time of a run saved before)
  std::string run_id;
  std::vector<TrafficRow> rows;
  std::vector<StorageItem> storage;
  DomSnap snap;
  std::vector<DynamicNode> dynamic;
};
// Writes the run's files; the result is the run's record, or "empty", or the error to show.
jobs::Job<HarRun> start_save_run(jobs::JobRunner& runner, RunSnapshot snapshot);
// Puts a saved run's record into its session: the first run with its id takes its count, else it
// is appended. False when the session is gone.
bool merge_saved_run(Catalog& catalog, std::string_view session_id, const HarRun& run);

}  // namespace wd::page_lens
