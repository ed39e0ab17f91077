/*
 * Exercises the workflow engine mostly by running small shell programs and checking what they
 * leave behind: the outcome, the log lines, and files in a temporary directory. A test fills a
 * Project with environment entries and a Workflow with nodes and edges, then hands both to
 * run_workflow. The directory's path reaches the programs as the variable SINK, so a node can
 * record facts the outcome does not carry. Ordering, naming and environment building are called
 * directly. Each run gets its own slot and cancel flag, so no run inherits state from an earlier
 * one.
 */
#include "flow_yard/engine.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "common/jobs.hpp"
#include "common/store.hpp"
#include "support/wait.hpp"

namespace wd::flow_yard {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A temporary directory that lives as long as its test scope. A test that needs both a place for
// results and a place for dropped files makes two of them.
struct EngineDir {
  fs::path path;
  EngineDir() {
    // mkdtemp replaces the X characters in place, so the template has to be a writable string.
    std::string t = (fs::temp_directory_path() / "yard-engine-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~EngineDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the whole test program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Id and name are the same, so one word serves both in edges and in the "name: text" log lines.
GraphNode node(const std::string& id, NodeKind kind, NodeExec exec = NodeExec::Sync, std::string command = {}) {
  GraphNode n;
  n.id = id;
  n.name = id;
  n.kind = kind;
  n.exec = exec;
  n.command = std::move(command);
  return n;
}
GraphNode program(const std::string& id, std::string command, NodeExec exec = NodeExec::Sync) {
  return node(id, NodeKind::Program, exec, std::move(command));
}

// Every line gets a newline, the last one too. A search for "count: 4\n" therefore matches the
// whole number and not the start of 42.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// A file that cannot be read gives an empty string. read_pid relies on that while it polls for a
// file not yet written, and the /proc check relies on it once a process is gone.
std::string slurp(const fs::path& p) {
  auto t = store::read_file(p);
  return t ? *t : std::string();
}

// For runs that nobody cancels: the flag stays false and the slot is dropped afterwards. Tests
// that look at the slot or stop a run call run_workflow themselves. The default trigger "test"
// ends up in the sample's label, as in "f · test".
RunOutcome run(const Project& p, const Workflow& w, RunRequest req = {"test", {}, std::nullopt},
               EngineOptions options = {}) {
  RunSlot slot;
  std::atomic<bool> cancel{false};
  return run_workflow(p, w, req, slot, cancel, options);
}

// The detail of a run whose nodes all succeeded is kept in one form (stored, and sent to the hub)
// and its count read back for the text shown; any other detail is no count.
TEST(YardRun, NodesOkDetailReadsBackItsCount) {
  for (std::size_t n : {0u, 1u, 12u, 4096u}) EXPECT_EQ(nodes_ok_count(nodes_ok_detail(n)), n);
  EXPECT_EQ(nodes_ok_detail(12), "12 node(s) ok");
  // The whole text has to match: a missing number, a leading letter, a prefix or one trailing
  // space makes it no count. The last number needs more than 32 bits and is refused too, although
  // a 64-bit size_t could hold it.
  for (const char* other : {"", " node(s) ok", "x2 node(s) ok", "workflow finished with node failures: 3 node(s) ok",
                            "12 node(s) ok ", "99999999999 node(s) ok"})
    EXPECT_FALSE(nodes_ok_count(other)) << other;
}

TEST(YardGraph, OrderAndErrors) {
  // Listed as c, a, b so that the expected a, b, c has to come from the edges and not from the
  // list. The edge from a to c is redundant, and c still appears just once.
  std::vector<GraphNode> nodes = {node("c", NodeKind::Merge), node("a", NodeKind::Split), node("b", NodeKind::Program)};
  auto order = topo_order(nodes, {{"a", "b"}, {"b", "c"}, {"a", "c"}});
  ASSERT_TRUE(order);
  EXPECT_EQ(*order, (std::vector<std::string>{"a", "b", "c"}));

  auto missing = topo_order(nodes, {{"a", "zz"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "edge references missing node a → zz");

  auto cycle = topo_order(nodes, {{"a", "b"}, {"b", "a"}});
  ASSERT_FALSE(cycle);
  EXPECT_EQ(cycle.error(), "workflow graph has a cycle");

  // An empty graph has an empty order and is no error here; graph_problem is what turns it down.
  auto none = topo_order({}, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  EXPECT_EQ(upstream_nodes({{"a", "b"}, {"b", "c"}}, "c"), (std::set<std::string>{"a", "b"}));
  // Walking back from a reaches b and then a again, so in a cycle a node is its own upstream. The
  // walk has to remember what it has visited, or it would not end.
  EXPECT_EQ(upstream_nodes({{"a", "b"}, {"b", "a"}}, "a"), (std::set<std::string>{"a", "b"}));
}

// What keeps a graph from running, as the hub tells it at submission and a worker at its start.
TEST(YardGraph, ProblemsThatKeepAGraphFromRunning) {
  Workflow ok;
  ok.nodes = {program("a", "true"), program("b", "true")};
  ok.edges = {{"a", "b"}};
  // An empty string means the graph can run.
  EXPECT_EQ(graph_problem(ok), "");
  const struct {
    const char* name;
    std::vector<GraphNode> nodes;
    std::vector<GraphEdge> edges;
    const char* problem;
  } cases[] = {
      {"no nodes", {}, {}, "workflow has no nodes"},
      {"an edge to a missing node", {program("a", "true")}, {{"a", "gone"}}, "edge references missing node a \xe2\x86\x92 gone"},
      {"a self-loop", {program("a", "true")}, {{"a", "a"}}, "workflow graph has a cycle"},
      {"a cycle", {program("a", "true"), program("b", "true")}, {{"a", "b"}, {"b", "a"}}, "workflow graph has a cycle"},
      {"two nodes with one id", {program("a", "true"), program("a", "false")}, {}, "two nodes have the id a"},
  };
  for (const auto& c : cases) {
    Workflow w;
    w.nodes = c.nodes;
    w.edges = c.edges;
    EXPECT_EQ(graph_problem(w), c.problem) << c.name;
  }
}

TEST(YardEnvNames, ShareNamesAndDelay) {
  EXPECT_EQ(share_env_name("build-step"), "SHARE_BUILD_STEP");
  // A dash becomes an underscore but a space is kept. The resulting name cannot be read by a
  // shell, and a run says so in its log.
  EXPECT_EQ(share_env_name("my node"), "SHARE_MY NODE");
  // The prefix is always added, and upper-casing covers every script.
  EXPECT_EQ(share_env_name("share-job-cfg"), "SHARE_SHARE_JOB_CFG");
  // One letter can become two when upper-cased. The literal is split because the e would otherwise
  // be read as another digit of the hex escape.
  EXPECT_EQ(share_env_name("stra\xC3\x9F" "e"), "SHARE_STRASSE");
  EXPECT_EQ(share_env_name("caf\xC3\xA9-\xD0\xB4"), "SHARE_CAF\xC3\x89_\xD0\x94");
  EXPECT_EQ(share_var_env_name("share-job-cfg", "BATCH_SIZE"), "SHARE_SHARE_JOB_CFG_BATCH_SIZE");
  // Row keys follow stricter rules than node names: blanks around the key go, a dot becomes an
  // underscore, and underscores at either end are dropped.
  EXPECT_EQ(share_var_env_name("job", "  batch.size "), "SHARE_JOB_BATCH_SIZE");
  EXPECT_EQ(share_var_env_name("job", "__x__"), "SHARE_JOB_X");
  // Nothing is left of this key, so the result is the node's own variable. A run has to leave such
  // a row out, or it would overwrite the body published under that name.
  EXPECT_EQ(share_var_env_name("job", "---"), "SHARE_JOB");
  // In a key the non-ASCII letter is lost, whereas the node name above kept it in upper case.
  EXPECT_EQ(share_var_env_name("job", "caf\xC3\xA9"), "SHARE_JOB_CAF");

  struct Delay {
    const char* value;
    bool pauses;
  };
  // The value has to be a whole positive number; a plus sign and blanks around it are accepted. A
  // unit suffix, a negative number, an empty text, zero and a number too large to hold each mean
  // no pause.
  for (const Delay d : {Delay{" +250 ", true}, Delay{"250ms", false}, Delay{"-5", false}, Delay{"", false},
                        Delay{"0", false}, Delay{"99999999999999999999999", false}}) {
    auto t0 = std::chrono::steady_clock::now();
    apply_demo_delay({{"YARD_DEMO_DELAY_MS", d.value}});
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // The lower bound sits a little under the 250 asked for, leaving room for rounding. The upper
    // one allows for scheduling noise while still telling no pause from a quarter of a second.
    if (d.pauses) EXPECT_GE(ms, 240) << d.value;
    else EXPECT_LT(ms, 100) << d.value;
  }
}

// Follows one value through every kind of node. boot prints it, share-region publishes it, split
// starts both async jobs, merge collects their output, and share-result publishes that for report
// to write out.
TEST(YardRun, SplitMergeShareEnvironments) {
  EngineDir sink;
  Project p;
  // OVER is set here and in the workflow, and the workflow's value has to win. The entry with an
  // empty name has to be dropped without failing the run.
  p.env = {{"REGION", "eu"}, {"SINK", sink.path.string()}, {"", "ignored"}, {"OVER", "project"}};
  Workflow w;
  w.name = "lab";
  w.env = {{"OVER", "workflow"}};
  w.nodes = {program("boot", "printf 'region=%s over=%s\\n' \"$REGION\" \"$OVER\""),
             node("share-region", NodeKind::Share),
             node("split", NodeKind::Split),
             program("job-a", "echo a:$SHARE_SHARE_REGION", NodeExec::Async),
             program("job-b", "echo b:$SHARE_CFG_BATCH_SIZE", NodeExec::Async),
             node("merge", NodeKind::Merge),
             node("share-result", NodeKind::Share),
             program("report", "env | grep '^SHARE_' | sort > \"$SINK/env\"; echo \"$SHARE_SHARE_RESULT\" > \"$SINK/result\"")};
  // A share node with nothing before it publishes just its rows. It is added last in the list yet
  // has to run before split, which its edge to split ensures.
  GraphNode cfg = node("cfg", NodeKind::Share);
  cfg.share_vars = {{"batch.size", "50"}, {"RETRY", "3"}};
  w.nodes.push_back(cfg);
  w.edges = {{"boot", "share-region"}, {"share-region", "split"}, {"cfg", "split"},   {"split", "job-a"},
             {"split", "job-b"},       {"job-a", "merge"},        {"job-b", "merge"},  {"merge", "share-result"},
             {"share-result", "report"}};
  // The slot is kept here, unlike in run(), because the state of each node is read from it after
  // the run.
  RunSlot slot;
  std::atomic<bool> cancel{false};
  auto out = run_workflow(p, w, {"manual", {}, std::nullopt}, slot, cancel);
  ASSERT_TRUE(out.ok) << joined(out.log);
  EXPECT_EQ(out.sample.label, "lab · manual");
  // Share, split and merge nodes count in the sample as well, not just the ones that run a
  // program.
  EXPECT_EQ(out.sample.nodes.size(), w.nodes.size());
  for (const auto& [id, st] : slot.nodes) EXPECT_EQ(st.state, 2) << id;

  const std::string env = slurp(sink.path / "env");
  // The newline in the searched text shows that the value ends there: the one boot printed was
  // trimmed before it was published.
  EXPECT_NE(env.find("SHARE_SHARE_REGION=region=eu over=workflow\n"), std::string::npos) << env;
  EXPECT_NE(env.find("SHARE_CFG_BATCH_SIZE=50\n"), std::string::npos) << env;
  EXPECT_NE(env.find("SHARE_CFG_RETRY=3\n"), std::string::npos) << env;
  // The merge passes both async outputs on; the share trims them.
  const std::string result = slurp(sink.path / "result");
  EXPECT_NE(result.find("a:region=eu over=workflow"), std::string::npos) << result;
  EXPECT_NE(result.find("b:50"), std::string::npos) << result << joined(out.log);

  // Log lines read "HH:MM:SS node: text".
  bool seen = false;
  for (const auto& line : out.log)
    if (std::regex_match(line, std::regex(R"([0-9]{2}:[0-9]{2}:[0-9]{2} job-b: b:50)"))) seen = true;
  EXPECT_TRUE(seen) << joined(out.log);
}

// A share row whose key gives no name of its own (blank, punctuation, non-ASCII) never replaces the
// body the node passes on, nor does a second row giving a name already published: each is left
// out and told. A share name a shell cannot read, and two share nodes publishing one name, are
// told.
TEST(YardRun, ShareRowsThatGiveNoNameOfTheirOwnAreLeftOut) {
  EngineDir sink;
  Project p;
  p.env = {{"SINK", sink.path.string()}};
  Workflow w;
  w.name = "share";
  GraphNode cfg = node("cfg", NodeKind::Share);
  // The first four keys hold no ASCII letter or digit. "batch.size" and "batch size" both give
  // BATCH_SIZE, so the earlier row keeps the name with 50 and the later 51 is left out. Just two
  // rows are published, the second being "ok".
  cfg.share_vars = {{"", "blank"},       {"  ", "spaces"}, {"--", "dashes"}, {"\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87", "cyrillic"},
                    {"batch.size", "50"}, {"batch size", "51"}, {"ok", "yes"}};
  w.nodes = {program("boot", "echo the body"), cfg,
             program("read", "printf '%s|%s|%s' \"$SHARE_CFG\" \"$SHARE_CFG_BATCH_SIZE\" \"$SHARE_CFG_OK\" > \"$SINK/seen\"")};
  w.edges = {{"boot", "cfg"}, {"cfg", "read"}};
  auto out = run(p, w);
  ASSERT_TRUE(out.ok) << joined(out.log);
  // SHARE_CFG still holds boot's output, so none of the nameless rows took its place.
  EXPECT_EQ(slurp(sink.path / "seen"), "the body|50|yes");
  const std::string log = joined(out.log);
  // The log quotes each key as it was written, which keeps an empty key and one made of spaces
  // apart.
  for (const char* key : {"\"\"", "\"  \"", "\"--\"", "\"\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87\""})
    EXPECT_NE(log.find(std::string("share key ") + key + " left out: a key needs an ASCII letter or digit"), std::string::npos)
        << key << "\n" << log;
  EXPECT_NE(log.find("share key \"batch size\" left out: another key of this node already gives SHARE_CFG_BATCH_SIZE"),
            std::string::npos) << log;
  // The names that were published are readable, so the warning about unreadable names must not
  // appear for this node.
  EXPECT_EQ(log.find("not a name a shell can read"), std::string::npos) << log;

  // "my node" publishes SHARE_MY NODE, which no shell reads; "build-step" and "build_step" both
  // publish SHARE_BUILD_STEP.
  Workflow names;
  names.name = "names";
  // No edges and no programs: each share node is a root with nothing to pass on. Both naming
  // problems are told in the log and the run still succeeds.
  names.nodes = {node("my node", NodeKind::Share), node("build-step", NodeKind::Share), node("build_step", NodeKind::Share)};
  auto told = run(p, names);
  ASSERT_TRUE(told.ok) << joined(told.log);
  const std::string lines = joined(told.log);
  EXPECT_NE(lines.find("SHARE_MY NODE is not a name a shell can read"), std::string::npos) << lines;
  EXPECT_NE(lines.find("share nodes \"build-step\", \"build_step\" all publish SHARE_BUILD_STEP"), std::string::npos) << lines;
  // The shared name is readable in itself, so it is reported once as a clash and not as an
  // unreadable name too.
  EXPECT_EQ(lines.find("SHARE_BUILD_STEP is not a name"), std::string::npos) << lines;
}

TEST(YardRun, SyncNodesRunAloneAndAsyncSideBySide) {
  EngineDir sink;
  Project p;
  p.env = {{"SINK", sink.path.string()}};
  Workflow w;
  w.name = "order";
  // Each node records its start and end; async ones overlap, sync ones never overlap anything.
  auto rec = [](const char* name) {
    // Appending lets programs that run at the same time add lines without overwriting each other.
    // The 0.3 second sleep holds each node open long enough for an overlap to show in the order of
    // lines.
    return std::string("echo start-") + name + " >> \"$SINK/log\"; sleep 0.3; echo end-" + name + " >> \"$SINK/log\"";
  };
  w.nodes = {program("s1", rec("s1")), program("a1", rec("a1"), NodeExec::Async),
             program("a2", rec("a2"), NodeExec::Async), program("s2", rec("s2"))};
  // Once s1 ends, a1, a2 and s2 are all ready. Nothing in the graph makes s2 wait for the other
  // two; its being sync does.
  w.edges = {{"s1", "a1"}, {"s1", "a2"}, {"s1", "s2"}};
  auto t0 = std::chrono::steady_clock::now();
  auto out = run(p, w);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_TRUE(out.ok) << joined(out.log);
  std::string log = slurp(sink.path / "log");
  std::vector<std::string> ev;
  std::istringstream in(log);
  for (std::string l; std::getline(in, l);) ev.push_back(l);
  // Four nodes write two lines each. A wrong count has to stop the test here, since the checks
  // below index into the list.
  ASSERT_EQ(ev.size(), 8u) << log;
  EXPECT_EQ(ev[0], "start-s1");
  EXPECT_EQ(ev[1], "end-s1");
  // a1 and a2 start before either ends; s2 runs after both.
  EXPECT_TRUE(ev[2].rfind("start-a", 0) == 0 && ev[3].rfind("start-a", 0) == 0) << log;
  // Entries 2 to 5 belong to a1 and a2, so finding s2's start at 6 proves that both had ended.
  EXPECT_EQ(ev[6], "start-s2") << log;
  EXPECT_LT(ms, 2500);  // no stall between nodes (the order above shows the overlap)
}

TEST(YardRun, FailureSkipsDownstreamAndIsReported) {
  Project p;
  Workflow w;
  w.name = "f";
  // "other" has no edge from "bad", so it still runs after the failure; "after" depends on it and
  // must not.
  w.nodes = {program("bad", "echo oops >&2; exit 3"), program("after", "echo never"), program("other", "echo fine")};
  w.edges = {{"bad", "after"}};
  auto out = run(p, w);
  EXPECT_FALSE(out.ok);
  EXPECT_FALSE(out.sample.ok);
  ASSERT_TRUE(out.error);
  // The failure keeps the node's exit status and the end of its stderr (Runs and the hub show it).
  EXPECT_EQ(*out.error, "workflow finished with node failures: bad failed with exit code 3: oops");
  EXPECT_EQ(out.sample.detail, *out.error);
  const std::string log = joined(out.log);
  EXPECT_NE(log.find("bad: oops"), std::string::npos) << log;
  EXPECT_NE(log.find("exit code 3"), std::string::npos) << log;
  // The word could come from "after" alone, so its absence shows that the node was skipped.
  EXPECT_EQ(log.find("never"), std::string::npos) << log;
  EXPECT_NE(log.find("other: fine"), std::string::npos) << log;

  // A node ended by a signal names it rather than an exit code it never had.
  for (const auto& [sig, name] : {std::pair{"KILL", "SIGKILL (9)"}, std::pair{"TERM", "SIGTERM (15)"}}) {
    Workflow killed;
    killed.name = "k";
    // $$ is the shell's own process id, so the node's program is ended by the signal itself and
    // does not return a status for a child that was.
    killed.nodes = {program("crash", std::string("echo going >&2; kill -") + sig + " $$")};
    auto k = run(p, killed);
    EXPECT_FALSE(k.ok);
    ASSERT_TRUE(k.error);
    EXPECT_EQ(*k.error, std::string("workflow finished with node failures: crash was killed by ") + name + ": going");
    EXPECT_NE(joined(k.log).find(std::string("killed by ") + name), std::string::npos) << joined(k.log);
    EXPECT_EQ(joined(k.log).find("exit code"), std::string::npos) << joined(k.log);
  }

  // A graph that cannot be ordered fails before any node starts. The sample is still filled in,
  // with a label, the reason as its detail and a duration of 0, so the failed start can be
  // recorded like any other run.
  Workflow cyclic = w;
  cyclic.edges = {{"bad", "after"}, {"after", "bad"}};
  auto failed_start = run(p, cyclic);
  EXPECT_FALSE(failed_start.ok);
  EXPECT_EQ(failed_start.sample.ms, 0u);
  EXPECT_EQ(failed_start.sample.detail, "workflow graph has a cycle");
  EXPECT_EQ(failed_start.sample.label, "f · test");
}

TEST(YardRun, DroppedFileNamesNeverExecute) {
  EngineDir sink, drops;
  // Each name would do something if it were pasted into a command line: start a second command,
  // substitute the output of id, or close a quote.
  const char* names[] = {"a;touch pwned", "$(id)", "`id`", "x\" && touch pwned2 && \""};
  Project p;
  p.env = {{"SINK", sink.path.string()}};
  Workflow w;
  w.name = "names";
  // The program reads name and path from variables, and a shell does not parse an expanded value
  // as code. The cd matters for the checks below: a stray touch would create its file in the sink,
  // where they look.
  w.nodes = {program("show", "cd \"$SINK\" && printf '%s\\n' \"$DROP_NAME\" >> names && cat \"$DROP_FILE\"")};
  std::string expected;
  for (const char* name : names) {
    fs::path file = drops.path / name;
    std::ofstream(file) << "content of " << name;
    auto out = run(p, w, {"drop", {}, file});
    ASSERT_TRUE(out.ok) << joined(out.log);
    EXPECT_NE(joined(out.log).find(std::string("show: content of ") + name), std::string::npos);
    expected += std::string(name) + "\n";
  }
  // The file is appended to by all four runs, so it has to hold every name, in order and
  // unchanged.
  EXPECT_EQ(slurp(sink.path / "names"), expected);
  EXPECT_FALSE(fs::exists(sink.path / "pwned"));
  EXPECT_FALSE(fs::exists(sink.path / "pwned2"));
  EXPECT_EQ(slurp(sink.path / "names").find("uid="), std::string::npos);
}

// The dropped file reaches the root nodes on standard input byte for byte (larger than a pipe
// holds, with NULs); nodes behind them read nothing there, and a root that reads none of it ends
// normally. Without a file the request's text is the input.
TEST(YardRun, RootNodesReadTheDropOnStandardInput) {
  EngineDir sink, drops;
  std::string bytes;
  // Stepping by 7 passes through all 256 byte values, NUL and newline among them, before it
  // repeats. A copy that treats the data as text would therefore differ.
  for (int i = 0; i < 300000; ++i) bytes += static_cast<char>(i * 7 % 256);
  const fs::path file = drops.path / "blob.bin";
  std::ofstream(file, std::ios::binary) << bytes;
  Project p;
  p.env = {{"SINK", sink.path.string()}};
  Workflow w;
  w.name = "stdin";
  // Three roots each get the whole file. "ignore" exits without reading, so the engine's writing
  // meets a closed pipe and must not take that for a failure. "after" has a node before it and
  // finds its input empty.
  w.nodes = {program("count", "wc -c"), program("copy", "cat > \"$SINK/copy\""), program("ignore", "true"),
             program("after", "wc -c")};
  w.edges = {{"count", "after"}};
  auto out = run(p, w, {"drop", {}, file});
  ASSERT_TRUE(out.ok) << joined(out.log);
  const std::string log = joined(out.log);
  EXPECT_NE(log.find("count: 300000\n"), std::string::npos) << log;
  EXPECT_NE(log.find("after: 0\n"), std::string::npos) << log;
  const std::string copy = slurp(sink.path / "copy");
  // Compared inside EXPECT_TRUE so that a mismatch reports two sizes and not 300000 bytes of
  // binary data.
  EXPECT_TRUE(copy == bytes) << copy.size() << " bytes arrived of " << bytes.size();

  Workflow one;
  one.name = "text";
  one.nodes = {program("count", "wc -c")};
  // The count is exactly the four bytes of the text: no newline is added to it.
  auto text = run(p, one, {"hub", "four", std::nullopt});
  ASSERT_TRUE(text.ok) << joined(text.log);
  EXPECT_NE(joined(text.log).find("count: 4\n"), std::string::npos) << joined(text.log);
}

// A node's program holds its three streams and nothing of the worker's (its sockets to the hub,
// other nodes' pipes, files), even one opened without close-on-exec.
TEST(YardRun, ANodeProgramHoldsOnlyItsThreeStreams) {
  // Opened without O_CLOEXEC, so a plain fork and exec would pass it on to the node. It has to be
  // 3 or higher, or it would hide among the standard streams.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  Workflow w;
  w.name = "fds";
  w.nodes = {program("fds", "ls /proc/$$/fd")};
  auto out = run(Project{}, w);
  ::close(leaked);
  ASSERT_TRUE(out.ok) << joined(out.log);
  std::string listed;
  const std::regex descriptor(R"(fds: (\d+)$)");
  for (const auto& line : out.log)
    if (std::smatch m; std::regex_search(line, m, descriptor)) listed += m[1].str() + " ";
  // ls sorts its output, so the three streams come in this order and any further descriptor would
  // make the text longer.
  EXPECT_EQ(listed, "0 1 2 ") << joined(out.log);
}

TEST(YardRun, EntriesWithoutANameAreLeftOutAndCounted) {
  Project p;
  p.env = {{"", "a"}, {"  ", "b"}, {"KEEP", "c"}, {"\t", "d"}};
  Workflow w;
  w.env = {{" ", "e"}, {"ALSO", "f"}};
  const auto env = run_environment(p, w, {"x", {}, std::nullopt});
  // The whole map is compared, so an entry added from elsewhere would fail the test as much as a
  // blank name kept by mistake.
  EXPECT_EQ(env, (std::map<std::string, std::string>{{"ALSO", "f"}, {"KEEP", "c"}}));
  EXPECT_EQ(unnamed_env_entries(p.env), 3u);
  EXPECT_EQ(unnamed_env_entries(w.env), 1u);
  EXPECT_EQ(unnamed_env_entries({}), 0u);
}

// Signal 0 delivers nothing and just tests whether the process exists. A dead process not yet
// reaped still counts, so the end of a process is checked through /proc below.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

pid_t read_pid(const fs::path& p) {
  // A hang guard only: the node's shell writes it as it starts.
  for (const auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
    std::string t = slurp(p);
    // The trailing newline shows that the number was written in full; without this check a partly
    // written pid could be parsed. Running out of time gives 0, which the caller rejects.
    if (!t.empty() && t.back() == '\n') return static_cast<pid_t>(std::stol(t));
    std::this_thread::sleep_for(20ms);
  }
  return 0;
}

TEST(YardRun, TimeOutAndStopKillTheProcessGroup) {
  for (bool by_stop : {false, true}) {
    EngineDir sink;
    Project p;
    p.env = {{"SINK", sink.path.string()}};
    Workflow w;
    w.name = "long";
    // A grandchild in the background: it must end with the node.
    w.nodes = {program("hang", "sleep 60 & echo $! > \"$SINK/pid\"; wait")};
    RunSlot slot;
    EngineOptions options;
    // When stopping, the limit is far beyond the test's length so that the stop is what ends the
    // node. Otherwise 700 ms passes long before the 60 second sleep is over.
    options.node_timeout = by_stop ? std::chrono::milliseconds(60000) : std::chrono::milliseconds(700);
    auto t0 = std::chrono::steady_clock::now();
    jobs::JobRunner runner;
    // The run goes to the background so that this thread can read the pid and cancel meanwhile.
    // The lambda captures by reference; slot and options are declared before the runner and so are
    // destroyed after it.
    auto job = runner.start("run", [&](jobs::JobContext& ctx) {
      return run_workflow(p, w, {"t", {}, std::nullopt}, slot, ctx.cancel_flag(), options);
    });
    pid_t child = read_pid(sink.path / "pid");
    ASSERT_GT(child, 0);
    EXPECT_TRUE(alive(child));
    if (by_stop) job.cancel();  // the node runs: its program wrote the pid
    runner.wait_idle();
    auto taken = job.take();
    ASSERT_TRUE(taken && *taken);
    const RunOutcome& out = **taken;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // Far below the 60 seconds of the sleep, so the run cannot have ended by waiting for it.
    EXPECT_LT(ms, 5000);
    EXPECT_FALSE(out.ok);
    const std::string log = joined(out.log);
    EXPECT_NE(log.find(by_stop ? "hang: stopped" : "hang: timed out"), std::string::npos) << log;
    if (by_stop) {
      EXPECT_EQ(out.error, "run stopped");
    }
    // The background sleep is gone too (reaped by init shortly after the kill).
    const bool gone = wd::testsupport::wait_until([&] {
      std::string stat = slurp(fs::path("/proc") / std::to_string(child) / "stat");
      // An empty text means the process no longer exists. A Z after the closing parenthesis is the
      // state of a process that has ended but has not been reaped, which counts as gone too.
      return stat.empty() || stat.find(") Z") != std::string::npos;
    });
    EXPECT_TRUE(gone) << "background program outlived its node";
  }
}

TEST(YardRun, OutputIsCappedAndCounted) {
  Project p;
  Workflow w;
  w.name = "big";
  w.nodes = {program("loud", "head -c 5000 /dev/zero | tr '\\0' 'x'; echo")};
  EngineOptions options;
  options.keep_output = 1000;
  auto out = run(p, w, {"t", {}, std::nullopt}, options);
  ASSERT_TRUE(out.ok);
  const std::string log = joined(out.log);
  // The program writes 5000 characters and echo adds a newline, 5001 bytes in all. With 1000 kept,
  // 4001 are counted as dropped.
  EXPECT_NE(log.find("4001 more bytes not kept"), std::string::npos) << log.substr(0, 300);
}

}  // namespace
}  // namespace wd::flow_yard
