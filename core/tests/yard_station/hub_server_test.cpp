#include "yard_station/hub_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>

#include "common/http_client.hpp"
#include "common/store.hpp"
#include "support/deep_json.hpp"
#include "support/loopback_server.hpp"
#include "support/wait.hpp"
#include "../stored_fixture.hpp"
#include "yard_station/hub_client.hpp"
#include "yard_station/hub_state.hpp"

namespace wd::yard {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "yard-hub-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A state file written before: workers and jobs of every state, workflows and environments kept
// as received.
TEST(HubStateFixture, AFileWrittenBeforeReadsAndWritesBackByteForByte) {
  const std::string text = testing_stores::read_store_fixture("yard_hub.json");
  auto doc = json::parse_strict(text, kHubStateMaxDepth);
  ASSERT_TRUE(doc) << doc.error();
  HubState state;
  ASSERT_TRUE(state.from_json(*doc));
  EXPECT_EQ(json::to_pretty_outer(state.to_json(), kHubStatePrettyLevels), text);
  ASSERT_EQ(state.jobs().size(), 3u);
  EXPECT_EQ(state.jobs()[0].state, JobState::Leased);
  EXPECT_EQ(state.jobs()[1].state, JobState::Done);
  EXPECT_EQ(state.jobs()[0].lease_count, 2u);
  EXPECT_EQ(state.workers().at(0).os, WorkerOs::Linux);
  EXPECT_EQ(state.workers().at(1).os, WorkerOs::Other);
  EXPECT_FALSE(state.workers().at(1).cpu);
}

std::unique_ptr<HubServer> start_hub(const fs::path& dir, std::size_t body_limit = 32u << 20) {
  HubServerOptions o;
  o.listen = "127.0.0.1:0";
  o.data_dir = dir;
  o.body_limit = body_limit;
  auto s = HubServer::start(o);
  EXPECT_TRUE(s) << (s ? "" : s.error());
  return s ? std::move(*s) : nullptr;
}

// The real curl: status code of one request.
int curl_status(const std::string& url, const std::string& header = {}) {
  std::string cmd = "curl -s -o /dev/null -w '%{http_code}' ";
  if (!header.empty()) cmd += "-H '" + header + "' ";
  cmd += "'" + url + "'";
  std::string out;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    std::array<char, 64> buf{};
    while (std::fgets(buf.data(), buf.size(), f)) out += buf.data();
    ::pclose(f);
  }
  return out.empty() ? -1 : std::stoi(out);
}

// A plain TCP connection to the hub, for peers that do not behave like an HTTP client.
struct RawConnection {
  int fd = -1;
  explicit RawConnection(unsigned short port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~RawConnection() {
    if (fd >= 0) ::close(fd);
  }
  bool send_text(const std::string& text) const {
    return fd >= 0 && ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // What the hub sends until it closes or `guard` passes without a byte (a hang guard only).
  std::string read_until_quiet(int guard_ms = 30000) const {
    std::string got;
    char buf[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, guard_ms) <= 0) break;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
      if (got.find("\r\n\r\n") != std::string::npos && got.find("Content-Length: ") != std::string::npos) {
        auto at = got.find("Content-Length: ") + 16;
        auto body_at = got.find("\r\n\r\n") + 4;
        if (got.size() >= body_at + std::stoul(got.substr(at))) break;
      }
    }
    return got;
  }
};

TEST(YardHub, TokenGuardsEveryRouteButHealth) {
  TempDir dir;
  auto hub = start_hub(dir.path);
  ASSERT_TRUE(hub);
  const std::string base = "http://127.0.0.1:" + std::to_string(hub->port());
  EXPECT_EQ(hub->listen_address(), "127.0.0.1:" + std::to_string(hub->port()));
  EXPECT_EQ(hub->token().size(), 64u);
  struct stat st {};
  ASSERT_EQ(::stat(hub->token_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(curl_status(base + "/health"), 200);
  for (const char* route : {"/v1/workers", "/v1/jobs"}) {
    EXPECT_EQ(curl_status(base + route), 401) << route;
    EXPECT_EQ(curl_status(base + route, "Authorization: Bearer wrong"), 401) << route;
    std::string wrong_same_length(hub->token().size(), 'a');
    EXPECT_EQ(curl_status(base + route, "Authorization: Bearer " + wrong_same_length), 401) << route;
    EXPECT_EQ(curl_status(base + route, "Authorization: " + hub->token()), 401) << route;
    EXPECT_EQ(curl_status(base + route, "Authorization: Bearer " + hub->token()), 200) << route;
  }
}

TEST(YardHub, WorkersJobsAndStatusCodes) {
  TempDir dir;
  auto hub = start_hub(dir.path, 4096);
  ASSERT_TRUE(hub);
  HubAddress a{"http://127.0.0.1:" + std::to_string(hub->port()) + "/", hub->token(), nullptr};

  auto w = hub_register_worker(a, {"w1", {"GPU", "local"}, WorkerOs::Linux, true, true, std::nullopt});
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(w->remote_addr, "127.0.0.1");
  auto again = hub_register_worker(a, {"w1b", {"gpu"}, WorkerOs::Linux, true, false, w->id});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, w->id);  // re-registration keeps the id
  auto updated = hub_update_worker(a, w->id, {std::string("renamed"), std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->name, "renamed");
  EXPECT_EQ(updated->labels, std::vector<std::string>{"gpu"});
  EXPECT_FALSE(hub_update_worker(a, "nobody", {}));
  EXPECT_TRUE(hub_heartbeat(a, w->id));
  EXPECT_FALSE(hub_heartbeat(a, "nobody"));

  // No job: 204.
  auto none = hub_claim_job(a, {w->id, {"gpu"}});
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // An unknown worker cannot claim.
  EXPECT_FALSE(hub_claim_job(a, {"nobody", {"gpu"}}));

  HubJobSubmit s;
  s.require_labels = {"gpu"};
  s.watch_dir = "~/in";
  s.file_name = "a.txt";
  s.file_b64 = "aGk=";
  s.project_name = "P";
  s.workflow = json::Json::object();
  s.reason = "zone drop a.txt";
  auto job = hub_submit_job(a, s);
  ASSERT_TRUE(job) << job.error();
  auto wrong_labels = hub_claim_job(a, {w->id, {"cpu"}});
  ASSERT_TRUE(wrong_labels);
  EXPECT_FALSE(*wrong_labels);
  auto claimed = hub_claim_job(a, {w->id, {"cpu", "gpu"}});
  ASSERT_TRUE(claimed && *claimed);
  EXPECT_EQ((*claimed)->file_b64, "aGk=");
  EXPECT_EQ((*claimed)->state, JobState::Leased);
  ASSERT_TRUE(hub_complete_job(a, job->id, {false, "workflow finished with node failures"}));
  auto jobs = hub_list_jobs(a);
  ASSERT_TRUE(jobs);
  ASSERT_EQ(jobs->size(), 1u);
  EXPECT_EQ((*jobs)[0].state, JobState::Done);
  EXPECT_FALSE((*jobs)[0].ok);
  EXPECT_EQ((*jobs)[0].detail, "workflow finished with node failures");
  EXPECT_FALSE(hub_complete_job(a, "job-none", {true, ""}));

  // Bodies the hub refuses: 400 with a JSON error text; too large: 413.
  auto post = [&](const std::string& path, const std::string& body, const std::string& type) {
    http::Request req;
    req.method = "POST";
    req.url = a.url.substr(0, a.url.size() - 1) + path;
    req.headers = {{"Authorization", "Bearer " + hub->token()}, {"Content-Type", type}};
    req.body = body;
    auto r = http::send(req);
    EXPECT_TRUE(r);
    return r ? *r : http::Response{};
  };
  auto missing = post("/v1/jobs/claim", R"({"labels":[]})", "application/json");
  EXPECT_EQ(missing.status, 400);
  EXPECT_NE(missing.body.find("Failed to deserialize the JSON body into the target type"), std::string::npos);
  EXPECT_NE(missing.body.find("worker_id"), std::string::npos);
  EXPECT_EQ(post("/v1/jobs/claim", "{not json", "application/json").status, 400);
  auto no_type = post("/v1/jobs/claim", R"({"worker_id":"x"})", "text/plain");
  EXPECT_EQ(no_type.status, 400);
  EXPECT_NE(no_type.body.find("Content-Type: application/json"), std::string::npos);
  EXPECT_EQ(post("/v1/jobs", std::string(8000, ' '), "application/json").status, 413);
  EXPECT_EQ(post("/v1/nothing", "{}", "application/json").status, 404);

  EXPECT_TRUE(hub_delete_worker(a, w->id));
  auto workers = hub_list_workers(a);
  ASSERT_TRUE(workers);
  EXPECT_TRUE(workers->empty());
}

TEST(YardHub, StateAndTokenSurviveARestart) {
  TempDir dir;
  std::string token, worker_id, job_id;
  {
    auto hub = start_hub(dir.path);
    ASSERT_TRUE(hub);
    token = hub->token();
    HubAddress a{"http://127.0.0.1:" + std::to_string(hub->port()), token, nullptr};
    auto w = hub_register_worker(a, {"w", {}, std::nullopt, true, false, std::nullopt});
    ASSERT_TRUE(w);
    worker_id = w->id;
    HubJobSubmit s;
    s.watch_dir = "~/in";
    s.file_name = "f";
    s.file_b64 = "ZmlsZSBieXRlcw==";
    s.project_name = "P";
    auto j = hub_submit_job(a, s);
    ASSERT_TRUE(j);
    job_id = j->id;
    hub->stop();
  }
  auto text = store::read_file(dir.path / kHubStateFile);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(job_id), std::string::npos);
  // The job's file is kept beside the state, not inside it.
  EXPECT_EQ(text->find("ZmlsZSBieXRlcw=="), std::string::npos);
  auto hub = start_hub(dir.path);
  ASSERT_TRUE(hub);
  EXPECT_EQ(hub->token(), token);
  HubAddress a{"http://127.0.0.1:" + std::to_string(hub->port()), token, nullptr};
  auto claimed = hub_claim_job(a, {worker_id, {}});
  ASSERT_TRUE(claimed && *claimed);
  EXPECT_EQ((*claimed)->id, job_id);
  EXPECT_EQ((*claimed)->file_b64, "ZmlsZSBieXRlcw==");
  ASSERT_TRUE(hub_complete_job(a, job_id, {true, "done"}));
  EXPECT_FALSE(fs::exists(dir.path / "yard_hub_files" / (job_id + ".b64")));
}

// A new worker, a new job, a lease and a completion are answered once they are on disk: the state
// file holds each as soon as its answer is in, with the hub still running (killed then, it would
// have them after a restart).
TEST(YardHub, EveryChangeIsOnDiskWhenItIsAnswered) {
  TempDir dir;
  auto hub = start_hub(dir.path);
  ASSERT_TRUE(hub);
  HubAddress a{"http://127.0.0.1:" + std::to_string(hub->port()), hub->token(), nullptr};
  auto on_disk = [&] { return store::read_file(dir.path / kHubStateFile).value_or(""); };
  auto job_state = [&](const std::string& id) {
    auto doc = json::parse_strict(on_disk(), kHubStateMaxDepth);
    if (!doc) return std::string("unreadable");
    for (const auto& j : (*doc)["jobs"])
      if (j.value("id", "") == id) return j.value("state", std::string("?"));
    return std::string("missing");
  };
  auto w = hub_register_worker(a, {"w", {}, std::nullopt, true, false, std::nullopt});
  ASSERT_TRUE(w);
  EXPECT_NE(on_disk().find(w->id), std::string::npos);
  HubJobSubmit s;
  s.watch_dir = "~/in";
  s.file_name = "f";
  s.file_b64 = "ZmlsZQ==";
  s.project_name = "P";
  auto j = hub_submit_job(a, s);
  ASSERT_TRUE(j);
  EXPECT_EQ(job_state(j->id), "queued");
  EXPECT_TRUE(fs::is_regular_file(dir.path / "yard_hub_files" / (j->id + ".b64")));
  auto claimed = hub_claim_job(a, {w->id, {}});
  ASSERT_TRUE(claimed && *claimed);
  EXPECT_EQ(job_state(j->id), "leased");
  ASSERT_TRUE(hub_complete_job(a, j->id, {true, "done"}));
  EXPECT_EQ(job_state(j->id), "done");
  // An update and a deletion too: a hub killed right after the answer comes back with them.
  UpdateWorkerRequest rename;
  rename.name = "renamed-worker";
  ASSERT_TRUE(hub_update_worker(a, w->id, rename));
  EXPECT_NE(on_disk().find("renamed-worker"), std::string::npos);
  ASSERT_TRUE(hub_delete_worker(a, w->id));
  auto doc = json::parse_strict(on_disk(), kHubStateMaxDepth);
  ASSERT_TRUE(doc);
  EXPECT_TRUE((*doc)["workers"].empty()) << on_disk();
}

// A change the hub cannot write is refused with 503 and taken back: the sender's next try is the
// only one that counts (one worker, one job), a refused lease leaves the job to be claimed again,
// and a refused completion keeps the job and its file until one is written.
TEST(YardHub, AChangeThatCannotBeWrittenIsTakenBack) {
  TempDir dir;
  auto hub = start_hub(dir.path);
  ASSERT_TRUE(hub);
  HubAddress a{"http://127.0.0.1:" + std::to_string(hub->port()), hub->token(), nullptr};
  const fs::path state_file = dir.path / kHubStateFile;
  // A folder in the state file's place: no write of the state goes through.
  auto block = [&] {
    fs::remove(state_file);
    fs::create_directory(state_file);
  };
  auto unblock = [&] { fs::remove(state_file); };
  auto refused = [](const auto& r) { return !r && r.error().find("503") != std::string::npos; };
  const RegisterRequest reg{"w", {}, std::nullopt, true, false, std::nullopt};
  HubJobSubmit s;
  s.watch_dir = "~/in";
  s.file_name = "f";
  s.file_b64 = "ZmlsZQ==";
  s.project_name = "P";

  block();
  auto w_refused = hub_register_worker(a, reg);
  EXPECT_TRUE(refused(w_refused)) << (w_refused ? "registered" : w_refused.error());
  unblock();
  auto w = hub_register_worker(a, reg);
  ASSERT_TRUE(w) << w.error();
  auto workers = hub_list_workers(a);
  ASSERT_TRUE(workers);
  EXPECT_EQ(workers->size(), 1u);

  block();
  auto j_refused = hub_submit_job(a, s);
  EXPECT_TRUE(refused(j_refused)) << (j_refused ? "queued" : j_refused.error());
  unblock();
  auto j = hub_submit_job(a, s);
  ASSERT_TRUE(j) << j.error();
  auto jobs = hub_list_jobs(a);
  ASSERT_TRUE(jobs);
  ASSERT_EQ(jobs->size(), 1u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path / "yard_hub_files"), fs::directory_iterator()), 1);  // one file

  block();
  auto c_refused = hub_claim_job(a, {w->id, {}});
  EXPECT_TRUE(refused(c_refused)) << (c_refused ? "leased" : c_refused.error());
  unblock();
  auto claimed = hub_claim_job(a, {w->id, {}});
  ASSERT_TRUE(claimed && *claimed) << (claimed ? "nothing to claim" : claimed.error());
  EXPECT_EQ((*claimed)->id, j->id);
  EXPECT_EQ((*claimed)->lease_count, 1u);

  const fs::path job_file = dir.path / "yard_hub_files" / (j->id + ".b64");
  block();
  auto done_refused = hub_complete_job(a, j->id, {true, "done"});
  EXPECT_TRUE(refused(done_refused)) << (done_refused ? "completed" : done_refused.error());
  EXPECT_TRUE(fs::is_regular_file(job_file));
  jobs = hub_list_jobs(a);
  ASSERT_TRUE(jobs && jobs->size() == 1u);
  EXPECT_EQ(jobs->front().state, JobState::Leased);
  unblock();
  ASSERT_TRUE(hub_complete_job(a, j->id, {true, "done"}));
  EXPECT_FALSE(fs::exists(job_file));
  jobs = hub_list_jobs(a);
  ASSERT_TRUE(jobs && jobs->size() == 1u);
  EXPECT_EQ(jobs->front().state, JobState::Done);

  // An update and a deletion refused are taken back: the worker keeps its name, and a deleted
  // one keeps its place and the job leased to it.
  auto j2 = hub_submit_job(a, s);
  ASSERT_TRUE(j2) << j2.error();
  ASSERT_TRUE(hub_claim_job(a, {w->id, {}}));
  UpdateWorkerRequest rename;
  rename.name = "renamed";
  block();
  auto u_refused = hub_update_worker(a, w->id, rename);
  EXPECT_TRUE(refused(u_refused)) << (u_refused ? "updated" : u_refused.error());
  auto d_refused = hub_delete_worker(a, w->id);
  EXPECT_TRUE(refused(d_refused)) << (d_refused ? "deleted" : d_refused.error());
  unblock();
  workers = hub_list_workers(a);
  ASSERT_TRUE(workers && workers->size() == 1u);
  EXPECT_EQ(workers->front().name, "w");
  jobs = hub_list_jobs(a);
  ASSERT_TRUE(jobs);
  for (const auto& job : *jobs)
    if (job.id == j2->id) {
      EXPECT_EQ(job.state, JobState::Leased);
      EXPECT_EQ(job.worker_id, w->id);
    }
  ASSERT_TRUE(hub_delete_worker(a, w->id));
  workers = hub_list_workers(a);
  ASSERT_TRUE(workers && workers->empty());
}

// On a full disk every change is refused and taken back, a deletion and an update as well as a
// new worker: none is answered 200 and lost at the next start.
TEST(YardHub, AFullDiskRefusesEveryChange) {
  TempDir dir;
  const fs::path mount = dir.path / "small";
  fs::create_directories(mount);
  if (::geteuid() != 0 || std::system(("mount -t tmpfs -o size=1m tmpfs '" + mount.string() + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "a small tmpfs cannot be mounted here";
  struct Unmount {
    fs::path at;
    ~Unmount() { (void)std::system(("umount '" + at.string() + "'").c_str()); }
  } unmount{mount};
  auto hub = start_hub(mount);
  ASSERT_TRUE(hub);
  HubAddress a{"http://127.0.0.1:" + std::to_string(hub->port()), hub->token(), nullptr};
  auto w = hub_register_worker(a, {"w", {}, std::nullopt, true, false, std::nullopt});
  ASSERT_TRUE(w) << w.error();
  // The rest of the disk taken by a file of the user's.
  {
    std::ofstream fill(mount / "filler", std::ios::binary);
    const std::string block(64 * 1024, 'x');
    while (fill.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  auto refused = [](const auto& r) { return !r && r.error().find("503") != std::string::npos; };
  UpdateWorkerRequest rename;
  rename.name = "renamed";
  auto u = hub_update_worker(a, w->id, rename);
  EXPECT_TRUE(refused(u)) << (u ? "updated" : u.error());
  auto d = hub_delete_worker(a, w->id);
  EXPECT_TRUE(refused(d)) << (d ? "deleted" : d.error());
  auto r = hub_register_worker(a, {"w2", {}, std::nullopt, true, false, std::nullopt});
  EXPECT_TRUE(refused(r)) << (r ? "registered" : r.error());
  auto workers = hub_list_workers(a);
  ASSERT_TRUE(workers && workers->size() == 1u);
  EXPECT_EQ(workers->front().name, "w");
  // With room again, the deletion is kept and answered.
  fs::remove(mount / "filler");
  ASSERT_TRUE(hub_delete_worker(a, w->id));
  auto doc = json::parse_strict(store::read_file(mount / kHubStateFile).value_or(""), kHubStateMaxDepth);
  ASSERT_TRUE(doc);
  EXPECT_TRUE((*doc)["workers"].empty());
  hub->stop();
}

// An idle hub leaves its state file alone: a known worker's heartbeats and empty claims are not
// written at each round of the save timer, while a new job is on disk as soon as it is answered.
TEST(YardHub, AnIdleHubDoesNotRewriteItsState) {
  TempDir dir;
  auto hub = start_hub(dir.path);
  ASSERT_TRUE(hub);
  HubAddress a{"http://127.0.0.1:" + std::to_string(hub->port()), hub->token(), nullptr};
  const fs::path file = dir.path / kHubStateFile;
  auto inode = [&] {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
  };
  auto w = hub_register_worker(a, {"w", {}, std::nullopt, true, false, std::nullopt});
  ASSERT_TRUE(w);
  const ino_t written = inode();
  ASSERT_NE(written, ino_t{0});
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(hub_heartbeat(a, w->id));
    auto none = hub_claim_job(a, {w->id, {}});
    EXPECT_TRUE(none && !*none);
  }
  const std::uint64_t rounds = hub->save_rounds();
  ASSERT_TRUE(wd::testsupport::wait_until([&] { return hub->save_rounds() >= rounds + 3; }));
  EXPECT_EQ(inode(), written) << "the state was written again with nothing new in it";
  HubJobSubmit s;
  s.watch_dir = "~/in";
  s.file_name = "f";
  s.file_b64 = "ZmlsZQ==";
  s.project_name = "P";
  ASSERT_TRUE(hub_submit_job(a, s));
  EXPECT_NE(inode(), written);
}

// A second hub on the same files would save over the first one's jobs: it is refused, in words,
// while the first runs, and starts once the first has stopped.
TEST(YardHub, OneHubAtATimePerDataFolder) {
  TempDir dir;
  auto first = start_hub(dir.path);
  ASSERT_TRUE(first);
  HubServerOptions o;
  o.listen = "127.0.0.1:0";
  o.data_dir = dir.path;
  auto second = HubServer::start(o);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("already runs with the data folder " + dir.path.string()), std::string::npos)
      << second.error();
  // Another folder is no matter.
  TempDir other;
  EXPECT_TRUE(start_hub(other.path));
  first->stop();
  EXPECT_TRUE(start_hub(dir.path));
}

TEST(YardHubState, LabelsAndLeases) {
  struct Case {
    std::vector<std::string> required, offered;
    bool match;
  };
  const Case cases[] = {{{}, {}, true},
                        {{"gpu"}, {"GPU", "cpu"}, true},
                        {{" gpu ", ""}, {"gpu"}, true},
                        {{"gpu", "win"}, {"gpu"}, false},
                        {{"gpu"}, {}, false}};
  for (const auto& c : cases) EXPECT_EQ(labels_match(c.required, c.offered), c.match);

  HubState st;
  auto w1 = st.register_worker({"w1", {"slow"}, std::nullopt, true, false, std::nullopt}, "", 1000);
  auto w2 = st.register_worker({"w2", {"slow"}, std::nullopt, true, false, std::nullopt}, "", 1000);
  HubJobSubmit s;
  s.require_labels = {"slow"};
  auto job = st.submit(s, 1000);
  auto c1 = st.claim({w1.id, {"slow"}}, 1001);
  ASSERT_TRUE(c1 && *c1);
  // w1 goes silent; w2 keeps polling. Before 46 s nothing moves, after it the job is leased again.
  auto early = st.claim({w2.id, {"slow"}}, 1001 + 45);
  ASSERT_TRUE(early);
  EXPECT_FALSE(*early);
  auto late = st.claim({w2.id, {"slow"}}, 1001 + 46);
  ASSERT_TRUE(late && *late);
  EXPECT_EQ((*late)->id, job.id);
  EXPECT_EQ((*late)->worker_id, w2.id);
  EXPECT_EQ((*late)->lease_count, 2u);
  auto done = st.complete(job.id, {true, "2 node(s) ok"}, 1050);
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->file_b64.empty());
  // A heartbeat keeps a lease.
  auto job2 = st.submit(s, 1100);
  ASSERT_TRUE(st.claim({w1.id, {"slow"}}, 1100));
  st.heartbeat(w1.id, 1140);
  auto kept = st.claim({w2.id, {"slow"}}, 1170);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(*kept);
  EXPECT_EQ(st.find_job(job2.id)->worker_id, w1.id);
}

TEST(YardHubClient, AddressHelpers) {
  EXPECT_TRUE(is_local_hub_url(""));
  EXPECT_TRUE(is_local_hub_url(" http://LOCALHOST:7788/ "));
  EXPECT_TRUE(is_local_hub_url("http://127.0.0.1:9000"));
  EXPECT_TRUE(is_local_hub_url("http://[::1]:9000"));
  EXPECT_FALSE(is_local_hub_url("http://127.0.0.1.evil.example:7788"));
  EXPECT_FALSE(is_local_hub_url("http://notlocalhost:7788"));
  EXPECT_FALSE(is_local_hub_url("http://10.0.0.5:7788/localhost"));
  EXPECT_EQ(hub_bind_addr("http://127.0.0.1:9000/"), "127.0.0.1:9000");
  EXPECT_EQ(hub_bind_addr("localhost"), "127.0.0.1:7788");
  EXPECT_EQ(hub_bind_addr("http://localhost:90x", "0.0.0.0"), "0.0.0.0:7788");
  EXPECT_EQ(parse_worker_labels(" gpu, ;win ;; big gpu "), (std::vector<std::string>{"gpu", "win", "big gpu"}));
  EXPECT_NE(describe_hub_error("http://h:1", "Couldn't connect to server").find("workdeck yard hub"), std::string::npos);
  EXPECT_EQ(describe_hub_error("http://h:1", "hub answered 404: unknown worker"), "hub answered 404: unknown worker");
  EXPECT_FALSE(machine_name().empty());
  auto big = encode_job_file(std::string(kMaxJobFileBytes + 1, 'x'));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "file too large for hub job (16777217 bytes, max 16777216)");
  EXPECT_TRUE(encode_job_file(std::string(kMaxJobFileBytes, 'x')));
  auto bad = decode_job_file("**");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("invalid file_b64: ", 0), 0u);
  EXPECT_EQ(*decode_job_file(" aGk= \n"), "hi");
}

TEST(YardHubClient, IdentityKeepsTheTokenSealed) {
  TempDir dir;
  ASSERT_TRUE(save_worker_identity(dir.path, {"http://127.0.0.1:7788", "w-1", "pc", "secret-token-value"}));
  auto text = store::read_file(dir.path / kWorkerIdentityFile);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("secret-token-value"), std::string::npos);
  auto id = load_worker_identity(dir.path);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->token, "secret-token-value");
  EXPECT_EQ(id->worker_id, "w-1");
  delete_worker_identity(dir.path);
  EXPECT_FALSE(load_worker_identity(dir.path));
  EXPECT_FALSE(load_worker_identity(std::nullopt));
}

}  // namespace
}  // namespace wd::yard

namespace wd::yard {
namespace {

std::string nested_arrays(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

std::string job_body(const std::string& workflow) {
  return R"({"watch_dir":"~/in","file_name":"a","file_b64":"aGk=","project_name":"P","workflow":)" + workflow + "}";
}

TEST(YardHubHostilePeers, DeepNestingIsRefusedAndTheStateStaysSmall) {
  TempDir dir;
  auto hub = start_hub(dir.path);
  ASSERT_TRUE(hub);
  const std::string base = "http://127.0.0.1:" + std::to_string(hub->port());
  auto post_job = [&](const std::string& body) {
    http::Request req;
    req.method = "POST";
    req.url = base + "/v1/jobs";
    req.headers = {{"Authorization", "Bearer " + hub->token()}, {"Content-Type", "application/json"}};
    req.body = body;
    auto r = http::send(req);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? r->status : -1;
  };
  for (int depth : {100000, 20000, 5000, 1000, kHubBodyMaxDepth}) {
    EXPECT_EQ(post_job(job_body(nested_arrays(depth))), 400) << depth;
    EXPECT_EQ(curl_status(base + "/health"), 200) << "the hub ended after a body nested " << depth << " deep";
  }
  // The deepest accepted workflow, and a wide one inside it, are kept as received.
  const std::string deep = nested_arrays(kHubBodyMaxDepth - 2);
  std::string wide = "[[[[[[[[";
  for (int i = 0; i < 20000; ++i) wide += i ? ",[]" : "[]";
  wide += "]]]]]]]]";
  EXPECT_EQ(post_job(job_body(deep)), 201);
  EXPECT_EQ(post_job(job_body(wide)), 201);
  hub->stop();
  auto text = store::read_file(dir.path / kHubStateFile);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(deep), std::string::npos);
  EXPECT_NE(text->find(wide), std::string::npos);
  EXPECT_LT(text->size(), 4 * (deep.size() + wide.size()) + 4096);
  // And it reads back.
  auto again = start_hub(dir.path);
  ASSERT_TRUE(again);
  HubAddress a{base.substr(0, base.rfind(':') + 1) + std::to_string(again->port()), again->token(), nullptr};
  auto jobs = hub_list_jobs(a);
  ASSERT_TRUE(jobs);
  EXPECT_EQ(jobs->size(), 2u);
}

TEST(YardHubHostilePeers, AStrangersBodyIsNotReadAndConnectionsAreCapped) {
  TempDir dir;
  HubServerOptions o;
  o.listen = "127.0.0.1:0";
  o.data_dir = dir.path;
  o.max_connections = 3;
  auto started = HubServer::start(o);
  ASSERT_TRUE(started) << started.error();
  auto& hub = *started;

  // A 30 MB body announced without a token is answered at once, before a byte of it is sent.
  RawConnection stranger(hub->port());
  ASSERT_TRUE(stranger.send_text("POST /v1/jobs HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                 "Content-Length: 31457280\r\n\r\n"));
  const std::string answer = stranger.read_until_quiet();
  EXPECT_EQ(answer.rfind("HTTP/1.1 401", 0), 0u) << answer;
  EXPECT_EQ(stranger.read_until_quiet(), "");  // and the hub hangs up

  // With every place taken by idle keep-alive peers, a newcomer takes the oldest one's place.
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<RawConnection>(hub->port()));
    ASSERT_TRUE(idle.back()->send_text("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_NE(idle.back()->read_until_quiet().find("200 OK"), std::string::npos);
  }
  RawConnection extra(hub->port());
  extra.send_text("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(extra.read_until_quiet().find("200 OK"), std::string::npos);
  EXPECT_EQ(idle.front()->read_until_quiet(), "");  // let go between requests, as HTTP allows
}

std::string answer_status(const std::string& answer) { return answer.substr(0, std::min<std::size_t>(answer.size(), 12)); }

// Peers that never finish a request head, reopening whenever the hub lets one go, while a worker
// asks for the job list over and over: every worker request is answered, every stranger the hub
// lets go is told why (503 or 408), none is dropped without a word.
TEST(YardHubHostilePeers, StrangersHoldingConnectionsCannotLockWorkersOut) {
  struct Stranger {
    std::unique_ptr<RawConnection> conn;
    std::string got;
  };
  struct Case {
    const char* name;
    int strangers;
    std::string opening;  // what a stranger sends when it connects
    bool trickles;        // and then one more byte every few milliseconds
    std::size_t places;   // waiting places per address
  };
  const std::string slow = "GET /v1/jobs HTTP/1.1\r\nHost: x\r\nX-Slow: ";
  // With few places per address a worker sharing the strangers' address (behind one NAT, or
  // on the hub's own machine) must be read before the places turn over.
  const Case cases[] = {{"idle connections", 80, "", false, 32},
                        {"slow heads", 200, slow, true, 32},
                        {"slow heads, four places per address", 200, slow, true, 4}};
  for (const auto& c : cases) {
    TempDir dir;
    HubServerOptions o;
    o.listen = "127.0.0.1:0";
    o.data_dir = dir.path;
    o.max_pending_per_peer = c.places;
    auto started = HubServer::start(o);
    ASSERT_TRUE(started) << started.error();
    auto& hub = *started;
    const std::string ask = "GET /v1/jobs HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + hub->token() + "\r\n\r\n";
    std::vector<Stranger> strangers(static_cast<std::size_t>(c.strangers));
    int answered = 0, silent = 0;
    auto open = [&](Stranger& s) {
      s.conn = std::make_unique<RawConnection>(hub->port());
      s.got.clear();
      if (!c.opening.empty()) s.conn->send_text(c.opening);
    };
    for (auto& s : strangers) open(s);
    int served = 0;
    std::string refused_worker;
    for (int round = 0; round < 20; ++round) {
      RawConnection worker(hub->port());
      ASSERT_TRUE(worker.send_text(ask));
      std::string reply;
      const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      bool done = false;
      auto next_trickle = std::chrono::steady_clock::now();
      while (!done && std::chrono::steady_clock::now() < guard) {
        const bool trickle = c.trickles && std::chrono::steady_clock::now() >= next_trickle;
        if (trickle) next_trickle = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        std::vector<pollfd> fds;
        fds.push_back({worker.fd, POLLIN, 0});
        for (auto& s : strangers) fds.push_back({s.conn->fd, POLLIN, 0});
        ::poll(fds.data(), fds.size(), 5);
        char buf[4096];
        if (fds[0].revents) {
          ssize_t n = ::recv(worker.fd, buf, sizeof buf, 0);
          if (n > 0) reply.append(buf, static_cast<std::size_t>(n));
          done = n <= 0 || (reply.find("\r\n\r\n") != std::string::npos && reply.back() == ']');
        }
        for (std::size_t i = 0; i < strangers.size(); ++i) {
          auto& s = strangers[i];
          if (fds[i + 1].revents) {
            ssize_t n = ::recv(s.conn->fd, buf, sizeof buf, 0);
            if (n > 0) {
              s.got.append(buf, static_cast<std::size_t>(n));
              continue;
            }
            const std::string st = answer_status(s.got);
            if (st == "HTTP/1.1 503" || st == "HTTP/1.1 408") ++answered;
            else ++silent;
            open(s);
          } else if (trickle) {
            s.conn->send_text("a");
          }
        }
      }
      if (answer_status(reply) == "HTTP/1.1 200") ++served;
      else if (refused_worker.empty()) refused_worker = "round " + std::to_string(round) + ": \"" + reply + "\"";
    }
    EXPECT_EQ(served, 20) << c.name << ", first worker request not served, " << refused_worker;
    EXPECT_GT(answered, 0) << c.name;
    EXPECT_EQ(silent, 0) << c.name;
  }
}

// A head that does not arrive in time is answered 408; a body on a route that takes none is
// refused before a byte of it is read.
TEST(YardHubHostilePeers, LateHeadsAndUnwantedBodies) {
  TempDir dir;
  HubServerOptions o;
  o.listen = "127.0.0.1:0";
  o.data_dir = dir.path;
  o.header_time = std::chrono::milliseconds(300);
  o.body_time = std::chrono::seconds(1);
  auto started = HubServer::start(o);
  ASSERT_TRUE(started) << started.error();
  auto& hub = *started;

  RawConnection late(hub->port());
  ASSERT_TRUE(late.send_text("GET /health HTTP/1.1\r\nHost: x\r\n"));
  EXPECT_EQ(answer_status(late.read_until_quiet()), "HTTP/1.1 408");

  const std::string auth = "Authorization: Bearer " + hub->token() + "\r\n";
  const std::pair<const char*, std::string> heads[] = {
      {"health with a length", "GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 33554432\r\n\r\n"},
      {"health chunked", "GET /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"job list", "GET /v1/jobs HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: 1000000\r\n\r\n"},
      {"worker removal", "DELETE /v1/workers/w HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: 9000000\r\n\r\n"},
  };
  for (const auto& [name, head] : heads) {
    RawConnection peer(hub->port());
    ASSERT_TRUE(peer.send_text(head)) << name;
    const std::string answer = peer.read_until_quiet();
    EXPECT_EQ(answer_status(answer), "HTTP/1.1 400") << name << ": " << answer;
    EXPECT_NE(answer.find("this route takes no request body"), std::string::npos) << name;
  }
  RawConnection plain(hub->port());
  ASSERT_TRUE(plain.send_text("GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_EQ(answer_status(plain.read_until_quiet()), "HTTP/1.1 200");

  // Requests whose sizes lie are answered with the reason, not dropped.
  const std::string post = "POST /v1/jobs HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Type: application/json\r\n";
  const struct {
    const char* name;
    std::string text;
    const char* status;
    const char* reason;
  } lies[] = {
      {"a length longer than the body", post + "Content-Length: 100000\r\n\r\n{}", "HTTP/1.1 408",
       "request body not received in time"},
      {"two lengths", "GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       "HTTP/1.1 400", "malformed request"},
      {"a chunk longer than it says", post + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}}}\r\n0\r\n\r\n",
       "HTTP/1.1 400", "malformed request"},
  };
  for (const auto& lie : lies) {
    RawConnection peer(hub->port());
    ASSERT_TRUE(peer.send_text(lie.text)) << lie.name;
    const std::string answer = peer.read_until_quiet();
    EXPECT_EQ(answer_status(answer), lie.status) << lie.name << ": " << answer;
    EXPECT_NE(answer.find(lie.reason), std::string::npos) << lie.name << ": " << answer;
  }
}


// Requests sent back to back in one write (HTTP/1.1 pipelining) are each answered, in order, on
// the connection they came on: a head that arrived with the one before is not left waiting for
// bytes that will never come.
TEST(YardHub, PipelinedRequestsAreAllAnswered) {
  TempDir dir;
  HubServerOptions o;
  o.listen = "127.0.0.1:0";
  o.data_dir = dir.path;
  o.header_time = std::chrono::seconds(20);
  auto started = HubServer::start(o);
  ASSERT_TRUE(started) << started.error();
  auto& hub = *started;
  const std::string auth = "Authorization: Bearer " + hub->token() + "\r\n";
  const std::string health = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string jobs = "GET /v1/jobs HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n";
  const std::string body = R"({"name":"w","labels":["a"]})";
  const std::string reg = "POST /v1/workers HTTP/1.1\r\nHost: x\r\n" + auth +
                          "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body;
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"two health checks", {health, health}},
      {"three with a job list between", {health, jobs, health}},
      {"a request with a body first", {reg, health, jobs}},
  };
  for (const auto& [name, requests] : cases) {
    RawConnection peer(hub->port());
    std::string all;
    for (const auto& r : requests) all += r;
    ASSERT_TRUE(peer.send_text(all)) << name;
    std::string got;
    std::size_t answers = 0;
    // Each answer is read whole (its length is in its head); the guard only stops a hang.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (answers < requests.size() && std::chrono::steady_clock::now() < until) {
      const std::string part = peer.read_until_quiet(15000);
      if (part.empty()) break;
      got += part;
      answers = 0;
      for (std::size_t at = got.find("HTTP/1.1 "); at != std::string::npos; at = got.find("HTTP/1.1 ", at + 1)) ++answers;
    }
    EXPECT_EQ(answers, requests.size()) << name << ": " << got;
    EXPECT_EQ(got.find("HTTP/1.1 4"), std::string::npos) << name << ": " << got;
  }
}

// The state file, the worker's identity and the hub's answers to a worker, each nested far deeper
// than the program writes them: a store is kept aside and the hub starts empty, an answer fails.
// A hub that answers with more than any of its answers can hold (a job with its file at most) is
// not read on: the transfer ends at the bound, however valid what came so far.
TEST(YardHubHostilePeers, AnAnswerPastTheBoundIsNotReadOn) {
  std::string workers = "[";
  const std::string one = R"({"id":"w-000000","name":"pc","labels":["gpu"],"os":"linux","cpu":true,"gpu":false,"last_seen":1})";
  while (workers.size() < (40u << 20)) workers += (workers.size() > 1 ? "," : "") + one;
  workers += "]";
  testsupport::LoopbackServer fake;
  fake.route("/v1/workers", [&](const auto&) { return testsupport::reply(200, workers, {{"Content-Type", "application/json"}}); });
  HubAddress hub{fake.url(""), "t", nullptr};
  auto listed = hub_list_workers(hub);
  ASSERT_FALSE(listed) << listed->size() << " workers read";
  EXPECT_NE(listed.error().find("answer larger than 33554432 bytes"), std::string::npos) << listed.error();
  // Within the bound it is read.
  workers = "[" + one + "]";
  auto small = hub_list_workers(hub);
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(small->size(), 1u);
}

TEST(YardHubHostilePeers, StoresAndAnswersNestedTooDeepAreRefused) {
  const std::string deep = testsupport::deep_array();
  // `text` with an unused member holding the deep value as its first member.
  auto with_deep = [&](std::string text) { return text.insert(text.find('{') + 1, "\"a\":" + deep + ","); };
  TempDir dir;
  std::string jobs_answer;
  {
    auto hub = start_hub(dir.path);
    ASSERT_TRUE(hub);
    HubAddress a{"http://127.0.0.1:" + std::to_string(hub->port()), hub->token(), nullptr};
    HubJobSubmit s;
    s.watch_dir = "~/in";
    s.file_name = "f";
    s.file_b64 = "aGk=";
    s.project_name = "P";
    ASSERT_TRUE(hub_submit_job(a, s));
    http::Request req;
    req.url = a.url + "/v1/jobs";
    req.headers = {{"Authorization", "Bearer " + a.token}};
    auto r = http::send(req);
    ASSERT_TRUE(r && r->status == 200);
    jobs_answer = r->body;
    hub->stop();
  }
  // The worker reads the hub's answer.
  testsupport::LoopbackServer fake;
  fake.route("/v1/jobs", [&](const auto&) { return testsupport::reply(200, with_deep(jobs_answer), {{"Content-Type", "application/json"}}); });
  HubAddress fake_hub{fake.url(""), "t", nullptr};
  auto jobs = hub_list_jobs(fake_hub);
  ASSERT_FALSE(jobs);
  EXPECT_NE(jobs.error().find("too deep"), std::string::npos) << jobs.error();
  fake.route("/v1/jobs", [&](const auto&) { return testsupport::reply(200, jobs_answer, {{"Content-Type", "application/json"}}); });
  ASSERT_TRUE(hub_list_jobs(fake_hub));

  // The hub's state.
  auto state = store::read_file(dir.path / kHubStateFile);
  ASSERT_TRUE(state);
  ASSERT_TRUE(store::write_atomic(dir.path / kHubStateFile, with_deep(*state)));
  auto hub = start_hub(dir.path);
  ASSERT_TRUE(hub);
  HubAddress a{"http://127.0.0.1:" + std::to_string(hub->port()), hub->token(), nullptr};
  auto listed = hub_list_jobs(a);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  bool kept = false;
  for (const auto& e : fs::directory_iterator(dir.path))
    kept = kept || e.path().filename().string().rfind(std::string(kHubStateFile) + ".unreadable-", 0) == 0;
  EXPECT_TRUE(kept);

  // The worker's identity.
  ASSERT_TRUE(save_worker_identity(dir.path, {"http://127.0.0.1:7788", "w-1", "pc", "secret-token-value"}));
  auto identity = store::read_file(dir.path / kWorkerIdentityFile);
  ASSERT_TRUE(identity);
  ASSERT_TRUE(store::write_atomic(dir.path / kWorkerIdentityFile, with_deep(*identity)));
  EXPECT_FALSE(load_worker_identity(dir.path));
}

}  // namespace
}  // namespace wd::yard
