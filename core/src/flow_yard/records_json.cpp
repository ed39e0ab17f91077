#include "flow_yard/records_json.hpp"

#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>

#include "common/json.hpp"

namespace wd::flow_yard {

using json::Json;

namespace {

std::string found_text(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string: return "string \"" + v.get_ref<const std::string&>() + "\"";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return v.type_name();
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + found_text(v) + ", expected " + std::string(expected);
}

using FieldFn = std::function<std::string(const Json&)>;

// Reads one record: the object form by keys, the array form by position. `min_len` is the number
// of leading fields an array must hold (up to the last required one).
class RecordReader {
 public:
  RecordReader(const Json& v, const char* record, std::initializer_list<const char*> names, std::size_t min_len)
      : record_(record), names_(names) {
    if (v.is_object()) {
      object_ = &v;
      return;
    }
    if (v.is_array()) {
      const std::string desc = std::string("struct ") + record + " with " + std::to_string(names_.size()) + " elements";
      if (v.size() < min_len || v.size() > names_.size()) {
        error_ = "invalid length " + std::to_string(v.size()) + ", expected " + desc;
        return;
      }
      converted_ = Json::object();
      for (std::size_t i = 0; i < v.size(); ++i) converted_[names_[i]] = v[i];
      object_ = &converted_;
      return;
    }
    error_ = invalid_type(v, std::string("struct ") + record);
  }

  RecordReader& req(const char* key, const FieldFn& fn) { return read(key, fn, true); }
  RecordReader& opt(const char* key, const FieldFn& fn) { return read(key, fn, false); }
  std::string error() const { return error_; }

 private:
  RecordReader& read(const char* key, const FieldFn& fn, bool required) {
    if (!error_.empty() || !object_) return *this;
    auto it = object_->find(key);
    if (it == object_->end()) {
      if (required) error_ = std::string("missing field `") + key + "`";
      return *this;
    }
    error_ = fn(*it);
    return *this;
  }

  const char* record_;
  std::vector<const char*> names_;
  const Json* object_ = nullptr;
  Json converted_;
  std::string error_;
};

FieldFn str(std::string& out) {
  return [&out](const Json& v) -> std::string {
    if (!v.is_string()) return invalid_type(v, "a string");
    out = v.get<std::string>();
    return {};
  };
}
FieldFn opt_str(std::optional<std::string>& out) {
  return [&out](const Json& v) -> std::string {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    if (!v.is_string()) return invalid_type(v, "a string");
    out = v.get<std::string>();
    return {};
  };
}
FieldFn boolean(bool& out) {
  return [&out](const Json& v) -> std::string {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    out = v.get<bool>();
    return {};
  };
}
template <class U>
FieldFn unsigned_int(U& out, const char* expected) {
  return [&out, expected](const Json& v) -> std::string {
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > std::numeric_limits<U>::max()) return invalid_type(v, expected);
      out = static_cast<U>(u);
      return {};
    }
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
      out = static_cast<U>(v.get<std::int64_t>());
      return {};
    }
    return invalid_type(v, expected);
  };
}
FieldFn pos_pair(std::array<float, 2>& out) {
  return [&out](const Json& v) -> std::string {
    if (!v.is_array()) return invalid_type(v, "a tuple of size 2");
    if (v.size() != 2) return "invalid length " + std::to_string(v.size()) + ", expected a tuple of size 2";
    for (std::size_t i = 0; i < 2; ++i) {
      if (!v[i].is_number()) return invalid_type(v[i], "f32");
      out[i] = v[i].get<float>();
    }
    return {};
  };
}
template <class T>
FieldFn list_of(std::vector<T>& out) {
  return [&out](const Json& v) -> std::string {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    std::vector<T> items(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      std::string err;
      if constexpr (std::is_same_v<T, std::string>) {
        if (!v[i].is_string()) err = invalid_type(v[i], "a string");
        else items[i] = v[i].template get<std::string>();
      } else {
        err = from_json(v[i], items[i]);
      }
      if (!err.empty()) return err;
    }
    out = std::move(items);
    return {};
  };
}

template <class E>
struct Spelling {
  E value;
  const char* name;
};
constexpr Spelling<NodeKind> kNodeKinds[] = {
    {NodeKind::Program, "program"}, {NodeKind::Split, "split"}, {NodeKind::Merge, "merge"}, {NodeKind::Share, "share"}};
constexpr Spelling<NodeExec> kNodeExecs[] = {{NodeExec::Sync, "sync"}, {NodeExec::Async, "async"}};
constexpr Spelling<TriggerKind> kTriggerKinds[] = {{TriggerKind::Cron, "cron"}, {TriggerKind::FileDrop, "file_drop"}};

template <class E, std::size_t N>
const char* spelling(E value, const Spelling<E> (&table)[N]) {
  for (const auto& s : table)
    if (s.value == value) return s.name;
  return table[0].name;
}
template <class E, std::size_t N>
FieldFn variant(E& out, const Spelling<E> (&table)[N]) {
  return [&out, &table](const Json& v) -> std::string {
    if (!v.is_string()) return invalid_type(v, "variant identifier");
    const auto& s = v.get_ref<const std::string&>();
    for (const auto& e : table)
      if (s == e.name) {
        out = e.value;
        return {};
      }
    std::string msg = "unknown variant `" + s + "`, expected ";
    for (std::size_t i = 0; i < N; ++i) {
      if (i) msg += (i + 1 == N) ? " or " : ", ";
      msg += std::string("`") + table[i].name + "`";
    }
    return msg;
  };
}

Json opt_json(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

}  // namespace

Json to_json(const EnvVar& v) {
  Json j = Json::object();
  j["key"] = v.key;
  j["value"] = v.value;
  return j;
}
Json env_to_json(const std::vector<EnvVar>& env) {
  Json a = Json::array();
  for (const auto& v : env) a.push_back(to_json(v));
  return a;
}
Json to_json(const GraphNode& n) {
  Json j = Json::object();
  j["id"] = n.id;
  j["name"] = n.name;
  j["kind"] = spelling(n.kind, kNodeKinds);
  j["exec"] = spelling(n.exec, kNodeExecs);
  j["command"] = n.command;
  j["pos"] = Json::array({n.pos[0], n.pos[1]});
  j["share_vars"] = env_to_json(n.share_vars);
  return j;
}
Json to_json(const GraphEdge& e) {
  Json j = Json::object();
  j["from"] = e.from;
  j["to"] = e.to;
  return j;
}
Json to_json(const TriggerRule& t) {
  Json j = Json::object();
  j["id"] = t.id;
  j["kind"] = spelling(t.kind, kTriggerKinds);
  j["enabled"] = t.enabled;
  j["cron"] = t.cron;
  j["watch_dir"] = t.watch_dir;
  j["name_tag"] = t.name_tag;
  j["suffix"] = t.suffix;
  return j;
}
Json to_json(const Workflow& w) {
  Json j = Json::object();
  j["id"] = w.id;
  j["name"] = w.name;
  Json nodes = Json::array();
  for (const auto& n : w.nodes) nodes.push_back(to_json(n));
  j["nodes"] = std::move(nodes);
  Json edges = Json::array();
  for (const auto& e : w.edges) edges.push_back(to_json(e));
  j["edges"] = std::move(edges);
  Json triggers = Json::array();
  for (const auto& t : w.triggers) triggers.push_back(to_json(t));
  j["triggers"] = std::move(triggers);
  j["env"] = env_to_json(w.env);
  j["worker_labels"] = w.worker_labels;
  j["created"] = w.created;
  return j;
}
Json to_json(const Project& p) {
  Json j = Json::object();
  j["id"] = p.id;
  j["name"] = p.name;
  j["env"] = env_to_json(p.env);
  Json workflows = Json::array();
  for (const auto& w : p.workflows) workflows.push_back(to_json(w));
  j["workflows"] = std::move(workflows);
  j["created"] = p.created;
  return j;
}
Json to_json(const NodeTiming& t) {
  Json j = Json::object();
  j["name"] = t.name;
  j["ms"] = t.ms;
  j["ok"] = t.ok;
  return j;
}
Json to_json(const RunSample& s) {
  Json j = Json::object();
  j["at"] = s.at;
  j["label"] = s.label;
  j["ok"] = s.ok;
  j["ms"] = s.ms;
  j["detail"] = s.detail;
  Json nodes = Json::array();
  for (const auto& n : s.nodes) nodes.push_back(to_json(n));
  j["nodes"] = std::move(nodes);
  return j;
}
Json to_json(const YardStore& s) {
  Json j = Json::object();
  Json projects = Json::array();
  for (const auto& p : s.projects) projects.push_back(to_json(p));
  j["projects"] = std::move(projects);
  j["selected_project"] = opt_json(s.selected_project);
  j["selected_workflow"] = opt_json(s.selected_workflow);
  j["selected_node"] = opt_json(s.selected_node);
  Json log = Json::array();
  for (const auto& r : s.run_log) log.push_back(to_json(r));
  j["run_log"] = std::move(log);
  j["hub_url"] = s.hub_url;
  j["local_register_labels"] = s.local_register_labels;
  j["local_register_name"] = s.local_register_name;
  j["local_register_cpu"] = s.local_register_cpu;
  j["local_register_gpu"] = s.local_register_gpu;
  return j;
}

std::string from_json(const Json& v, EnvVar& out) {
  EnvVar r;
  auto err = RecordReader(v, "EnvVar", {"key", "value"}, 2).req("key", str(r.key)).req("value", str(r.value)).error();
  if (err.empty()) out = std::move(r);
  return err;
}
std::string env_from_json(const Json& v, std::vector<EnvVar>& out) { return list_of(out)(v); }

std::string from_json(const Json& v, GraphNode& out) {
  GraphNode r;
  auto err = RecordReader(v, "GraphNode", {"id", "name", "kind", "exec", "command", "pos", "share_vars"}, 6)
                 .req("id", str(r.id))
                 .req("name", str(r.name))
                 .req("kind", variant(r.kind, kNodeKinds))
                 .req("exec", variant(r.exec, kNodeExecs))
                 .req("command", str(r.command))
                 .req("pos", pos_pair(r.pos))
                 .opt("share_vars", list_of(r.share_vars))
                 .error();
  if (err.empty()) out = std::move(r);
  return err;
}
std::string from_json(const Json& v, GraphEdge& out) {
  GraphEdge r;
  auto err = RecordReader(v, "GraphEdge", {"from", "to"}, 2).req("from", str(r.from)).req("to", str(r.to)).error();
  if (err.empty()) out = std::move(r);
  return err;
}
std::string from_json(const Json& v, TriggerRule& out) {
  TriggerRule r;
  auto err = RecordReader(v, "TriggerRule", {"id", "kind", "enabled", "cron", "watch_dir", "name_tag", "suffix"}, 7)
                 .req("id", str(r.id))
                 .req("kind", variant(r.kind, kTriggerKinds))
                 .req("enabled", boolean(r.enabled))
                 .req("cron", str(r.cron))
                 .req("watch_dir", str(r.watch_dir))
                 .req("name_tag", str(r.name_tag))
                 .req("suffix", str(r.suffix))
                 .error();
  if (err.empty()) out = std::move(r);
  return err;
}
std::string from_json(const Json& v, Workflow& out) {
  Workflow r;
  auto err = RecordReader(v, "Workflow",
                          {"id", "name", "nodes", "edges", "triggers", "env", "worker_labels", "created"}, 6)
                 .req("id", str(r.id))
                 .req("name", str(r.name))
                 .req("nodes", list_of(r.nodes))
                 .req("edges", list_of(r.edges))
                 .req("triggers", list_of(r.triggers))
                 .req("env", list_of(r.env))
                 .opt("worker_labels", list_of(r.worker_labels))
                 .opt("created", unsigned_int(r.created, "u64"))
                 .error();
  if (err.empty()) out = std::move(r);
  return err;
}
std::string from_json(const Json& v, Project& out) {
  Project r;
  auto err = RecordReader(v, "Project", {"id", "name", "env", "workflows", "created"}, 4)
                 .req("id", str(r.id))
                 .req("name", str(r.name))
                 .req("env", list_of(r.env))
                 .req("workflows", list_of(r.workflows))
                 .opt("created", unsigned_int(r.created, "u64"))
                 .error();
  if (err.empty()) out = std::move(r);
  return err;
}
std::string from_json(const Json& v, NodeTiming& out) {
  NodeTiming r;
  auto err = RecordReader(v, "NodeTiming", {"name", "ms", "ok"}, 3)
                 .req("name", str(r.name))
                 .req("ms", unsigned_int(r.ms, "u32"))
                 .req("ok", boolean(r.ok))
                 .error();
  if (err.empty()) out = std::move(r);
  return err;
}
std::string from_json(const Json& v, RunSample& out) {
  RunSample r;
  auto err = RecordReader(v, "RunSample", {"at", "label", "ok", "ms", "detail", "nodes"}, 4)
                 .req("at", unsigned_int(r.at, "u64"))
                 .req("label", str(r.label))
                 .req("ok", boolean(r.ok))
                 .req("ms", unsigned_int(r.ms, "u32"))
                 .opt("detail", str(r.detail))
                 .opt("nodes", list_of(r.nodes))
                 .error();
  if (err.empty()) out = std::move(r);
  return err;
}
std::string from_json(const Json& v, YardStore& out) {
  YardStore r;
  auto err = RecordReader(v, "YardStore",
                          {"projects", "selected_project", "selected_workflow", "selected_node", "run_log", "hub_url",
                           "local_register_labels", "local_register_name", "local_register_cpu",
                           "local_register_gpu"},
                          1)
                 .req("projects", list_of(r.projects))
                 .opt("selected_project", opt_str(r.selected_project))
                 .opt("selected_workflow", opt_str(r.selected_workflow))
                 .opt("selected_node", opt_str(r.selected_node))
                 .opt("run_log", list_of(r.run_log))
                 .opt("hub_url", str(r.hub_url))
                 .opt("local_register_labels", str(r.local_register_labels))
                 .opt("local_register_name", str(r.local_register_name))
                 .opt("local_register_cpu", boolean(r.local_register_cpu))
                 .opt("local_register_gpu", boolean(r.local_register_gpu))
                 .error();
  if (err.empty()) out = std::move(r);
  return err;
}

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
