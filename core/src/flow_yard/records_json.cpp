#include "flow_yard/records_json.hpp"

#include "common/json_record.hpp"

namespace wd::flow_yard {

using json::Json;

namespace {

constexpr json::EnumName<NodeKind> kNodeKinds[] = {
    {NodeKind::Program, "program"}, {NodeKind::Split, "split"}, {NodeKind::Merge, "merge"}, {NodeKind::Share, "share"}};
constexpr json::EnumName<NodeExec> kNodeExecs[] = {{NodeExec::Sync, "sync"}, {NodeExec::Async, "async"}};
constexpr json::EnumName<TriggerKind> kTriggerKinds[] = {{TriggerKind::Cron, "cron"},
                                                         {TriggerKind::FileDrop, "file_drop"}};

// A whole record read into `out`, or nothing of it: the error text (empty on success).
template <class Desc, class R>
std::string read_whole(const Desc& desc, const Json& v, R& out) {
  auto rec = json::read_new_record(desc, v);
  if (!rec) return rec.error();
  out = std::move(*rec);
  return {};
}

}  // namespace

// The records in the typed words the hub's peers read, each also accepted as a list of its
// values in field order.
const auto kEnvVarFields = json::record<EnvVar, json::TypedWords>("EnvVar", json::required("key", &EnvVar::key),
                                                                  json::required("value", &EnvVar::value))
                               .also_as_list();
const auto& stored_record(const EnvVar*) { return kEnvVarFields; }

const auto kGraphNodeFields =
    json::record<GraphNode, json::TypedWords>(
        "GraphNode", json::required("id", &GraphNode::id), json::required("name", &GraphNode::name),
        json::required("kind", &GraphNode::kind, json::spelt_by(kNodeKinds)),
        json::required("exec", &GraphNode::exec, json::spelt_by(kNodeExecs)),
        json::required("command", &GraphNode::command), json::required("pos", &GraphNode::pos),
        json::field("share_vars", &GraphNode::share_vars))
        .also_as_list();
const auto& stored_record(const GraphNode*) { return kGraphNodeFields; }

const auto kGraphEdgeFields = json::record<GraphEdge, json::TypedWords>("GraphEdge",
                                                                        json::required("from", &GraphEdge::from),
                                                                        json::required("to", &GraphEdge::to))
                                  .also_as_list();
const auto& stored_record(const GraphEdge*) { return kGraphEdgeFields; }

const auto kTriggerRuleFields =
    json::record<TriggerRule, json::TypedWords>(
        "TriggerRule", json::required("id", &TriggerRule::id),
        json::required("kind", &TriggerRule::kind, json::spelt_by(kTriggerKinds)),
        json::required("enabled", &TriggerRule::enabled), json::required("cron", &TriggerRule::cron),
        json::required("watch_dir", &TriggerRule::watch_dir), json::required("name_tag", &TriggerRule::name_tag),
        json::required("suffix", &TriggerRule::suffix))
        .also_as_list();
const auto& stored_record(const TriggerRule*) { return kTriggerRuleFields; }

const auto kWorkflowFields =
    json::record<Workflow, json::TypedWords>(
        "Workflow", json::required("id", &Workflow::id), json::required("name", &Workflow::name),
        json::required("nodes", &Workflow::nodes), json::required("edges", &Workflow::edges),
        json::required("triggers", &Workflow::triggers), json::required("env", &Workflow::env),
        json::field("worker_labels", &Workflow::worker_labels), json::field("created", &Workflow::created))
        .also_as_list();
const auto& stored_record(const Workflow*) { return kWorkflowFields; }

const auto kProjectFields =
    json::record<Project, json::TypedWords>("Project", json::required("id", &Project::id),
                                            json::required("name", &Project::name),
                                            json::required("env", &Project::env),
                                            json::required("workflows", &Project::workflows),
                                            json::field("created", &Project::created))
        .also_as_list();
const auto& stored_record(const Project*) { return kProjectFields; }

const auto kNodeTimingFields =
    json::record<NodeTiming, json::TypedWords>("NodeTiming", json::required("name", &NodeTiming::name),
                                               json::required("ms", &NodeTiming::ms),
                                               json::required("ok", &NodeTiming::ok))
        .also_as_list();
const auto& stored_record(const NodeTiming*) { return kNodeTimingFields; }

const auto kRunSampleFields =
    json::record<RunSample, json::TypedWords>(
        "RunSample", json::required("at", &RunSample::at), json::required("label", &RunSample::label),
        json::required("ok", &RunSample::ok), json::required("ms", &RunSample::ms),
        json::field("detail", &RunSample::detail), json::field("nodes", &RunSample::nodes))
        .also_as_list();
const auto& stored_record(const RunSample*) { return kRunSampleFields; }

// `workers` and `this_worker_id` belong to the running panel and are not stored.
const auto kYardStoreFields =
    json::record<YardStore, json::TypedWords>(
        "YardStore", json::required("projects", &YardStore::projects),
        json::field("selected_project", &YardStore::selected_project),
        json::field("selected_workflow", &YardStore::selected_workflow),
        json::field("selected_node", &YardStore::selected_node), json::field("run_log", &YardStore::run_log),
        json::field("hub_url", &YardStore::hub_url),
        json::field("local_register_labels", &YardStore::local_register_labels),
        json::field("local_register_name", &YardStore::local_register_name),
        json::field("local_register_cpu", &YardStore::local_register_cpu),
        json::field("local_register_gpu", &YardStore::local_register_gpu))
        .also_as_list();

Json to_json(const EnvVar& v) { return json::write_record(kEnvVarFields, v); }
Json env_to_json(const std::vector<EnvVar>& env) { return json::write_plain(env); }
Json to_json(const GraphNode& n) { return json::write_record(kGraphNodeFields, n); }
Json to_json(const GraphEdge& e) { return json::write_record(kGraphEdgeFields, e); }
Json to_json(const TriggerRule& t) { return json::write_record(kTriggerRuleFields, t); }
Json to_json(const Workflow& w) { return json::write_record(kWorkflowFields, w); }
Json to_json(const Project& p) { return json::write_record(kProjectFields, p); }
Json to_json(const NodeTiming& t) { return json::write_record(kNodeTimingFields, t); }
Json to_json(const RunSample& s) { return json::write_record(kRunSampleFields, s); }
Json to_json(const YardStore& s) { return json::write_record(kYardStoreFields, s); }

std::string from_json(const Json& v, EnvVar& out) { return read_whole(kEnvVarFields, v, out); }
std::string env_from_json(const Json& v, std::vector<EnvVar>& out) {
  std::vector<EnvVar> env;
  auto err = json::read_plain<json::TypedWords>(v, env);
  if (err.empty()) out = std::move(env);
  return err;
}
std::string from_json(const Json& v, GraphNode& out) { return read_whole(kGraphNodeFields, v, out); }
std::string from_json(const Json& v, GraphEdge& out) { return read_whole(kGraphEdgeFields, v, out); }
std::string from_json(const Json& v, TriggerRule& out) { return read_whole(kTriggerRuleFields, v, out); }
std::string from_json(const Json& v, Workflow& out) { return read_whole(kWorkflowFields, v, out); }
std::string from_json(const Json& v, Project& out) { return read_whole(kProjectFields, v, out); }
std::string from_json(const Json& v, NodeTiming& out) { return read_whole(kNodeTimingFields, v, out); }
std::string from_json(const Json& v, RunSample& out) { return read_whole(kRunSampleFields, v, out); }
std::string from_json(const Json& v, YardStore& out) { return read_whole(kYardStoreFields, v, out); }

std::string store_to_text(const YardStore& store) { return json::to_pretty(to_json(store)); }

Result<YardStore> store_from_text(std::string_view text) {
  auto doc = json::parse_strict(text, json::kStoreDepth);
  if (!doc) return fail(doc.error());
  YardStore store;
  auto err = from_json(*doc, store);
  if (!err.empty()) return fail(err);
  return store;
}

}  // namespace wd::flow_yard
