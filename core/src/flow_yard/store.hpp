#pragma once
// FlowYard's store record and its file "flow_yard.json": projects, selection, run log and this
// PC's hub settings, plus the demo content a missing or unreadable store starts from.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "flow_yard/list_items.hpp"
#include "yard_station/worker_os.hpp"

namespace wd::flow_yard {

inline constexpr const char* kYardStoreFile = "flow_yard.json";
inline constexpr const char* kDefaultHubUrl = "http://127.0.0.1:7788";

// One node of a finished run.
struct NodeTiming {
  std::string name;
  std::uint32_t ms = 0;
  bool ok = false;
  bool operator==(const NodeTiming&) const = default;
};

// One finished run.
struct RunSample {
  std::uint64_t at = 0;
  std::string label;
  bool ok = false;
  std::uint32_t ms = 0;
  std::string detail;
  std::vector<NodeTiming> nodes;
  bool operator==(const RunSample&) const = default;
};

// One hub worker as the panel holds it (never stored).
struct WorkerRow {
  std::string id;
  std::string name;
  std::vector<std::string> labels;
  std::uint64_t last_seen = 0;
  bool cpu = true;
  bool gpu = false;
  bool is_this_pc = false;
  yard::WorkerOs os = yard::WorkerOs::Other;
  bool operator==(const WorkerRow&) const = default;
};

struct YardStore {
  std::vector<Project> projects;
  std::optional<std::string> selected_project;
  std::optional<std::string> selected_workflow;
  std::optional<std::string> selected_node;
  std::vector<RunSample> run_log;
  std::string hub_url = kDefaultHubUrl;
  std::string local_register_labels = "local";
  std::string local_register_name;
  bool local_register_cpu = true;
  bool local_register_gpu = false;
  // Not stored: the last hub status poll.
  std::vector<WorkerRow> workers;
  std::optional<std::string> this_worker_id;
};

// What loading the store did.
struct YardStoreLoad {
  YardStore store;
  // The file existed but did not read as a store; it was moved to this path before the demo
  // content took its place (none when nothing was moved).
  std::optional<std::filesystem::path> set_aside;
  // The file could not be read (not missing); saves to it stay refused until a load succeeds.
  bool read_failed = false;
  std::string error;
};

// Loads the store from `folder` (the data folder; none: the demo store, nothing saved).
YardStoreLoad load_yard_store_from(const std::optional<std::filesystem::path>& folder);
// Loads from the program's data folder.
YardStoreLoad load_yard_store();
// Writes the store atomically (temporary file, then rename) into `folder`.
Status save_yard_store_to(const std::filesystem::path& folder, const YardStore& store);
// Into the data folder; an error when there is none.
Status save_yard_store(const YardStore& store);

// Demo content: each call makes fresh ids. Only a new store gets it: a stored one is read as the
// user left it, whatever they deleted or renamed.
YardStore seed_demo_store();
Workflow build_demo_pipeline_workflow();
Workflow build_demo_share_workflow();
// Whether a "Share lab" workflow is the present demo version.
bool demo_share_is_current(const Workflow& w);

}  // namespace wd::flow_yard
