#include "flow_yard/store.hpp"

#include <fmt/format.h>

#include <map>

#include "common/clock.hpp"
#include "common/store.hpp"
#include "flow_yard/records_json.hpp"
#include "platform/platform.hpp"

namespace wd::flow_yard {

namespace fs = std::filesystem;

namespace {

struct NodeSpec {
  const char* name;
  NodeKind kind;
  NodeExec exec;
  std::string command;
  float x, y;
};

Workflow build_workflow(const char* name, const std::vector<NodeSpec>& nodes,
                        const std::vector<std::pair<std::string, std::string>>& edges) {
  Workflow w;
  w.id = make_yard_id();
  w.name = name;
  w.created = unix_now_secs();
  std::map<std::string, std::string> ids;
  for (const auto& spec : nodes) {
    GraphNode n;
    n.id = make_yard_id();
    n.name = spec.name;
    n.kind = spec.kind;
    n.exec = spec.exec;
    n.command = spec.command;
    n.pos = {spec.x, spec.y};
    ids[n.name] = n.id;
    w.nodes.push_back(std::move(n));
  }
  for (const auto& [from, to] : edges) w.edges.push_back({ids.at(from), ids.at(to)});
  return w;
}

TriggerRule trigger(TriggerKind kind, bool enabled, std::string cron, std::string name_tag, std::string suffix) {
  TriggerRule t;
  t.id = make_yard_id();
  t.kind = kind;
  t.enabled = enabled;
  t.cron = std::move(cron);
  t.name_tag = std::move(name_tag);
  t.suffix = std::move(suffix);
  return t;
}

// A command that takes about `count - 1` seconds and then prints `text` (the demo's pacing).
std::string paced(int count, const std::string& text) { return fmt::format("sleep {} && echo {}", count - 1, text); }

Workflow build_nightly_ingest() {
  constexpr auto P = NodeKind::Program;
  constexpr auto S = NodeExec::Sync;
  constexpr auto A = NodeExec::Async;
  Workflow w = build_workflow("Nightly ingest",
                              {{"ingest", P, S, "echo ingest:$INBOX", 40, 120},
                               {"split", NodeKind::Split, S, "", 220, 120},
                               {"worker-a", P, A, "echo worker-a", 400, 40},
                               {"worker-b", P, A, "echo worker-b", 400, 200},
                               {"share-meta", NodeKind::Share, S, "", 400, 320},
                               {"merge", NodeKind::Merge, S, "", 580, 120}},
                              {{"ingest", "split"},
                               {"split", "worker-a"},
                               {"split", "worker-b"},
                               {"worker-a", "merge"},
                               {"worker-b", "merge"},
                               {"ingest", "share-meta"}});
  w.triggers.push_back(trigger(TriggerKind::Cron, false, "0 2 * * *", "", ""));
  w.triggers.push_back(trigger(TriggerKind::FileDrop, true, "", "BATCH", ".ready"));
  w.env = {{"WORKER_THREADS", "4"}};
  return w;
}

}  // namespace

Workflow build_demo_pipeline_workflow() {
  constexpr auto P = NodeKind::Program;
  constexpr auto S = NodeExec::Sync;
  std::vector<NodeSpec> nodes = {{"fetch", P, S, "echo fetch:$REGION", 40, 256},
                                 {"validate", P, S, "echo validate", 220, 256},
                                 {"share-cfg", NodeKind::Share, S, "", 220, 400},
                                 {"split-shards", NodeKind::Split, S, "", 400, 256}};
  std::vector<std::string> shards;
  for (int i = 0; i < 8; ++i) {
    std::string name = std::string("shard-") + static_cast<char>('a' + i);
    shards.push_back(name);
    nodes.push_back({nullptr, P, NodeExec::Async, "echo " + name, i < 4 ? 580.0f : 760.0f,
                     112.0f + 72.0f * static_cast<float>(i % 4)});
  }
  nodes.push_back({"merge-shards", NodeKind::Merge, S, "", 940, 256});
  nodes.push_back({"enrich", P, S, "echo enrich", 1120, 256});
  nodes.push_back({"split-export", NodeKind::Split, S, "", 1300, 256});
  const std::vector<std::string> exports = {"export-csv", "export-json", "export-parquet", "export-notify"};
  for (int k = 0; k < 4; ++k)
    nodes.push_back({nullptr, P, NodeExec::Async, "echo " + exports[k] + ":$OUTBOX", 1480,
                     (static_cast<float>(k) + 1.5f) * 72.0f + 40.0f});
  nodes.push_back({"merge-export", NodeKind::Merge, S, "", 1660, 256});
  nodes.push_back({"finalize", P, S, "echo done:$OUTBOX", 1840, 256});
  // Names of the generated nodes (NodeSpec holds a C string; these live until the build ends).
  std::vector<std::string> names;
  for (const auto& s : shards) names.push_back(s);
  for (const auto& e : exports) names.push_back(e);
  std::size_t next = 0;
  for (auto& spec : nodes)
    if (!spec.name) spec.name = names[next++].c_str();

  std::vector<std::pair<std::string, std::string>> edges = {
      {"fetch", "validate"}, {"fetch", "share-cfg"}, {"validate", "split-shards"}};
  for (const auto& s : shards) edges.push_back({"split-shards", s});
  for (const auto& s : shards) edges.push_back({s, "merge-shards"});
  edges.push_back({"merge-shards", "enrich"});
  edges.push_back({"enrich", "split-export"});
  for (const auto& e : exports) edges.push_back({"split-export", e});
  for (const auto& e : exports) edges.push_back({e, "merge-export"});
  edges.push_back({"merge-export", "finalize"});

  Workflow w = build_workflow("Wide pipeline", nodes, edges);
  w.triggers.push_back(trigger(TriggerKind::Cron, false, "30 1 * * *", "", ""));
  w.env = {{"SHARD_COUNT", "8"}};
  return w;
}

Workflow build_demo_share_workflow() {
  constexpr auto P = NodeKind::Program;
  constexpr auto S = NodeExec::Sync;
  constexpr auto A = NodeExec::Async;
  constexpr auto SH = NodeKind::Share;
  Workflow w = build_workflow(
      "Share lab",
      {{"boot", P, S, paced(2, "boot region=$REGION plant=demo"), 40, 192},
       {"share-region", SH, S, "", 210, 75},
       {"mint-token", P, S, paced(2, "key-fake-97"), 210, 192},
       {"share-token", SH, S, "", 380, 192},
       {"share-job-cfg", SH, S, "", 380, 309},
       {"split-jobs", NodeKind::Split, S, "", 550, 192},
       {"job-a", P, A,
        paced(3, "job-a batch=$SHARE_SHARE_JOB_CFG_BATCH_SIZE retry=$SHARE_SHARE_JOB_CFG_RETRY R=$SHARE_SHARE_REGION T=$SHARE_SHARE_TOKEN"),
        720, 75},
       {"job-b", P, A,
        paced(4, "job-b batch=$SHARE_SHARE_JOB_CFG_BATCH_SIZE dry=$SHARE_SHARE_JOB_CFG_DRY_RUN R=$SHARE_SHARE_REGION T=$SHARE_SHARE_TOKEN"),
        720, 192},
       {"job-c", P, A, paced(3, "job-c dsn=$SHARE_SHARE_JOB_CFG_DB_DSN R=$SHARE_SHARE_REGION T=$SHARE_SHARE_TOKEN"), 720, 309},
       {"merge-jobs", NodeKind::Merge, S, "", 890, 192},
       {"share-result", SH, S, "", 1060, 192},
       {"report", P, S, paced(2, "report hook=$SHARE_SHARE_JOB_CFG_NOTIFY_HOOK out=$OUTBOX result=$SHARE_SHARE_RESULT"), 1230,
        192}},
      {{"boot", "share-region"},
       {"boot", "mint-token"},
       {"boot", "share-job-cfg"},
       {"mint-token", "share-token"},
       {"share-region", "split-jobs"},
       {"share-token", "split-jobs"},
       {"share-job-cfg", "split-jobs"},
       {"split-jobs", "job-a"},
       {"split-jobs", "job-b"},
       {"split-jobs", "job-c"},
       {"job-a", "merge-jobs"},
       {"job-b", "merge-jobs"},
       {"job-c", "merge-jobs"},
       {"merge-jobs", "share-result"},
       {"share-result", "report"},
       {"share-job-cfg", "report"}});
  for (auto& n : w.nodes)
    if (n.name == "share-job-cfg")
      n.share_vars = {{"DB_DSN", "mysql://root@127.0.0.1:3306/core_en20260827"},
                      {"BATCH_SIZE", "50"},
                      {"RETRY", "3"},
                      {"DRY_RUN", "0"},
                      {"NOTIFY_HOOK", "https://hooks.example.com/yard"}};
  w.env = {{"YARD_DEMO_DELAY_MS", "700"}, {"LAB_TAG", "share-demo"}, {"LAB_VER", "3"}};
  w.worker_labels = {"local"};
  return w;
}

YardStore seed_demo_store() {
  Workflow nightly = build_nightly_ingest();
  Workflow wide = build_demo_pipeline_workflow();
  Workflow lab = build_demo_share_workflow();
  Project p;
  p.id = make_yard_id();
  p.name = "Demo plant";
  p.env = {{"INBOX", "~/yard/inbox"}, {"OUTBOX", "~/yard/out"}, {"REGION", "ap-southeast-1"}};
  p.created = unix_now_secs();
  const std::string lab_id = lab.id;
  p.workflows = {std::move(nightly), std::move(wide), std::move(lab)};
  YardStore s;
  s.selected_project = p.id;
  s.selected_workflow = lab_id;
  s.projects.push_back(std::move(p));
  return s;
}

bool demo_share_is_current(const Workflow& w) {
  const EnvVar* ver = nullptr;
  for (const auto& v : w.env)
    if (v.key == "LAB_VER") {
      ver = &v;
      break;
    }
  if (!ver || ver->value != "3") return false;
  bool has_shared = false;
  for (const auto& n : w.nodes) {
    // Older demo versions paced their commands with Windows programs.
    if (n.command.find("timeout /t") != std::string::npos || n.command.find("ping -n") != std::string::npos)
      return false;
    if (n.kind == NodeKind::Share && !n.share_vars.empty()) has_shared = true;
  }
  return has_shared;
}

YardStoreLoad load_yard_store_from(const std::optional<fs::path>& folder) {
  YardStoreLoad out;
  if (!folder) {
    out.store = seed_demo_store();
    return out;
  }
  const fs::path path = *folder / kYardStoreFile;
  store::LoadReport report;
  auto bytes = store::load_text(path, report);
  std::optional<YardStore> loaded;
  if (bytes) {
    auto parsed = store_from_text(*bytes);
    if (parsed) {
      loaded = std::move(*parsed);
    } else {
      out.error = parsed.error();
      // Kept aside so that the demo content saved later cannot destroy what the user had.
      store::set_aside_damaged(report, parsed.error());
      out.set_aside = report.set_aside;
    }
  } else if (report.read_failed) {
    out.read_failed = true;
    out.error = report.error;
  }
  // A store file the user emptied (every project deleted) is theirs as it is: the demo comes
  // only with no usable file, and is never saved over one.
  if (loaded) {
    out.store = std::move(*loaded);
  } else {
    out.store = seed_demo_store();
  }
  out.store.workers.clear();
  out.store.this_worker_id.reset();
  return out;
}

YardStoreLoad load_yard_store() { return load_yard_store_from(platform::data_dir()); }

Status save_yard_store_to(const fs::path& folder, const YardStore& store) {
  return store::write_atomic(folder / kYardStoreFile, store_to_text(store));
}

Status save_yard_store(const YardStore& store) {
  auto dir = platform::data_dir();
  if (!dir) return fail("no data folder");
  return save_yard_store_to(*dir, store);
}

}  // namespace wd::flow_yard
