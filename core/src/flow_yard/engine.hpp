#pragma once
// The run engine: orders a workflow's graph and runs its nodes. Program nodes run their command
// with `/bin/sh -c` in the run's own temporary folder; every value (project and workflow
// variables, the dropped file, published share values) reaches a command only through its
// environment, never through the command text. Each program leads its own process group, which a
// time-out, Stop or the node's end kills.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "flow_yard/store.hpp"

namespace wd::flow_yard {

// Why a run starts and with what.
struct RunRequest {
  std::string label;
  std::string input;
  std::optional<std::filesystem::path> file;
};

// A node's state while a run goes: 0 pending, 1 running, 2 ok, 3 failed.
struct NodeRunState {
  std::uint8_t state = 0;
  std::uint32_t ms = 0;
  bool operator==(const NodeRunState&) const = default;
};

// What a run hands back when it ends.
struct RunOutcome {
  RunSample sample;
  std::vector<std::string> log;
  std::optional<std::string> error;
  bool ok = false;
};

// Shared by the panel and the run's job; every access takes `mu`.
struct RunSlot {
  std::mutex mu;
  std::optional<RunOutcome> outcome;
  std::map<std::string, NodeRunState> nodes;
  bool consumed = false;
  // Counts the node changes (a node started or ended), so a reader tells that something changed.
  std::uint64_t changes = 0;

  void mark_nodes_running(const std::vector<std::string>& ids);
  void mark_node_finished(const std::string& id, bool ok, std::uint32_t ms);
  void put_outcome(RunOutcome outcome);
};

struct EngineOptions {
  std::chrono::milliseconds node_timeout = std::chrono::minutes(10);
  // Async nodes running side by side at most; 0: the number of cores.
  unsigned max_parallel = 0;
  // Output kept per node and stream; the rest is counted.
  std::size_t keep_output = 1 << 20;
};

// Node ids in run order (ready nodes in list order), or "two nodes have the id {}" / "edge
// references missing node {} → {}" / "workflow graph has a cycle".
Result<std::vector<std::string>> topo_order(const std::vector<GraphNode>& nodes, const std::vector<GraphEdge>& edges);

// Why the workflow's graph cannot run: "workflow has no nodes", "two nodes have the id {}", or
// topo_order's reason; empty when it can. The hub refuses such a job with this reason.
std::string graph_problem(const Workflow& workflow);

// The detail a run whose nodes all succeeded keeps (stored and sent to the hub as it is), and
// the count of nodes read back from it (none: another detail).
std::string nodes_ok_detail(std::size_t ran);
std::optional<std::size_t> nodes_ok_count(std::string_view detail);
// Whether a shell can read a variable of this name (ASCII letters, digits and "_", not led by a
// digit).
bool shell_can_read(std::string_view name);
// "SHARE_" and the whole name upper-cased (full Unicode mapping) with "-" made "_".
std::string share_env_name(std::string_view node_name);
// The published name of one share variable of a share node.
std::string share_var_env_name(std::string_view node_name, std::string_view key);
// The ids from which `node_id` can be reached along the edges.
std::set<std::string> upstream_nodes(const std::vector<GraphEdge>& edges, const std::string& node_id);
// Sleeps YARD_DEMO_DELAY_MS of the run's environment, ending early when `cancel` is raised.
void apply_demo_delay(const std::map<std::string, std::string>& env, const std::atomic<bool>* cancel = nullptr);
// How many entries of `env` a run leaves out for want of a name.
std::size_t unnamed_env_entries(const std::vector<EnvVar>& env);
// The run's starting environment: project variables, then the workflow's (a later key replaces
// an earlier one; entries whose name is empty or blank are left out), then DROP_FILE and
// DROP_NAME for a run with a file.
std::map<std::string, std::string> run_environment(const Project& project, const Workflow& workflow,
                                                   const RunRequest& request);

// Runs the workflow to its end (or until `cancel` is raised), marking nodes in `slot`, and gives
// the outcome; it does not put it into the slot.
RunOutcome run_workflow(const Project& project, const Workflow& workflow, const RunRequest& request, RunSlot& slot,
                        const std::atomic<bool>& cancel, const EngineOptions& options = {});

}  // namespace wd::flow_yard
