// Sends through the module's model against the loopback server: cookies go to the project and
// host they came from, Stop leaves no trace, the history keeps twelve, responses are cached per
// request, listen rules set variables; and a cookie jar written by curl reads as the same pairs.
#include "api_bench/panel_model.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "api_bench/constructors.hpp"
#include "api_bench/store.hpp"
#include "common/seal.hpp"
#include "support/loopback_server.hpp"
#include "temp_data_dir.hpp"
#include "support/wait.hpp"

namespace wd::api_bench {
namespace {

using namespace std::chrono_literals;
using testsupport::LoopbackServer;
using testsupport::RecordedRequest;
using testsupport::reply;

class ModelSends : public ::testing::Test {
 protected:
  testing::TempDataDir dir;
  LoopbackServer server;
  jobs::JobRunner runner;
  ApiBenchModel m;

  void SetUp() override {
    server.route("/login", [](const RecordedRequest&) {
      return reply(200, R"({"data":{"token":"T-42"}})",
                   {{"Content-Type", "application/json"}, {"Set-Cookie", "sid=s1; Path=/; HttpOnly"}});
    });
    server.route("/slow", [](const RecordedRequest&) {
      auto r = reply(200, "late", {{"Set-Cookie", "late=1"}});
      r.delay = 3000ms;
      return r;
    });
    server.route("/echo", [](const RecordedRequest&) { return reply(200, "ok"); });
    server.route("/denied", [](const RecordedRequest&) {
      return reply(401, "Please LOG IN first", {{"Set-Cookie", "bad=1"}, {"Content-Type", "text/plain"}});
    });
    // Two projects, each with one folder and one request.
    for (const char* name : {"A", "B"}) {
      ProjectItem p = new_project_item(name);
      FolderItem f = new_folder_item("F");
      RequestItem r = new_request_item("r");
      f.selected_request = r.id;
      f.requests.push_back(r);
      p.selected_folder = f.id;
      p.folders.push_back(f);
      m.store.items.push_back(p);
    }
    m.store.selected = m.store.items[0].id;
  }

  RequestItem& req(std::size_t project) { return m.store.items[project].folders[0].requests[0]; }

  std::string finish() {
    std::optional<std::string> s;
    if (wd::testsupport::wait_until([&] { return (s = take_send_result(m, runner)).has_value(); })) return *s;
    ADD_FAILURE() << "no result";
    return {};
  }
  // A send that finished while the file was being written left its entry to a second write,
  // which the frame's poll starts once the first ends: wait until no write runs or waits.
  void wait_history_written() {
    while (true) {
      runner.wait_idle();
      (void)poll_history_save(m.runtime, runner);
      if (!m.runtime.history_save.running() && !m.runtime.history_save_again) return;
    }
  }
};

TEST_F(ModelSends, CookiesLandInTheSentProjectAndReturnOnlyToTheirHost) {
  req(0).url = server.url("/login");
  req(0).listen = {new_kv_item("token", "data.token")};
  req(0).listen_target = ListenTarget::Globals;
  EXPECT_EQ(start_send(m, runner), "ApiBench: Sending\xE2\x80\xA6");
  m.store.selected = m.store.items[1].id;  // the user moves on before the answer
  const std::string status = finish();
  EXPECT_EQ(status.rfind("ApiBench: 200 OK", 0), 0u) << status;
  EXPECT_NE(status.find("token"), std::string::npos) << status;
  ASSERT_EQ(m.store.items[0].cookies.size(), 1u);
  EXPECT_EQ(m.store.items[0].cookies[0].host, "127.0.0.1");
  EXPECT_TRUE(m.store.items[1].cookies.empty());
  ASSERT_EQ(m.store.items[0].globals.size(), 1u);
  EXPECT_EQ(m.store.items[0].globals[0].value, "T-42");
  EXPECT_TRUE(m.dirty);

  // Back in project A: the cookie goes to 127.0.0.1, not to localhost.
  m.store.selected = m.store.items[0].id;
  req(0).url = server.url("/echo");
  start_send(m, runner);
  finish();
  std::string localhost_url = server.url("/echo");
  localhost_url.replace(localhost_url.find("127.0.0.1"), 9, "localhost");
  req(0).url = localhost_url;
  start_send(m, runner);
  finish();
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].header("Cookie"), std::optional<std::string>("sid=s1"));
  EXPECT_FALSE(seen[2].header("Cookie"));
}

TEST_F(ModelSends, StopMidReplyLeavesNoHistoryCookiesOrVariables) {
  req(0).url = server.url("/slow");
  req(0).listen = {new_kv_item("x", "data")};
  start_send(m, runner);
  ASSERT_TRUE(server.wait_for_requests(1, 60s));  // the server holds its answer back for seconds
  stop_send(*m.runtime.pending_send);
  EXPECT_EQ(finish(), "ApiBench: Stopped");
  EXPECT_TRUE(m.runtime.history.empty());
  EXPECT_TRUE(m.store.items[0].cookies.empty());
  EXPECT_TRUE(m.store.items[0].folders[0].locals.empty());
  EXPECT_EQ(m.runtime.current_response.error, std::optional<std::string>("Stopped"));
}

TEST_F(ModelSends, UnauthorizedAnswerKeepsItsCookiesOut) {
  req(0).url = server.url("/denied");
  start_send(m, runner);
  const std::string status = finish();
  EXPECT_NE(status.find("cookies not saved"), std::string::npos) << status;
  EXPECT_TRUE(m.store.items[0].cookies.empty());
}

TEST_F(ModelSends, ThirteenthSendDropsTheOldestAndResponsesAreCachedPerRequest) {
  for (int i = 0; i < 13; ++i) {
    req(0).url = server.url("/echo") + "?n=" + std::to_string(i);
    start_send(m, runner);
    finish();
  }
  ASSERT_EQ(m.runtime.history.size(), 12u);
  EXPECT_NE(m.runtime.history.front().url.find("n=12"), std::string::npos);
  EXPECT_NE(m.runtime.history.back().url.find("n=1"), std::string::npos);
  wait_history_written();
  EXPECT_EQ(load_send_history().size(), 12u);

  // Request A shows its answer; B, never sent, shows the empty view; A again from the cache.
  sync_shown_response(m);
  EXPECT_EQ(m.runtime.current_response.status, 200);
  m.store.selected = m.store.items[1].id;
  sync_shown_response(m);
  EXPECT_EQ(m.runtime.current_response.status, 0);
  m.store.selected = m.store.items[0].id;
  sync_shown_response(m);
  EXPECT_EQ(m.runtime.current_response.status, 200);
}

// A sealed variable's value goes to the server where the request names it (a header, the query,
// the body, the path) but is masked wherever the Timeline or the history file keeps it; a value
// holding a reference is sent as it stands.
TEST_F(ModelSends, SealedValuesAreSentButNeverKeptInClear) {
  KvItem key = new_kv_item("hmacKey", "K3y-S3cret");
  key.sealed = true;
  KvItem comment = new_kv_item("comment", "{{hmacKey}}");
  m.store.items[0].globals = {key, comment};
  req(0).url = server.url("/echo") + "?k={{hmacKey}}&c={{comment}}";
  req(0).method = "POST";
  req(0).headers = {new_kv_item("X-Api-Key", "{{hmacKey}}")};
  req(0).query = {new_kv_item("q", "a {{hmacKey}}")};
  req(0).body_kind = BodyKind::Raw;
  req(0).body_raw = "key={{hmacKey}}";
  start_send(m, runner);
  EXPECT_EQ(finish(), "ApiBench: 200 OK");
  ASSERT_EQ(server.requests().size(), 1u);
  const auto got = server.requests()[0];
  EXPECT_EQ(got.header("x-api-key"), "K3y-S3cret");
  EXPECT_EQ(got.target, "/echo?k=K3y-S3cret&c={{hmacKey}}&q=a+K3y-S3cret");
  EXPECT_EQ(got.body, "key=K3y-S3cret");

  for (const auto& line : m.runtime.current_response.lines()) EXPECT_EQ(line.text.find("S3cret"), std::string::npos) << line.text;
  ASSERT_EQ(m.runtime.history.size(), 1u);
  EXPECT_EQ(m.runtime.history[0].url.find("S3cret"), std::string::npos) << m.runtime.history[0].url;
  wait_history_written();
  const std::string file = serialize_send_history(load_send_history());
  EXPECT_EQ(file.find("S3cret"), std::string::npos) << file;
  EXPECT_NE(file.find("X-Api-Key: ********"), std::string::npos) << file;
}

// A send that fails on the way says what libcurl could not reach: a host that came from a sealed
// variable is masked in the error on the status line, in the Timeline and in the history, as in
// the rest of the request.
TEST_F(ModelSends, ASealedHostInAFailedSendsErrorIsMasked) {
  KvItem host = new_kv_item("innerHost", "localhost");
  host.sealed = true;
  m.store.items[0].globals = {host};
  req(0).url = "http://{{innerHost}}:1/x";  // nothing listens on port 1
  start_send(m, runner);
  const std::string status = finish();
  EXPECT_NE(status.find("Request failed"), std::string::npos) << status;
  EXPECT_EQ(status.find("localhost"), std::string::npos) << status;
  for (const auto& line : m.runtime.current_response.lines())
    EXPECT_EQ(line.text.find("localhost"), std::string::npos) << line.text;
  ASSERT_EQ(m.runtime.history.size(), 1u);
  ASSERT_TRUE(m.runtime.history[0].response.error);
  EXPECT_EQ(m.runtime.history[0].response.error->find("localhost"), std::string::npos);
  wait_history_written();
  const std::string file = serialize_send_history(load_send_history());
  EXPECT_EQ(file.find("localhost"), std::string::npos) << file;
}

// A Bearer token, a Basic password or a sealed variable that did not open here (sealed under
// the keyring of an earlier run) refuses the send with the reason: nothing reaches the server.
TEST_F(ModelSends, CredentialsThatDoNotOpenRefuseTheSend) {
  std::vector<std::uint8_t> other_key(32, 0x42);
  const std::string elsewhere = *wd::seal::seal("their-secret", other_key);
  // Sealed here, then one character changed: it reads as sealed text and does not open either.
  std::string damaged = *wd::seal::seal("my-secret");
  damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == 'A' ? 'B' : 'A';
  struct Case {
    const char* what;
    AuthKind auth;
    bool variable;
    const std::string* sealed;
  };
  for (const Case& c : {Case{"bearer", AuthKind::Bearer, false, &elsewhere}, Case{"basic", AuthKind::Basic, false, &elsewhere},
                        Case{"variable", AuthKind::None, true, &elsewhere},
                        Case{"one character damaged", AuthKind::Bearer, false, &damaged}}) {
    SCOPED_TRACE(c.what);
    const std::string& sealed = *c.sealed;
    RequestItem& r = req(0);
    r = new_request_item("r");
    m.store.items[0].folders[0].selected_request = r.id;
    r.url = server.url("/echo");
    r.auth_kind = c.auth;
    r.auth_username = "u";
    if (c.auth == AuthKind::Bearer) r.auth_token_unopened = sealed;
    if (c.auth == AuthKind::Basic) r.auth_password_unopened = sealed;
    m.store.items[0].globals.clear();
    if (c.variable) {
      KvItem v = new_kv_item("apiKey", "");
      v.value_unopened = sealed;
      v.sealed = true;
      m.store.items[0].globals = {v};
      r.headers = {new_kv_item("X-Api-Key", "{{apiKey}}")};
    }
    start_send(m, runner);
    EXPECT_EQ(finish(), "ApiBench: Not sent: the request's credentials could not be opened: they were altered, or "
                        "sealed under the desktop keyring, which is not available now");
    EXPECT_TRUE(server.requests().empty());
  }
}

// Cookies are kept sealed: one that did not open here (sealed under the keyring of an earlier run)
// refuses the send to its host instead of sending it empty; another host's sends go out.
TEST_F(ModelSends, ACookieThatDoesNotOpenRefusesTheSendToItsHost) {
  std::vector<std::uint8_t> other_key(32, 0x42);
  KvItem sid = new_kv_item("sid", "");
  sid.value_unopened = *wd::seal::seal("their-session", other_key);
  sid.host = "127.0.0.1";
  m.store.items[0].cookies = {sid};
  req(0).url = server.url("/echo");
  start_send(m, runner);
  EXPECT_EQ(finish(), "ApiBench: Not sent: the request's credentials could not be opened: they were altered, or "
                      "sealed under the desktop keyring, which is not available now");
  EXPECT_TRUE(server.requests().empty());
  req(0).url = "http://localhost:" + std::to_string(server.port()) + "/echo";
  start_send(m, runner);
  EXPECT_EQ(finish(), "ApiBench: 200 OK");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_FALSE(server.requests()[0].header("cookie"));
}

// A cookie typed by hand in an older store (no host) reaches no server, and the send's status
// names it; the host's own cookie still goes.
TEST_F(ModelSends, ACookieWithNoHostIsNotSentAndTheStatusNamesIt) {
  import_set_cookies(m.store.items[0], {"sid=mine"}, "127.0.0.1");
  m.store.items[0].cookies.push_back(new_kv_item("other_session", "theirs"));
  req(0).url = server.url("/echo");
  start_send(m, runner);
  EXPECT_EQ(finish(), "ApiBench: 200 OK \xC2\xB7 Cookie not sent, it has no host: other_session. Give it its host in "
                      "the Cookies window, below a line such as [example.com]");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("cookie"), std::optional<std::string>("sid=mine"));
}

TEST_F(ModelSends, APostWithoutABodyGoesOutAsPost) {
  req(0).url = server.url("/echo");
  req(0).method = "POST";
  req(0).body_kind = BodyKind::None;
  start_send(m, runner);
  finish();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "POST");
}

TEST_F(ModelSends, ProjectsAreSavedByAJob) {
  m.dirty = true;
  save_projects_async(m, runner);
  EXPECT_FALSE(m.dirty);
  (void)wd::testsupport::wait_until([&] { return !(m.projects_save.running()); });
  EXPECT_FALSE(poll_projects_save(m, runner));
  ProjectsStore back = load_projects_store();
  EXPECT_TRUE(std::any_of(back.items.begin(), back.items.end(), [](const ProjectItem& p) { return p.name == "A"; }));
}

TEST(CookiePeer, AJarWrittenByCurlGivesTheSamePairs) {
  LoopbackServer server;
  server.route("/set", [](const RecordedRequest&) {
    auto r = reply(200, "ok");
    r.headers = {{"Set-Cookie", "sid=abc123; Path=/"}, {"Set-Cookie", "theme=dark"}, {"Set-Cookie", "empty="}};
    return r;
  });
  const auto jar = std::filesystem::temp_directory_path() / ("wd_jar_" + std::to_string(::getpid()) + ".txt");
  const std::string cmd = "curl -s -o /dev/null -c '" + jar.string() + "' '" + server.url("/set") + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(jar);
  std::stringstream text;
  text << in.rdbuf();
  std::filesystem::remove(jar);
  auto pairs = parse_kv_lines(text.str());
  std::sort(pairs.begin(), pairs.end());
  ProjectItem p = new_project_item("P");
  import_set_cookies(p, {"sid=abc123; Path=/", "theme=dark", "empty="}, "127.0.0.1");
  std::vector<CookiePair> ours;
  for (const KvItem& c : p.cookies) ours.emplace_back(c.name, c.value);
  std::sort(ours.begin(), ours.end());
  EXPECT_EQ(pairs, ours);
}

}  // namespace
}  // namespace wd::api_bench
