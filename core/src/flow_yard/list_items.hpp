#pragma once
// FlowYard's stored records: projects of workflows, each a graph of nodes joined by edges, with
// triggers, variables and worker labels; the module's id counter and the constructors behind the
// lists' New and Duplicate actions. Their JSON form lives in flow_yard/records_json.hpp.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace wd::flow_yard {

enum class NodeKind { Program = 0, Split, Merge, Share };
enum class NodeExec { Sync = 0, Async };
enum class TriggerKind { Cron = 0, FileDrop };

struct EnvVar {
  std::string key;
  std::string value;
  bool operator==(const EnvVar&) const = default;
};

struct GraphNode {
  std::string id;
  std::string name;
  NodeKind kind = NodeKind::Program;
  NodeExec exec = NodeExec::Sync;
  std::string command;
  std::array<float, 2> pos{0.0f, 0.0f};
  std::vector<EnvVar> share_vars;
  bool operator==(const GraphNode&) const = default;
};
using WorkflowNode = GraphNode;

struct GraphEdge {
  std::string from;
  std::string to;
  bool operator==(const GraphEdge&) const = default;
};
using WorkflowEdge = GraphEdge;

struct TriggerRule {
  std::string id;
  TriggerKind kind = TriggerKind::Cron;
  bool enabled = false;
  std::string cron;
  std::string watch_dir;
  std::string name_tag;
  std::string suffix;
  bool operator==(const TriggerRule&) const = default;
};
using WorkflowTrigger = TriggerRule;

struct Workflow {
  std::string id;
  std::string name;
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
  std::vector<TriggerRule> triggers;
  std::vector<EnvVar> env;
  std::vector<std::string> worker_labels;
  std::uint64_t created = 0;
  bool operator==(const Workflow&) const = default;
};

struct Project {
  std::string id;
  std::string name;
  std::vector<EnvVar> env;
  std::vector<Workflow> workflows;
  std::uint64_t created = 0;
  bool operator==(const Project&) const = default;
};

// The next value of the process-wide counter behind every FlowYard id (1 first), taken and
// incremented in one atomic step.
std::uint64_t next_yard_counter();
// A fresh id: "yd-", the Unix seconds, "-" and the next counter value. Every FlowYard record id
// (projects, workflows, nodes, triggers) comes from here.
std::string new_yard_id();
inline std::string make_yard_id() { return new_yard_id(); }

Project new_yard_project(std::string name);
Workflow new_yard_workflow(std::string name);
// Copies keep the ids of the workflows, nodes and triggers inside them.
Project duplicate_yard_project(const Project& source, std::string name);
Workflow duplicate_yard_workflow(const Workflow& source, std::string name);

}  // namespace wd::flow_yard
