/*
 * Checks what happens to a job that travels through the hub: where its file lands on disk, and
 * whether its workflow is accepted in the first place. The file tests call materialize_job_file on
 * a temporary directory and compare the resulting paths and contents. The submission test starts a
 * real hub server on the loopback address with hub_workflow_problem as its check, and posts jobs
 * to it over HTTP. It ends by asking the hub for its job list, so a job that was refused but
 * queued anyway would show.
 */
#include "flow_yard/hub_jobs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/http_client.hpp"
#include "common/json.hpp"
#include "common/store.hpp"
#include "flow_yard/records_json.hpp"
#include "yard_station/hub_client.hpp"
#include "yard_station/hub_server.hpp"

namespace wd::flow_yard {
namespace {

namespace fs = std::filesystem;

// A temporary directory, removed with everything below it. The file tests place the inbox inside
// it, and the submission test uses it as the hub's data directory.
struct InboxDir {
  fs::path path;
  InboxDir() {
    std::string t = (fs::temp_directory_path() / "yard-inbox-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~InboxDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Every regular file below `root`.
std::vector<fs::path> files_below(const fs::path& root) {
  std::vector<fs::path> out;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.push_back(e.path());
  return out;
}

TEST(YardInbox, JobFilesStayInsideTheInbox) {
  InboxDir home;
  // The inbox lies three levels down so that a path climbing out of it by a step or two still
  // lands inside the temporary directory, where the walk below finds it.
  const fs::path inbox = home.path / "share" / "Workdeck" / "yard_inbox";
  struct Case {
    const char* watch_dir;
    const char* file_name;
    const char* expect;  // path below the inbox, or empty when refused
  };
  // A home prefix, a leading slash or a drive letter is dropped and the rest is placed below the
  // inbox. Backslashes separate like slashes, and a file name keeps just its last part, so
  // "..\\..\\evil.txt" becomes evil.txt. A folder containing ".." is refused and not shortened, as
  // is a file name that is empty or "..". Shell characters are ordinary in a name and stay.
  const Case cases[] = {
      {"~/Desktop/TAG", "report.csv", "Desktop/TAG/report.csv"},
      {"$HOME/in", "..\\..\\evil.txt", "in/evil.txt"},
      {"/etc/cron.d", "job", "etc/cron.d/job"},
      {"C:\\Users\\me\\drop", "a;touch pwned", "Users/me/drop/a;touch pwned"},
      {"", "$(id)", "$(id)"},
      {"../../.config/autostart", "x.desktop", ""},
      {"~/ok/../../..", "x", ""},
      {"~/in", "..", ""},
      {"~/in", "", ""},
  };
  for (const auto& c : cases) {
    auto r = materialize_job_file(inbox, c.watch_dir, c.file_name, "bytes");
    if (std::string(c.expect).empty()) {
      EXPECT_FALSE(r) << c.watch_dir << " " << c.file_name;
      continue;
    }
    ASSERT_TRUE(r) << c.watch_dir << ": " << r.error();
    // The inbox is made canonical first, because the temporary directory may itself be reached
    // through a link and the relative path would then come out wrong.
    EXPECT_EQ(fs::relative(*r, fs::canonical(inbox)), fs::path(c.expect)) << c.watch_dir;
  }
  // Walks the whole temporary directory and not just the inbox. rfind with position 0 asks whether
  // the path starts with the inbox's.
  for (const auto& f : files_below(home.path))
    EXPECT_EQ(f.string().rfind(inbox.string(), 0), 0u) << f << " was written outside the inbox";
  EXPECT_FALSE(fs::exists(home.path / "share" / ".config"));

  // A link inside the inbox that points out of it is refused.
  fs::create_directories(home.path / "outside");
  // The folder name "link" looks harmless as text, so the refusal has to come from resolving it on
  // disk. The check that follows shows that nothing was written before the refusal.
  fs::create_directory_symlink(home.path / "outside", inbox / "link");
  EXPECT_FALSE(materialize_job_file(inbox, "link", "x", "bytes"));
  EXPECT_TRUE(fs::is_empty(home.path / "outside"));
}

TEST(YardInbox, ExistingFilesAreNeverOverwritten) {
  InboxDir home;
  const fs::path inbox = home.path / "inbox";
  // The same folder and name three times: the first keeps its name, and later ones get _1 and _2
  // ahead of the extension, so the file type is kept.
  auto a = materialize_job_file(inbox, "in", "report.csv", "first");
  auto b = materialize_job_file(inbox, "in", "report.csv", "second");
  auto c = materialize_job_file(inbox, "in", "report.csv", "third");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->filename(), "report.csv");
  EXPECT_EQ(b->filename(), "report_1.csv");
  EXPECT_EQ(c->filename(), "report_2.csv");
  EXPECT_EQ(*store::read_file(*a), "first");
  EXPECT_EQ(*store::read_file(*c), "third");
}

// A job whose workflow no worker could read is refused at submission with the reason; a real one
// is queued.
TEST(YardHubSubmission, AJobMustCarryAWorkflow) {
  InboxDir dir;
  yard::HubServerOptions o;
  // Port 0 lets the system pick a free port; port() then tells which one it was.
  o.listen = "127.0.0.1:0";
  o.data_dir = dir.path;
  o.check_workflow = hub_workflow_problem;
  auto hub = yard::HubServer::start(o);
  ASSERT_TRUE(hub) << hub.error();
  // Posts one job with the given text placed unquoted as its workflow, so JSON of the wrong shape
  // can be sent as well. When the request itself fails, an empty response is returned and the
  // caller's status check fails too.
  auto submit = [&](const std::string& workflow) {
    http::Request req;
    req.method = "POST";
    req.url = "http://127.0.0.1:" + std::to_string((*hub)->port()) + "/v1/jobs";
    req.headers = {{"Authorization", "Bearer " + (*hub)->token()}, {"Content-Type", "application/json"}};
    req.body = R"({"watch_dir":"~/in","file_name":"a","file_b64":"aGk=","project_name":"P","workflow":)" + workflow + "}";
    auto r = http::send(req);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : http::Response{};
  };
  Workflow wf;
  wf.id = "wf-1";
  wf.name = "Flow";
  GraphNode n;
  n.id = "n1";
  n.name = "step";
  n.command = "true";
  wf.nodes = {n};
  EXPECT_EQ(submit(json::to_compact(to_json(wf))).status, 201);
  // A graph a worker could not run is refused with the worker's reason.
  auto with_graph = [&](std::vector<GraphNode> nodes, std::vector<GraphEdge> edges) {
    // Starts from the workflow that was just accepted and changes nothing but the graph, so the
    // graph has to be the cause of a refusal.
    Workflow w = wf;
    w.nodes = std::move(nodes);
    w.edges = std::move(edges);
    return json::to_compact(to_json(w));
  };
  GraphNode m = n;
  m.id = "n2";
  const std::pair<std::string, const char*> graphs[] = {
      {with_graph({}, {}), "workflow has no nodes"},
      {with_graph({n}, {{"n1", "gone"}}), "edge references missing node n1 \xe2\x86\x92 gone"},
      {with_graph({n}, {{"n1", "n1"}}), "workflow graph has a cycle"},
      {with_graph({n, m}, {{"n1", "n2"}, {"n2", "n1"}}), "workflow graph has a cycle"},
      {with_graph({n, n}, {}), "two nodes have the id n1"},
  };
  for (const auto& [workflow, reason] : graphs) {
    auto r = submit(workflow);
    EXPECT_EQ(r.status, 400) << reason;
    EXPECT_NE(r.body.find(reason), std::string::npos) << r.body;
  }
  // Valid JSON, but not a workflow object. The reply has to carry both the general sentence and
  // the reader's own reason.
  const std::pair<const char*, const char*> bad[] = {
      {"[\"x\"]", "invalid length 1, expected struct Workflow with 8 elements"},
      {"null", "struct Workflow"},
      {"42", "struct Workflow"},
  };
  for (const auto& [workflow, reason] : bad) {
    auto r = submit(workflow);
    EXPECT_EQ(r.status, 400) << workflow;
    EXPECT_NE(r.body.find("the job's workflow is not a FlowYard workflow"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(reason), std::string::npos) << r.body;
  }
  auto jobs = yard::hub_list_jobs({"http://127.0.0.1:" + std::to_string((*hub)->port()), (*hub)->token(), nullptr});
  ASSERT_TRUE(jobs);
  // Of the nine submissions just the first was accepted, so one job is listed.
  EXPECT_EQ(jobs->size(), 1u);
}

}  // namespace
}  // namespace wd::flow_yard
