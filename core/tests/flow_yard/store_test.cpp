/*
 * Checks how the yard's records are read from JSON, what the demo store contains, and how the
 * store file is loaded and saved. Most file tests save or write a store in a temporary folder,
 * load it and compare the result with what went in. Together they fix when the demo appears: with
 * no file or an unreadable one, but not for a readable store whose user removed it. The last test
 * holds the written form to a stored fixture, byte for byte.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "../stored_fixture.hpp"
#include "common/json.hpp"
#include "common/store.hpp"
#include "flow_yard/records_json.hpp"
#include "flow_yard/store.hpp"

namespace wd::flow_yard {
namespace {

namespace fs = std::filesystem;

// A new folder for each instance, so no test finds another's store file. The destructor removes it
// with an error code, since an exception leaving a destructor would end the program.
struct StoreDir {
  fs::path path;
  StoreDir() {
    std::string t = (fs::temp_directory_path() / "yard-store-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~StoreDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Binary mode keeps the bytes as given, and the temporary stream is closed by the end of the
// statement, so a load right after sees the full text.
void write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Returns the parser's error or else the record reader's; an empty string means the text was read.
// A kind not listed here gives "?", so a misspelt kind in the table fails a row that expects
// success.
std::string read_error(const std::string& text, const char* kind) {
  auto doc = json::parse_strict(text, json::kStoreDepth);
  if (!doc) return doc.error();
  std::string k = kind;
  if (k == "workflow") {
    Workflow w;
    return from_json(*doc, w);
  }
  if (k == "project") {
    Project p;
    return from_json(*doc, p);
  }
  if (k == "node") {
    GraphNode n;
    return from_json(*doc, n);
  }
  if (k == "trigger") {
    TriggerRule t;
    return from_json(*doc, t);
  }
  if (k == "sample") {
    RunSample s;
    return from_json(*doc, s);
  }
  return "?";
}

TEST(YardRecords, ReaderRulesOnATable) {
  struct Case {
    const char* kind;
    const char* json;
    const char* error;  // empty: reads
  };
  // Records may be objects or arrays with the fields in order. A trigger needs all 7 elements,
  // while a sample may stop after its first 4. Unknown keys are skipped, repeated ones refused. A
  // node's ms must fit in 32 bits: 4294967295 reads, 4294967296 does not.
  const Case cases[] = {
      {"workflow", R"({"id":"w","name":"W","nodes":[],"edges":[],"triggers":[],"env":[]})", ""},
      {"workflow", R"({"id":"w","name":"W","nodes":[],"edges":[],"env":[]})", "missing field `triggers`"},
      {"workflow", R"({"id":"w","name":"W","nodes":[],"edges":[],"triggers":[]})", "missing field `env`"},
      {"project", R"({"id":"p","name":"P","env":[],"workflows":[]})", ""},
      {"project", R"({"id":"p","name":"P","workflows":[]})", "missing field `env`"},
      {"project", R"({"id":"p","name":"P","env":[],"workflows":[],"created":-1})", "invalid type"},
      {"node", R"({"id":"n","name":"N","kind":"program","exec":"sync","command":"","pos":[1,2]})", ""},
      {"node", R"({"id":"n","name":"N","kind":"program","exec":"sync","command":""})", "missing field `pos`"},
      {"node", R"({"id":"n","name":"N","kind":"program","exec":"sync","command":"","pos":[1,2,3]})", "invalid length 3"},
      {"node", R"({"id":"n","name":"N","kind":"Program","exec":"sync","command":"","pos":[1,2]})", "unknown variant `Program`"},
      {"node", R"({"id":"n","name":"N","kind":"program","exec":"sync","command":"","pos":[1,2],"x":{"y":[]}})", ""},
      {"trigger", R"({"id":"t","kind":"cron","enabled":true,"cron":"","watch_dir":"","name_tag":""})", "missing field `suffix`"},
      {"trigger", R"({"id":"t","kind":"Cron","enabled":true,"cron":"","watch_dir":"","name_tag":"","suffix":""})", "unknown variant"},
      {"trigger", R"(["t","file_drop",true,"","~/in","BATCH",".ready"])", ""},
      {"trigger", R"(["t","file_drop",true])", "invalid length 3, expected struct TriggerRule with 7 elements"},
      {"sample", R"([1700000000,"title",true,12])", ""},
      {"sample", R"({"at":1700000000000,"label":"","ok":false,"ms":0})", ""},
      {"sample", R"({"at":1,"label":"","ok":false,"ms":0,"nodes":[{"name":"a","ms":4294967295,"ok":true}]})", ""},
      {"sample", R"({"at":1,"label":"","ok":false,"ms":0,"nodes":[{"name":"a","ms":4294967296,"ok":true}]})", "invalid type"},
      {"sample", R"({"at":1,"label":"","ok":false,"ok":true,"ms":0})", "duplicate field `ok`"},
      {"sample", R"({"at":1.5,"label":"","ok":false,"ms":0})", "invalid type"},
  };
  for (const auto& c : cases) {
    std::string err = read_error(c.json, c.kind);
    // A row that should read must give no error at all; for the others it is enough that the
    // message contains the expected part.
    if (std::string(c.error).empty()) {
      EXPECT_EQ(err, "") << c.json;
    } else {
      EXPECT_NE(err.find(c.error), std::string::npos) << c.json << " gave: " << err;
    }
  }
}

TEST(YardRecords, DefaultsAndArrayForm) {
  auto doc = json::parse_strict(R"({"id":"w","name":"W","nodes":[],"edges":[],"triggers":[],"env":[]})", json::kStoreDepth);
  Workflow w;
  ASSERT_EQ(from_json(*doc, w), "");
  // Neither worker_labels nor created is in the text above, so these are the defaults for absent
  // fields.
  EXPECT_TRUE(w.worker_labels.empty());
  EXPECT_EQ(w.created, 0u);

  // By position: at, label, ok, ms. The two fields after them, detail and nodes, are left out and
  // stay empty.
  auto sample = json::parse_strict(R"([1700000000,"title",true,12])", json::kStoreDepth);
  RunSample s;
  ASSERT_EQ(from_json(*sample, s), "");
  EXPECT_EQ(s.at, 1700000000u);
  EXPECT_EQ(s.ms, 12u);
  EXPECT_TRUE(s.detail.empty());
  EXPECT_TRUE(s.nodes.empty());
}

TEST(YardRecords, IdsAndDuplicates) {
  std::regex form("yd-([0-9]+)-([0-9]+)");
  std::smatch a, b;
  // The ids need names of their own: the match results point into these strings, and regex_match
  // does not accept a temporary.
  std::string ia = make_yard_id(), ib = make_yard_id();
  ASSERT_TRUE(std::regex_match(ia, a, form));
  ASSERT_TRUE(std::regex_match(ib, b, form));
  // Two ids made in a row must differ in their second number; nothing is asked of the first.
  EXPECT_NE(a[2], b[2]);

  YardStore demo = seed_demo_store();
  Project copy = duplicate_yard_project(demo.projects[0], "Copy");
  EXPECT_NE(copy.id, demo.projects[0].id);
  ASSERT_EQ(copy.workflows.size(), demo.projects[0].workflows.size());
  for (std::size_t i = 0; i < copy.workflows.size(); ++i) {
    // Only the project gets a new id. Its workflows keep theirs, so a workflow id alone does not
    // tell the copy from the source.
    EXPECT_EQ(copy.workflows[i].id, demo.projects[0].workflows[i].id);
    EXPECT_EQ(copy.workflows[i].nodes, demo.projects[0].workflows[i].nodes);
  }
}

TEST(YardDemo, ContentShape) {
  YardStore s = seed_demo_store();
  ASSERT_EQ(s.projects.size(), 1u);
  const Project& p = s.projects[0];
  EXPECT_EQ(p.name, "Demo plant");
  ASSERT_EQ(p.workflows.size(), 3u);
  struct Shape {
    const char* name;
    std::size_t nodes, edges;
  };
  const Shape shapes[] = {{"Nightly ingest", 6, 6}, {"Wide pipeline", 21, 30}, {"Share lab", 12, 16}};
  // Collects node ids over all three workflows to catch a repeat between them, while `own` starts
  // empty for each, so an edge into another workflow's node fails.
  std::set<std::string> ids;
  for (std::size_t i = 0; i < 3; ++i) {
    const Workflow& w = p.workflows[i];
    EXPECT_EQ(w.name, shapes[i].name);
    EXPECT_EQ(w.nodes.size(), shapes[i].nodes);
    EXPECT_EQ(w.edges.size(), shapes[i].edges);
    std::set<std::string> own;
    for (const auto& n : w.nodes) {
      own.insert(n.id);
      EXPECT_TRUE(ids.insert(n.id).second) << "ids repeat";
    }
    for (const auto& e : w.edges) EXPECT_TRUE(own.count(e.from) && own.count(e.to)) << w.name;
  }
  EXPECT_EQ(s.selected_project, p.id);
  EXPECT_EQ(s.selected_workflow, p.workflows[2].id);
  EXPECT_TRUE(demo_share_is_current(p.workflows[2]));
  // Two builds differ only in ids and creation time.
  Workflow a = build_demo_share_workflow(), b = build_demo_share_workflow();
  // Ids and creation time are carried over from the first build so that the comparison covers the
  // rest. Edges name their nodes by id and are therefore copied whole.
  b.id = a.id;
  b.created = a.created;
  for (std::size_t i = 0; i < a.nodes.size(); ++i) b.nodes[i].id = a.nodes[i].id;
  b.edges = a.edges;
  EXPECT_EQ(a, b);
}

TEST(YardStoreFile, RoundTripAndDefaults) {
  StoreDir dir;
  YardStore s = seed_demo_store();
  // Holds a character outside ASCII and two node entries with the same name, so the round trip
  // also covers UTF-8 text, repeated names and their order.
  s.run_log.push_back({1700000000, "Wide pipeline · manual", false, 1234, "workflow finished with node failures",
                       {{"fetch", 12, true}, {"fetch", 3, false}}});
  // The default is false, as the end of this test shows, so reading back true proves the value
  // came from the file.
  s.local_register_gpu = true;
  s.workers.push_back({});  // never stored
  ASSERT_TRUE(save_yard_store_to(dir.path, s));
  auto text = store::read_file(dir.path / kYardStoreFile);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\n  \"projects\": [\n"), std::string::npos);
  // Looks for the word anywhere in the file; "worker_labels" does not contain it and cannot set it
  // off.
  EXPECT_EQ(text->find("workers"), std::string::npos);

  auto loaded = load_yard_store_from(dir.path);
  EXPECT_EQ(loaded.store.projects, s.projects);
  EXPECT_EQ(loaded.store.run_log, s.run_log);
  EXPECT_TRUE(loaded.store.local_register_gpu);
  EXPECT_TRUE(loaded.store.workers.empty());

  // A file holding only projects takes every default.
  auto only = to_json(s);
  // "projects" is the one key kept. The next test shows that a file without it is not accepted as
  // a store.
  json::Json minimal = json::Json::object();
  minimal["projects"] = only["projects"];
  write(dir.path / kYardStoreFile, json::to_pretty(minimal));
  auto m = load_yard_store_from(dir.path);
  EXPECT_FALSE(m.store.selected_project);
  EXPECT_EQ(m.store.hub_url, "http://127.0.0.1:7788");
  EXPECT_EQ(m.store.local_register_labels, "local");
  EXPECT_TRUE(m.store.local_register_cpu);
  EXPECT_FALSE(m.store.local_register_gpu);
}

TEST(YardStoreFile, UnreadableFileIsKeptAsideBeforeTheDemo) {
  // Three ways to be unreadable: a good object followed by more text, good JSON without
  // "projects", and text that is no JSON.
  const char* bad_files[] = {R"({"projects":[]} trailing)", R"({"run_log":[]})", "{ not json"};
  for (const char* bad : bad_files) {
    StoreDir dir;
    write(dir.path / kYardStoreFile, bad);
    auto loaded = load_yard_store_from(dir.path);
    ASSERT_EQ(loaded.store.projects.size(), 1u) << bad;
    EXPECT_EQ(loaded.store.projects[0].name, "Demo plant");
    ASSERT_TRUE(loaded.set_aside) << bad;
    auto kept = store::read_file(*loaded.set_aside);
    ASSERT_TRUE(kept);
    // The user's file is kept byte for byte, so whatever it held can still be recovered by hand.
    EXPECT_EQ(*kept, bad);
    // The demo saved afterwards does not destroy the user's file.
    ASSERT_TRUE(save_yard_store_to(dir.path, loaded.store));
    EXPECT_TRUE(fs::exists(*loaded.set_aside));
  }
  // An empty project list is the store of a user who deleted every project, the demo one too:
  // it stays empty start after start, and a save keeps it so.
  StoreDir dir;
  YardStore emptied = seed_demo_store();
  emptied.projects.clear();
  emptied.selected_project.reset();
  emptied.selected_workflow.reset();
  ASSERT_TRUE(save_yard_store_to(dir.path, emptied));
  // The second pass loads what the first one saved, so a demo slipped in by either the load or the
  // save would show.
  for (int start = 0; start < 2; ++start) {
    auto loaded = load_yard_store_from(dir.path);
    EXPECT_FALSE(loaded.set_aside);
    EXPECT_TRUE(loaded.store.projects.empty());
    ASSERT_TRUE(save_yard_store_to(dir.path, loaded.store));
  }
  EXPECT_EQ(store::read_file(dir.path / kYardStoreFile).value_or("").find("Demo plant"), std::string::npos);
  // With no file at all, the demo.
  fs::remove(dir.path / kYardStoreFile);
  EXPECT_EQ(load_yard_store_from(dir.path).store.projects.size(), 1u);
}

// The demo workflows come with a new store only: one the user has shaped reads as they left it,
// start after start, and its file is not written by the load.
TEST(YardStoreFile, DeletedOrRenamedDemoWorkflowsStayAsTheUserLeftThem) {
  // A plain function pointer is enough for `shape`, as the lambdas below capture nothing.
  struct Case {
    const char* what;
    void (*shape)(YardStore&);
  };
  // In the demo, Wide pipeline is at index 1 and Share lab at 2, so resize(1) drops both and
  // leaves Nightly ingest.
  const Case cases[] = {
      {"Wide pipeline deleted",
       [](YardStore& s) { s.projects[0].workflows.erase(s.projects[0].workflows.begin() + 1); }},
      {"both deleted", [](YardStore& s) { s.projects[0].workflows.resize(1); }},
      {"Share lab renamed", [](YardStore& s) { s.projects[0].workflows[2].name = "My lab"; }},
      {"Demo plant deleted for a project of my own",
       [](YardStore& s) { s.projects = {new_yard_project("Mine")}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoreDir dir;
    YardStore s = seed_demo_store();
    c.shape(s);
    // Set after shaping, since the last case replaces the project that was selected. The selected
    // workflow was Share lab, which some cases delete, so it is cleared.
    s.selected_project = s.projects[0].id;
    s.selected_workflow.reset();
    ASSERT_TRUE(save_yard_store_to(dir.path, s));
    const auto written = store::read_file(dir.path / kYardStoreFile);
    ASSERT_TRUE(written);
    for (int start = 0; start < 2; ++start) {
      auto loaded = load_yard_store_from(dir.path);
      EXPECT_EQ(loaded.store.projects, s.projects);
      EXPECT_EQ(loaded.store.selected_project, s.selected_project);
      EXPECT_FALSE(loaded.store.selected_workflow);
      // Nothing is saved between the two loads, so any difference in the file would come from
      // loading it.
      EXPECT_EQ(store::read_file(dir.path / kYardStoreFile), written);
    }
  }
  // A new store has all three.
  StoreDir fresh;
  auto loaded = load_yard_store_from(fresh.path);
  ASSERT_EQ(loaded.store.projects.size(), 1u);
  std::vector<std::string> names;
  for (const auto& w : loaded.store.projects[0].workflows) names.push_back(w.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Nightly ingest", "Wide pipeline", "Share lab"}));
}

// A store file as the program writes it reads and writes back byte for byte.
TEST(YardStoredForm, FixtureReadsAndWritesBackByteForByte) {
  // The reader reports errors as text, with an empty string for success; the first lambda turns
  // that into the Result the helper expects.
  auto store = testing_stores::expect_store_round_trip(
      "flow_yard.json",
      [](const json::Json& j) -> Result<YardStore> {
        YardStore s;
        auto err = from_json(j, s);
        if (!err.empty()) return fail(err);
        return s;
      },
      [](const YardStore& s) { return to_json(s); });
  ASSERT_TRUE(store);
  ASSERT_EQ(store->projects.size(), 1u);
  // at() throws when an entry is missing, so a fixture that is too short fails the test instead of
  // reading past the end.
  const Workflow& w = store->projects[0].workflows.at(0);
  EXPECT_EQ(w.nodes.at(1).share_vars.at(0).key, "LAB");
  EXPECT_EQ(w.triggers.at(1).kind, TriggerKind::FileDrop);
  // The largest 32-bit value, which must come through the round trip without wrapping or being
  // cut.
  EXPECT_EQ(store->run_log.at(0).ms, 4294967295u);
  EXPECT_FALSE(store->selected_node);
  EXPECT_FALSE(store->local_register_cpu);
  // The file's text is also what the store writes.
  EXPECT_EQ(store_to_text(*store), testing_stores::read_store_fixture("flow_yard.json"));
}

}  // namespace
}  // namespace wd::flow_yard
