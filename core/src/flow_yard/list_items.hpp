#pragma once
// FlowYard's projects and workflows as far as their lists need them, the module's id counter and
// the item constructors of the two lists. The workflow editor's issue fills the node, edge and
// trigger records in.
#include <cstdint>
#include <string>
#include <vector>

namespace wd::flow_yard {

struct WorkflowNode {
  std::string id;
  bool operator==(const WorkflowNode&) const = default;
};
struct WorkflowEdge {
  std::string from;
  std::string to;
  bool operator==(const WorkflowEdge&) const = default;
};
struct WorkflowTrigger {
  std::string id;
  bool operator==(const WorkflowTrigger&) const = default;
};
struct EnvVar {
  std::string name;
  std::string value;
  bool operator==(const EnvVar&) const = default;
};

struct Workflow {
  std::string id;  // "yd-<seconds>-<counter>"
  std::string name;
  std::uint64_t created = 0;
  std::vector<WorkflowNode> nodes;
  std::vector<WorkflowEdge> edges;
  std::vector<WorkflowTrigger> triggers;
  std::vector<EnvVar> env;
  std::vector<std::string> worker_labels;
  bool operator==(const Workflow&) const = default;
};

struct Project {
  std::string id;
  std::string name;
  std::uint64_t created = 0;
  std::vector<Workflow> workflows;
  bool operator==(const Project&) const = default;
};

// The next value of the process-wide counter behind every FlowYard id (1 first), taken and
// incremented in one atomic step.
std::uint64_t next_yard_counter();
// A fresh id: "yd-", the Unix seconds, "-" and the next counter value.
std::string new_yard_id();

Project new_yard_project(std::string name);
Workflow new_yard_workflow(std::string name);
Project duplicate_yard_project(const Project& source, std::string name);
Workflow duplicate_yard_workflow(const Workflow& source, std::string name);

}  // namespace wd::flow_yard
