// The tool-server client against our own misbehaving stdio server and the two real npm servers
// (filesystem over stdio, everything over streamable HTTP).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "agent_desk/mcp.hpp"
#include "common/jobs.hpp"
#include "common/json.hpp"
#include "platform/platform.hpp"
#include "support/loopback_server.hpp"

namespace ad = wd::agent_desk;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The stdio server the tests start from; those that need a bad or different one change single
// fields of the copy they get.
ad::McpServer own_server() {
  ad::McpServer s;
  s.id = "mcp_1";
  s.name = "Own";
  s.transport = "stdio";
  s.command = "python3";
  s.args = {std::string(WD_AGENT_TEST_DIR) + "/mcp_test_server.py"};
  return s;
}

// Finds the cache root from WORKDECK_CACHE, then XDG_CACHE_HOME, then HOME, and an empty cache
// variable counts as unset. WORKDECK_CACHE is used as it stands, while the other two get a
// "workdeck" folder appended. The path may not exist, so callers test it and skip.
fs::path npm_bin(const std::string& name) {
  const char* cache = std::getenv("WORKDECK_CACHE");
  fs::path root;
  if (cache && *cache) {
    root = cache;
  } else if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) {
    root = fs::path(xdg) / "workdeck";
  } else {
    root = fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/root") / ".cache" / "workdeck";
  }
  return root / "mcp-servers-2026.8.31" / "node_modules" / ".bin" / name;
}

// True once the process has no readable stat entry or is a zombie. A killed child keeps its /proc
// entry until its parent reaps it, so waiting for the entry to vanish could last until the time
// limit.
bool process_gone(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // The program name stands in brackets and may hold spaces or brackets itself, so the last ')' is
  // the one that ends it. In "42 (a) b) Z 1" the state letter is two characters after that
  // bracket.
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Port 0 in the zeroed address makes the kernel pick an unused port, and getsockname reads back
// which one. The socket is closed before returning so that the server started next can bind the
// port.
std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // Must hold the buffer size before the call, since getsockname reads it as well as writing it.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace

TEST(McpStdio, ListsAllPagesAndCallsTools) {
  auto server = own_server();
  auto tools = ad::mcp_list_tools(server, {});
  ASSERT_TRUE(tools) << tools.error();
  ASSERT_EQ(tools->size(), 8u);
  // Three shapes of a listed line: description and parameters, no parameters and so no brackets,
  // no description and so no dash. The escaped bytes are a long dash in UTF-8.
  EXPECT_EQ((*tools)[0], "echo \xE2\x80\x94 Repeats its text (text)");
  EXPECT_EQ((*tools)[1], "fail \xE2\x80\x94 Always fails");
  EXPECT_EQ((*tools)[2], "env (name, other)");

  // The server's own request and a log line on standard output are passed over.
  EXPECT_EQ(ad::mcp_call_tool(server, {}, "echo", R"({"text":"hello"})").value_or("?"), "hello\nsecond");
  // A failure reported by the tool arrives as a failed result with the tool's own text, not as a
  // reply.
  auto failed = ad::mcp_call_tool(server, {}, "fail", "{}");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "it went wrong");
  auto unknown = ad::mcp_call_tool(server, {}, "nope", "{}");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("unknown tool"), std::string::npos);

  auto big = ad::mcp_call_tool(server, {}, "big", "{}");
  ASSERT_TRUE(big) << big.error();
  // The cap applies to the tool's text; the 64 extra bytes leave room for the 20-character note
  // that says it was cut.
  EXPECT_LE(big->size(), ad::kMcpResultCap + 64);
  EXPECT_NE(big->find("[truncated at 1 MiB]"), std::string::npos);
}

// A key could reach the child from our own environment or from the map passed with the call, so
// one is planted in each. PROJECT_ROOT shows that ordinary variables still get through.
TEST(McpStdio, ChildGetsVariablesButNoKeys) {
  auto server = own_server();
  ::setenv("OPENAI_API_KEY", "sk-from-our-environment", 1);
  ad::EnvMap env{{"PROJECT_ROOT", "/tmp/p"}, {"GROQ_API_KEY", "gsk-from-the-store"}, {"MY_KEY_VAR", "custom-secret"}};
  ad::McpOptions options;
  // Hidden because it is listed here, whereas the other two keys must be held back without being
  // named.
  options.hidden_vars = {"MY_KEY_VAR"};
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {{"PROJECT_ROOT", "/tmp/p"}, {"OPENAI_API_KEY", "<unset>"}, {"GROQ_API_KEY", "<unset>"}, {"MY_KEY_VAR", "<unset>"}};
  for (const auto& c : cases) {
    // The raw string stops just after the opening quote of the value, so the pieces join to
    // {"name":"PROJECT_ROOT"}.
    auto r = ad::mcp_call_tool(server, env, "env", std::string(R"({"name":")") + c.name + "\"}", options);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.want) << c.name;
  }
  ::unsetenv("OPENAI_API_KEY");
}

TEST(McpStdio, HangCrashCancelAndLeftoverChildren) {
  auto server = own_server();
  ad::McpOptions quick;
  quick.request_timeout = 1500ms;
  auto start = std::chrono::steady_clock::now();
  auto hung = ad::mcp_call_tool(server, {}, "hang", "{}", quick);
  ASSERT_FALSE(hung);
  // The message gives whole seconds, rounded down: 1500 ms reads as 1s.
  EXPECT_EQ(hung.error(), "mcp timed out after 1s");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  auto crashed = ad::mcp_call_tool(server, {}, "crash", "{}");
  ASSERT_FALSE(crashed);
  EXPECT_NE(crashed.error().find("mcp session closed"), std::string::npos) << crashed.error();
  // The closed session alone would not tell a user why, so the error must carry the server's own
  // message too.
  EXPECT_NE(crashed.error().find("fatal: the tool server fell over"), std::string::npos) << crashed.error();

  fs::path pid_file = fs::temp_directory_path() / ("wd_mcp_spawn_" + std::to_string(::getpid()));
  // The tool leaves the process id of the child it started in this file, which has to be written
  // by the time the call returns.
  auto spawned = ad::mcp_call_tool(server, {}, "spawn", R"({"pid_file":")" + pid_file.string() + "\"}");
  ASSERT_TRUE(spawned) << spawned.error();
  int grandchild = 0;
  std::ifstream(pid_file) >> grandchild;
  // A missing or unreadable file leaves 0 here, which stops the test before it waits on a
  // meaningless id.
  ASSERT_GT(grandchild, 0);
  // The minute is an upper limit for a slow machine; the loop leaves as soon as the process is
  // gone.
  auto until = std::chrono::steady_clock::now() + 60s;
  while (!process_gone(grandchild) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(process_gone(grandchild)) << "what the server started outlived the call";
  fs::remove(pid_file);

  const fs::path mark = fs::temp_directory_path() / ("wd_mcp_hang_" + std::to_string(::getpid()));
  // A mark left by an earlier run with the same process id would end the wait below too soon, and
  // the cancel could then come before the tool was running.
  fs::remove(mark);
  wd::jobs::JobRunner runner;
  // The job uses server and mark by reference, so both must outlive it.
  auto job = runner.start("mcp", [&](wd::jobs::JobContext& ctx) -> wd::Result<std::string> {
    ad::McpOptions o;
    // Points at the job's own flag, which job.cancel() raises from this thread while the call is
    // blocked in the other.
    o.cancel = &ctx.cancel_flag();
    return ad::mcp_call_tool(server, {}, "hang", R"({"mark":")" + mark.string() + "\"}", o);
  });
  // The server is inside the hanging tool once it has made its mark.
  until = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(mark) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(fs::exists(mark));
  fs::remove(mark);
  job.cancel();
  ASSERT_TRUE(job.wait_for(60s)) << "the cancel waited for the hanging tool";
  auto r = job.take();
  // Two layers: r tells whether there was a result to take, and *r is the call's own result, which
  // has to be a failure.
  ASSERT_TRUE(r && !*r);
  EXPECT_EQ(r->error(), "cancelled");
}

// A turn keeps one server process: later calls reuse it, a server that died is started again,
// and ending the sessions (the turn's end or Stop) ends the process.
TEST(McpStdio, SessionsKeepOneServerForTheTurn) {
  auto server = own_server();
  ad::McpSessions sessions;
  ad::McpOptions o;
  // Sharing this object through the options is what ties the calls together; the calls below all
  // pass it.
  o.sessions = &sessions;
  // Asks the server for its process id, so equal numbers mean the same process answered. A failed
  // call is recorded and gives 0.
  auto pid_of = [&] {
    auto r = ad::mcp_call_tool(server, {}, "pid", "{}", o);
    EXPECT_TRUE(r) << r.error();
    return r ? std::stoi(*r) : 0;
  };
  const int first = pid_of();
  ASSERT_GT(first, 0);
  // Listing has to go through the same session as calling: the id stays the same and one session
  // is held.
  auto listed = ad::mcp_list_tools(server, {}, o);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(pid_of(), first);
  EXPECT_EQ(sessions.size(), 1u);

  ::kill(first, SIGKILL);
  // The signal takes effect in its own time; without this wait the next call could still meet the
  // old process.
  auto until = std::chrono::steady_clock::now() + 60s;
  while (!process_gone(first) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  const int second = pid_of();
  ASSERT_GT(second, 0);
  EXPECT_NE(second, first);
  EXPECT_EQ(pid_of(), second);

  // A tool error leaves the session usable; a crash is reported and the next call starts anew.
  EXPECT_FALSE(ad::mcp_call_tool(server, {}, "fail", "{}", o));
  EXPECT_EQ(pid_of(), second);
  EXPECT_FALSE(ad::mcp_call_tool(server, {}, "crash", "{}", o));
  const int third = pid_of();
  EXPECT_NE(third, second);

  // The count drops at once, but the process may need a moment to exit, hence the wait before the
  // last check.
  sessions.close_all();
  EXPECT_EQ(sessions.size(), 0u);
  until = std::chrono::steady_clock::now() + 60s;
  while (!process_gone(third) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(process_gone(third));
}

TEST(McpConfig, BadServersAndLookup) {
  ad::McpServer empty = own_server();
  empty.command = "  ";
  // Command and arguments form one command line, so both must be empty to get this error.
  empty.args.clear();
  EXPECT_EQ(ad::mcp_list_tools(empty, {}).error(), "mcp command is empty");
  ad::McpServer http = own_server();
  http.transport = "http";
  // The variable is filled in from the map given to the call. Its value is a single blank, so the
  // URL is empty only after expansion and trimming.
  http.command = "$NO_SUCH_URL_VAR_X";
  EXPECT_EQ(ad::mcp_list_tools(http, {{"NO_SUCH_URL_VAR_X", " "}}).error(), "mcp URL is empty");
  ad::McpServer missing = own_server();
  missing.command = "no-such-program-wd";
  EXPECT_FALSE(ad::mcp_list_tools(missing, {}));
  // "HTTP" in capitals is not the HTTP transport: the child is started.
  ad::McpServer caps = own_server();
  caps.transport = "HTTP";
  // The command is still python3, which is no URL, so a successful listing proves the child was
  // started.
  EXPECT_TRUE(ad::mcp_list_tools(caps, {}));

  // An HTTP server that refuses and echoes the credential: the token stays out of the error.
  wd::testsupport::LoopbackServer loop;
  // Sends the received Authorization header back in the body, so an error that quoted the body
  // unchanged would show the token.
  loop.route("/mcp", [](const auto& r) { return wd::testsupport::reply(401, "bad credential " + r.header("Authorization").value_or("")); });
  ad::McpServer refusing = own_server();
  refusing.transport = "http";
  refusing.command = loop.url("/mcp");
  refusing.token = "tok-very-secret-99";
  auto refused = ad::mcp_list_tools(refusing, {});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("HTTP 401"), std::string::npos) << refused.error();
  EXPECT_EQ(refused.error().find("tok-very-secret-99"), std::string::npos) << refused.error();
  // Proves the token was really sent; otherwise its absence from the error would mean nothing.
  EXPECT_EQ(loop.requests().at(0).header("Authorization").value_or(""), "Bearer tok-very-secret-99");

  ad::McpServer quoted;
  // The command is split at blanks with quotes respected, while each entry of args stays whole: "a
  // b" remains one argument.
  quoted.command = R"(node "/opt/my server/x.js" --flag)";
  quoted.args = {"a b"};
  EXPECT_EQ(ad::mcp_command_line(quoted), (std::vector<std::string>{"node", "/opt/my server/x.js", "--flag", "a b"}));

  std::vector<ad::McpServer> servers(3);
  servers[0].id = "mcp_1";
  servers[0].name = "Files";
  servers[1].id = "mcp_2";
  servers[1].name = "web";
  servers[2].id = "mcp_3";
  servers[2].name = "WEB";
  // Ids are matched after trimming and names without regard to case. The result points into the
  // vector, so the checks compare addresses.
  EXPECT_EQ(ad::find_mcp_server(servers, " mcp_2 ").value_or(nullptr), &servers[1]);
  EXPECT_EQ(ad::find_mcp_server(servers, "files").value_or(nullptr), &servers[0]);
  EXPECT_EQ(ad::find_mcp_server(servers, "  ").error(), "missing server_id");
  // "web" and "WEB" both match, and the lookup must refuse rather than take the first.
  EXPECT_EQ(ad::find_mcp_server(servers, "Web").error(), "more than one MCP server is named `Web`; pass server_id");
  EXPECT_TRUE(ad::find_mcp_server(servers, "x").error().starts_with("mcp server `x` not found. Configured:\n"));
}

TEST(McpHttp, EventStreamAnswersAndSessionHeader) {
  // A server that answers on an event stream it keeps open afterwards, and hands out a session.
  using namespace std::chrono_literals;
  wd::testsupport::LoopbackServer loop;
  loop.route("/mcp", [](const wd::testsupport::RecordedRequest& r) {
    // Answered before the body is parsed, so the request that ends the session need not carry
    // JSON.
    if (r.method == "DELETE") return wd::testsupport::reply(200);
    auto msg = wd::json::Json::parse(r.body);
    // A message without an id is a notification: it is accepted with 202 and gets no answer.
    if (!msg.contains("id")) return wd::testsupport::reply(202);
    auto id = msg["id"].get<int>();
    std::string method = msg["method"];
    wd::json::Json answer{{"jsonrpc", "2.0"}, {"id", id}};
    // The first answer is plain JSON and the later one an event stream, so one listing covers both
    // forms.
    if (method == "initialize") {
      answer["result"] = {{"protocolVersion", "2025-03-26"}, {"capabilities", wd::json::Json::object()}};
      return wd::testsupport::reply(200, answer.dump(), {{"Content-Type", "application/json"}, {"Mcp-Session-Id", "sess-1"}});
    }
    answer["result"] = {{"tools", wd::json::Json::array({wd::json::Json{{"name", "t1"}}})}};
    std::string note = R"({"jsonrpc":"2.0","method":"notifications/message","params":{}})";
    // The notification comes first and must be passed over, then the answer follows. The last
    // piece holds the stream open for 30 s, so a client that waited for its end would miss the 10
    // s limit below.
    return wd::testsupport::streamed(200, {{"Content-Type", "text/event-stream"}},
                                     {{0ms, "event: message\ndata: " + note + "\n\n"},
                                      {10ms, "data: " + answer.dump() + "\n\n"},
                                      {30000ms, ": still here\n\n"}});
  });
  ad::McpServer server = own_server();
  server.transport = "http";
  server.command = loop.url("/mcp");
  auto start = std::chrono::steady_clock::now();
  auto tools = ad::mcp_list_tools(server, {});
  ASSERT_TRUE(tools) << tools.error();
  EXPECT_EQ(*tools, std::vector<std::string>{"t1"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  auto sent = loop.requests();
  ASSERT_GE(sent.size(), 3u);
  // The id is handed out in the answer to this first request, so it can appear from the second one
  // on.
  EXPECT_FALSE(sent[0].header("Mcp-Session-Id"));
  EXPECT_EQ(sent[1].header("Mcp-Session-Id").value_or(""), "sess-1");
  EXPECT_EQ(sent[2].header("Mcp-Session-Id").value_or(""), "sess-1");
  EXPECT_NE(sent[0].header("Accept").value_or("").find("text/event-stream"), std::string::npos);
  // The closing request may arrive after the listing has returned. The list is fetched again below
  // because sent is a copy taken earlier.
  EXPECT_TRUE(loop.wait_for_requests(4));
  EXPECT_EQ(loop.requests().back().method, "DELETE");  // the session is ended
}

TEST(McpRealServers, FilesystemOverStdio) {
  fs::path bin = npm_bin("mcp-server-filesystem");
  if (!fs::exists(bin)) GTEST_SKIP() << "npm tool server missing (" << bin << "): run scripts/install-deps.sh";
  fs::path root = fs::temp_directory_path() / ("wd_mcp_fs_" + std::to_string(::getpid()));
  fs::create_directories(root);
  std::ofstream(root / "note.txt") << "hello from the file";
  ad::McpServer server;
  server.id = "fs";
  server.name = "files";
  server.transport = "stdio";
  server.command = bin.string();
  // Resolves links in the temporary path, so the folder the server may read and the file asked for
  // below are spelled alike.
  server.args = {fs::canonical(root).string()};
  auto tools = ad::mcp_list_tools(server, {});
  ASSERT_TRUE(tools) << tools.error();
  std::string read_tool;
  for (const auto& line : *tools) {
    // This name wins in either order: it overwrites read_file if that came first, and read_file is
    // taken only while nothing is set. The blank at the end keeps longer names with the same
    // beginning from matching.
    if (line.starts_with("read_text_file ")) read_tool = "read_text_file";
    if (read_tool.empty() && line.starts_with("read_file ")) read_tool = "read_file";
  }
  ASSERT_FALSE(read_tool.empty());
  auto text = ad::mcp_call_tool(server, {}, read_tool, R"({"path":")" + (fs::canonical(root) / "note.txt").string() + "\"}");
  ASSERT_TRUE(text) << text.error();
  EXPECT_NE(text->find("hello from the file"), std::string::npos);
  auto outside = ad::mcp_call_tool(server, {}, read_tool, R"({"path":"/etc/passwd"})");
  EXPECT_FALSE(outside);  // refused by the server: a failure, not a reply
  fs::remove_all(root);
}

TEST(McpRealServers, EverythingOverStreamableHttp) {
  fs::path bin = npm_bin("mcp-server-everything");
  if (!fs::exists(bin)) GTEST_SKIP() << "npm tool server missing (" << bin << "): run scripts/install-deps.sh";
  auto port = free_port();
  wd::platform::ProcessSpec spec;
  spec.argv = {bin.string(), "streamableHttp"};
  spec.env = {{"PORT", std::to_string(port)}, {"NODE_OPTIONS", "--experimental-global-webcrypto"}};
  // A failed ASSERT leaves the test before the kill at the end, and this covers that case.
  spec.end_with_process = true;  // ends with this test program however it ends
  auto proc = wd::platform::Process::start(spec);
  ASSERT_TRUE(proc) << proc.error();
  std::string out, err;
  auto until = std::chrono::steady_clock::now() + 20s;
  // Connecting before the server listens would fail, so its standard error is collected until it
  // says so. The loop also stops when reading reports an end or 20 s pass, and the check after it
  // then shows what was printed.
  while (err.find("listening") == std::string::npos && std::chrono::steady_clock::now() < until)
    if (!proc->read_some(out, err, 100ms)) break;
  ASSERT_NE(err.find("listening"), std::string::npos) << err;

  ad::McpServer server;
  server.id = "every";
  server.name = "everything";
  server.transport = "http";
  server.command = "http://127.0.0.1:${EVERY_PORT}/mcp";
  server.token = "$EVERY_TOKEN";
  // Serves both ways of writing a variable: ${EVERY_PORT} inside the URL and $EVERY_TOKEN as the
  // whole token.
  ad::EnvMap env{{"EVERY_PORT", std::to_string(port)}, {"EVERY_TOKEN", "abc"}};
  auto tools = ad::mcp_list_tools(server, env);
  ASSERT_TRUE(tools) << tools.error();
  bool has_echo = false;
  for (const auto& t : *tools) has_echo = has_echo || t.starts_with("echo ");
  EXPECT_TRUE(has_echo);
  auto echoed = ad::mcp_call_tool(server, env, "echo", R"({"message":"ping 42"})");
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_NE(echoed->find("ping 42"), std::string::npos);
  auto bad = ad::mcp_call_tool(server, env, "no-such-tool", "{}");
  EXPECT_FALSE(bad);
  proc->kill();
  // Reaps the killed server so that no zombie stays behind.
  proc->wait();
}
