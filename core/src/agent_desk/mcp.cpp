/*
 * Speaks JSON-RPC with MCP servers, either a child program over its standard streams or an HTTP
 * endpoint, and turns their answers into text. Listing and calling tools both go through
 * with_session, which opens a session for one call or reuses one that McpSessions keeps. Opening
 * sends the initialize request and then the initialized notification, and both must succeed before
 * a tool request goes out. A session whose request was cut off is marked broken; a kept one is
 * then dropped, and the next call opens another. The remaining functions find a configured server
 * by id or name and describe the servers for a prompt.
 */
#include "agent_desk/mcp.hpp"

#include "agent_desk/reply_stream.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>

#include "agent_desk/reply_stream.hpp"
#include "common/curl_setup.hpp"
#include "common/http_client.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"

namespace wd::agent_desk {

using json::Json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kStderrTail = 2000;
constexpr std::size_t kMaxLine = 64u << 20;
constexpr const char* kProtocolVersion = "2025-03-26";

// Whole seconds, rounded down: 1500 ms gives "1s".
std::string seconds_text(std::chrono::milliseconds d) { return std::to_string(d.count() / 1000) + "s"; }

std::string timed_out(const McpOptions& o) { return "mcp timed out after " + seconds_text(o.request_timeout); }

Json request_json(int id, const char* method, Json params) {
  Json j;
  j["jsonrpc"] = "2.0";
  j["id"] = id;
  j["method"] = method;
  j["params"] = std::move(params);
  return j;
}

// Without an id the message is a notification, which JSON-RPC servers do not answer.
Json notification_json(const char* method) {
  Json j;
  j["jsonrpc"] = "2.0";
  j["method"] = method;
  return j;
}

Json initialize_params() {
  // The empty capabilities object tells the server that this client offers no services, in line
  // with StdioSession refusing the server's own requests.
  return Json{{"protocolVersion", kProtocolVersion},
              {"capabilities", Json::object()},
              {"clientInfo", Json{{"name", "Workdeck"}, {"version", "4.0.2"}}}};
}

// The result of a JSON-RPC answer, or its error.
Result<Json> answer_result(const Json& answer) {
  // An error of null counts as no error, so an answer carrying both keys still yields its result.
  if (auto e = answer.find("error"); e != answer.end() && !e->is_null()) {
    // Falls back to the whole error as JSON when it has no message text, so nothing the server
    // said is lost.
    std::string msg = e->is_object() && e->contains("message") && (*e)["message"].is_string()
                          ? (*e)["message"].get<std::string>()
                          : json::to_compact(*e);
    std::string code = e->is_object() && e->contains("code") ? json::to_compact((*e)["code"]) : "";
    return fail("mcp error" + (code.empty() ? std::string() : " " + code) + ": " + msg);
  }
  auto r = answer.find("result");
  if (r == answer.end()) return fail("mcp answer without result: " + json::to_compact(answer));
  return *r;
}

// Requires an integer id equal to the request's. The result or error key is required as well,
// because a server numbers its own requests and one of them may carry the same id.
bool is_answer_to(const Json& msg, int id) {
  if (!msg.is_object()) return false;
  auto it = msg.find("id");
  if (it == msg.end() || !it->is_number_integer() || it->get<int>() != id) return false;
  return msg.contains("result") || msg.contains("error");
}

}  // namespace

// What both transports share: the opening handshake, the numbering of requests and the broken
// mark. request waits for the matching answer and gives its result, while notify expects none.
class McpSession {
 public:
  virtual ~McpSession() = default;
  virtual Result<Json> request(const char* method, Json params) = 0;
  virtual Status notify(const char* method) = 0;
  // Whether the next request may use this session: the process still runs and no earlier
  // request was cut off before its answer.
  virtual bool usable() { return !broken_; }

  // Must succeed before any other request; open_session calls it and hands out no session for
  // which it failed.
  Status open() {
    auto init = request("initialize", initialize_params());
    if (!init) return fail(init.error());
    return notify("notifications/initialized");
  }

 protected:
  // A failure that leaves the conversation in an unknown state (no answer read, time-out, Stop).
  tl::unexpected<std::string> broken(std::string text) {
    // Nothing clears this mark, so the session stays unusable from here on.
    broken_ = true;
    return fail(std::move(text));
  }
  // Goes up with every request, so a late answer to an earlier one cannot match the current one.
  int next_id_ = 1;
  bool broken_ = false;
};

namespace {

// A child program spoken to over its standard streams.
class StdioSession : public McpSession {
 public:
  StdioSession(platform::Process p, const McpOptions& o) : proc_(std::move(p)), opts_(o) {}
  ~StdioSession() override {
    // The kill comes before the wait, so a server that ignores the end of its input cannot hold up
    // the destructor.
    proc_.close_stdin();
    proc_.kill();  // the whole group: what the server started goes too
    proc_.wait();
  }

  // Asks the process itself too, since it may have exited between two calls without any request
  // noticing.
  bool usable() override { return McpSession::usable() && open_ && !proc_.poll_exit(); }

  Result<Json> request(const char* method, Json params) override {
    int id = next_id_++;
    if (auto s = send(request_json(id, method, std::move(params))); !s) return broken(s.error());
    // One deadline covers the whole request; log lines and other messages from the server do not
    // extend it.
    auto deadline = Clock::now() + opts_.request_timeout;
    for (;;) {
      // Whole lines first.
      for (std::size_t nl; (nl = out_.find('\n')) != std::string::npos;) {
        std::string line = out_.substr(0, nl);
        // The line is taken out before it is parsed. What follows stays in out_ for the next round
        // or, once the answer is found, for the next request.
        out_.erase(0, nl + 1);
        if (trim(line).empty()) continue;
        auto msg = json::parse_strict(line, json::kPeerDepth);
        // A message nested too deep may be the very answer awaited, so it ends the request at once
        // where other unreadable lines are skipped.
        if (!msg && json::is_too_deep(msg.error())) return broken(with_stderr("mcp message nested too deep"));
        if (!msg) continue;  // a server's stray log line on standard output
        if (is_answer_to(*msg, id)) return answer_result(*msg);
        // A method together with an id makes it a request, which needs a reply or the server may
        // wait for one. Notifications have no id and are passed over.
        if (msg->is_object() && msg->contains("method") && msg->contains("id")) {
          // A request of the server's own (sampling, roots …): we offer none.
          Json no;
          no["jsonrpc"] = "2.0";
          // The id goes back exactly as it came, whether number or text, since the server matches
          // the reply by it.
          no["id"] = (*msg)["id"];
          no["error"] = Json{{"code", -32601}, {"message", "Method not found"}};
          (void)send(no);
        }
      }
      // All whole lines are gone by now, so this limits a single unfinished one.
      if (out_.size() > kMaxLine) return broken(with_stderr("mcp message too large"));
      // Checked on every round. The read below waits 50 ms at a time, so a Stop takes effect soon
      // even when the server is silent.
      if (opts_.cancel && opts_.cancel->load()) return broken("cancelled");
      if (Clock::now() >= deadline) return broken(with_stderr(timed_out(opts_)));
      if (!open_) return broken(with_stderr("mcp session closed"));
      std::string err;
      bool more = proc_.read_some(out_, err, std::chrono::milliseconds(50));
      add_stderr(err);
      if (!more) {
        // Both streams ended: the server is gone; what it wrote last still counts.
        open_ = out_.find('\n') != std::string::npos;
        // A last message without a line break is given one so that the next round reads it. If it
        // is not the answer, the round after finds nothing left and the request ends as closed.
        if (!open_ && !trim(out_).empty()) out_ += '\n', open_ = true;
      }
    }
  }

  Status notify(const char* method) override { return send(notification_json(method)); }

 private:
  Status send(const Json& msg) {
    // The line break marks the end of a message. Compact JSON contains none itself, because breaks
    // inside texts are escaped.
    if (!proc_.write_stdin(json::to_compact(msg) + "\n")) return fail(with_stderr("mcp session closed"));
    return {};
  }
  void add_stderr(const std::string& err) {
    stderr_ += err;
    // Trims only after twice the tail has gathered, so not every small read moves the text. At
    // 4100 bytes the first 2100 go and 2000 stay.
    if (stderr_.size() > 2 * kStderrTail) stderr_.erase(0, stderr_.size() - kStderrTail);
  }
  std::string with_stderr(std::string msg) const {
    std::string tail = stderr_.size() > kStderrTail ? stderr_.substr(stderr_.size() - kStderrTail) : stderr_;
    auto t = trim(tail);
    if (!t.empty()) msg += "\nstderr: " + std::string(t);
    return msg;
  }

  platform::Process proc_;
  // Held by value, so a kept session goes on with the time-out and cancel flag of the call that
  // opened it.
  McpOptions opts_;
  // Output read but not yet split into lines; it carries over from one request to the next.
  std::string out_;
  std::string stderr_;
  // Turns false once both streams have ended and no text is left to read.
  bool open_ = true;
};

// Collects one HTTP exchange. The two libcurl callbacks fill it during the transfer, and post_raw
// and request read it afterwards.
struct HttpAnswer {
  long status = 0;
  std::string content_type;
  std::string session;
  std::string body;
  // Must be set before the transfer, as post_raw does; at zero the first body byte would already
  // be over it.
  std::uint64_t cap = 0;
  bool over_cap = false;
  // For an event stream: the request id whose answer ends the transfer (a server may keep the
  // stream open after it), and whether it came.
  int want_id = -1;
  bool answered = false;
  // The end of the last event already looked at.
  std::size_t scanned = 0;
};

bool is_answer_to(const Json& msg, int id);

// libcurl calls this for each header line. Returning anything but the full byte count would abort
// the transfer, so lines of no interest return it too.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* a = static_cast<HttpAnswer*>(user);
  std::string_view line(data, size * n);
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    auto name = line.substr(0, colon);
    auto value = trim(line.substr(colon + 1));
    if (ascii_iequals(name, "mcp-session-id")) a->session = std::string(value);
    if (ascii_iequals(name, "content-type")) a->content_type = std::string(value);
  }
  return size * n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* a = static_cast<HttpAnswer*>(user);
  // Tested before appending, so the body never grows past the cap. Returning 0 makes libcurl stop
  // with a write error, and over_cap tells post_raw the reason.
  if (a->body.size() + size * n > a->cap) {
    a->over_cap = true;
    return 0;
  }
  a->body.append(data, size * n);
  // Notifications and the closing DELETE leave want_id at -1, so their transfers are never ended
  // early here.
  if (a->want_id >= 0 && a->content_type.find("text/event-stream") != std::string::npos) {
    // Looks again whenever a new event has ended.
    auto end = a->body.rfind("\n\n");
    // Parses only when another event is complete. With a blank line found at 40, the first 42
    // bytes are parsed and scanned becomes 42; later pieces without a new blank line cost no
    // parsing.
    if (end != std::string::npos && end + 2 > a->scanned) {
      a->scanned = end + 2;
      for (const auto& m : sse_json_messages(a->body.substr(0, a->scanned)))
        if (is_answer_to(m, a->want_id)) {
          a->answered = true;
          return 0;  // ends the transfer: the answer is in
        }
    }
  }
  return size * n;
}

// Sends each message as an HTTP request of its own; the session id from the server's answers is
// what ties them together.
class HttpSession : public McpSession {
 public:
  HttpSession(std::string url, std::string auth, const McpOptions& o) : url_(std::move(url)), auth_(std::move(auth)), opts_(o) {}
  ~HttpSession() override {
    if (!session_.empty()) {
      // Ends the server's session; the answer does not matter.
      HttpAnswer a;
      (void)post("DELETE", "", a, std::chrono::milliseconds(2000));
    }
  }

  Result<Json> request(const char* method, Json params) override {
    int id = next_id_++;
    HttpAnswer a;
    a.want_id = id;
    if (auto s = post("POST", json::to_compact(request_json(id, method, std::move(params))), a, opts_.request_timeout); !s)
      return broken(s.error());
    // The id usually arrives with the answer to initialize and is sent with every later request.
    // An answer without one leaves the known id in place.
    if (!a.session.empty()) session_ = a.session;
    std::vector<Json> messages;
    if (a.content_type.find("text/event-stream") != std::string::npos) {
      messages = sse_json_messages(a.body);
    } else {
      auto j = json::parse_strict(a.body, json::kPeerDepth);
      // Here the exchange itself was completed, so the session is not marked broken and may serve
      // the next request.
      if (!j) return fail("mcp answer is not JSON: " + j.error());
      // A JSON-RPC batch arrives as an array, and the wanted answer may be any of its elements.
      if (j->is_array()) {
        for (auto& m : *j) messages.push_back(m);
      } else {
        messages.push_back(std::move(*j));
      }
    }
    for (const auto& m : messages)
      if (is_answer_to(m, id)) return answer_result(m);
    return fail("mcp session closed without an answer to " + std::string(method));
  }

  Status notify(const char* method) override {
    HttpAnswer a;
    return post("POST", json::to_compact(notification_json(method)), a, opts_.request_timeout);
  }

 private:
  // A server may echo the credential back; it never reaches an error text.
  Status post(const char* verb, const std::string& body, HttpAnswer& a, std::chrono::milliseconds timeout) {
    auto s = post_raw(verb, body, a, timeout);
    if (s) return s;
    std::string e = s.error();
    // The bare token is searched for, so it is masked with or without the word Bearer before it.
    std::string secret = auth_.starts_with("Bearer ") ? auth_.substr(7) : auth_;
    // Four characters is also what makes the loop end: each replacement by three asterisks
    // shortens the text. An empty secret would be found again for ever.
    if (secret.size() >= 4)
      for (std::size_t at; (at = e.find(secret)) != std::string::npos;) e.replace(at, secret.size(), "***");
    return fail(e);
  }

  Status post_raw(const char* verb, const std::string& body, HttpAnswer& a, std::chrono::milliseconds timeout) {
    curl::global_init();
    auto handle = curl::shared_pool().take();
    if (!handle) return fail("cannot start a transfer");
    CURL* h = handle.get();
    a.cap = 64u << 20;
    curl_easy_setopt(h, CURLOPT_URL, url_.c_str());
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Accept: application/json, text/event-stream");
    headers = curl_slist_append(headers, "Content-Type: application/json");
    std::string auth_h, session_h, version_h = std::string("MCP-Protocol-Version: ") + kProtocolVersion;
    // curl_slist_append copies the text, so these strings need not outlive the call.
    if (!auth_.empty()) headers = curl_slist_append(headers, (auth_h = "Authorization: " + auth_).c_str());
    if (!session_.empty()) headers = curl_slist_append(headers, (session_h = "Mcp-Session-Id: " + session_).c_str());
    // Sent along with a session id only, so the first initialize request goes without it.
    if (!session_.empty()) headers = curl_slist_append(headers, version_h.c_str());
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, verb);
    if (std::string_view(verb) == "POST") {
      // libcurl does not copy the body, which must stay unchanged until the transfer is over. The
      // size is passed because the pointer alone would be read up to a NUL byte.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 15000L);
    // Limits the whole transfer, the connecting included, which has its own limit of 15 seconds.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &a);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &a);
    CURLcode rc = handle.perform(opts_.cancel);
    // Freed only now because libcurl reads the list during the transfer.
    curl_slist_free_all(headers);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &a.status);
    // These three checks must come before the one on rc. A transfer ended by a callback reports a
    // libcurl error, even when it was ended because the answer had arrived.
    if (opts_.cancel && opts_.cancel->load()) return fail("cancelled");
    if (a.over_cap) return fail("mcp answer too large");
    if (a.answered) return {};
    if (rc == CURLE_OPERATION_TIMEDOUT) return fail(timed_out(opts_));
    if (rc != CURLE_OK) return fail(std::string("mcp http: ") + curl_easy_strerror(rc));
    if (a.status < 200 || a.status > 299) {
      http::Response r;
      r.status = a.status;
      r.body = a.body.substr(0, 2000);
      return fail("mcp " + http::status_error(r));
    }
    return {};
  }

  std::string url_;
  std::string auth_;
  McpOptions opts_;
  std::string session_;
};

// Any other transport value is treated as a program to start.
bool is_http(const McpServer& s) { return s.transport == "http"; }

Result<std::unique_ptr<McpSession>> open_session(const McpServer& server, const EnvMap& env, const McpOptions& o) {
  std::unique_ptr<McpSession> session;
  if (is_http(server)) {
    std::string url(trim(expand_env_refs(server.command, env)));
    if (url.empty()) return fail("mcp URL is empty");
    std::string token(trim(expand_env_refs(server.token, env)));
    // A token that already carries the prefix is taken as it is, so the prefix is never doubled.
    if (!token.empty() && !token.starts_with("Bearer ")) token = "Bearer " + token;
    session = std::make_unique<HttpSession>(std::move(url), std::move(token), o);
  } else {
    auto argv = mcp_command_line(server);
    if (argv.empty()) return fail("mcp command is empty");
    platform::ProcessSpec spec;
    spec.argv = argv;
    // Gives the server a process group of its own, which lets the session's destructor end the
    // programs it started as well.
    spec.own_process_group = true;
    // The variables named here and in hidden_vars are taken out of the environment the server
    // program would inherit.
    spec.env_remove = key_variable_names(AgentDeskStore{});
    for (const auto& h : o.hidden_vars) spec.env_remove.push_back(h);
    for (const auto& [k, v] : env) spec.env[k] = v;
    auto p = platform::Process::start(spec);
    if (!p) return fail("mcp start failed: " + p.error());
    session = std::make_unique<StdioSession>(std::move(*p), o);
  }
  // On failure the session is destroyed on return, which also ends a child program already
  // started.
  if (auto s = session->open(); !s) return fail(s.error());
  return session;
}

// What makes two servers the same process: everything open_session reads of the record.
std::string session_key(const McpServer& s) {
  // The separator keeps neighbouring fields apart: "ab" with "c" and "a" with "bc" give different
  // keys. An edited command or token gives a new key and therefore a new session.
  std::string key = s.id + '\x1f' + s.transport + '\x1f' + s.command + '\x1f' + s.token;
  for (const auto& a : s.args) key += '\x1f' + a;
  return key;
}

// Runs `ask` on the server's session: a kept one when the options have kept sessions (opened, or
// opened again, as needed), else one opened for this call alone.
template <class T, class Ask>
Result<T> with_session(const McpServer& server, const EnvMap& env, const McpOptions& o, Ask ask) {
  if (!o.sessions) {
    auto session = open_session(server, env, o);
    if (!session) return fail(session.error());
    // The session ends with this return, after the result has been made.
    return ask(**session);
  }
  const std::string key = session_key(server);
  McpSession* session = o.sessions->find(key);
  if (session && !session->usable()) {
    o.sessions->drop(key);
    // The drop destroyed the session, so the pointer must not be used again.
    session = nullptr;
  }
  if (!session) {
    auto opened = open_session(server, env, o);
    if (!opened) return fail(opened.error());
    // The list owns the session from here on; the pointer holds until the key is dropped.
    session = o.sessions->keep(key, std::move(*opened));
  }
  Result<T> r = ask(*session);
  // A session broken by this call goes at once instead of staying until the next one. The call
  // itself is not repeated.
  if (!session->usable()) o.sessions->drop(key);
  return r;
}

std::string tool_line(const Json& tool) {
  std::string line = tool.contains("name") && tool["name"].is_string() ? tool["name"].get<std::string>() : "?";
  if (auto d = tool.find("description"); d != tool.end() && d->is_string()) {
    std::string desc = d->get<std::string>();
    // Line breaks become spaces so that each tool takes exactly one line.
    std::replace(desc.begin(), desc.end(), '\n', ' ');
    std::replace(desc.begin(), desc.end(), '\r', ' ');
    auto t = trim(desc);
    if (!t.empty()) line += " \xE2\x80\x94 " + std::string(t);
  }
  if (auto schema = tool.find("inputSchema"); schema != tool.end() && schema->is_object()) {
    if (auto props = schema->find("properties"); props != schema->end() && props->is_object() && !props->empty()) {
      std::string names;
      // Lists only the names of the top-level parameters, without types or descriptions.
      for (auto it = props->begin(); it != props->end(); ++it) names += (names.empty() ? "" : ", ") + it.key();
      line += " (" + names + ")";
    }
  }
  return line;
}

}  // namespace

McpSessions::McpSessions() = default;
McpSessions::~McpSessions() { close_all(); }

void McpSessions::close_all() {
  // Newest first, each process and what it started killed as its session goes.
  while (!open_.empty()) open_.pop_back();
}

McpSession* McpSessions::find(const std::string& key) {
  for (auto& [k, s] : open_)
    if (k == key) return s.get();
  return nullptr;
}

McpSession* McpSessions::keep(std::string key, std::unique_ptr<McpSession> session) {
  // Removes an earlier session with the same key, so a key never has two.
  drop(key);
  open_.emplace_back(std::move(key), std::move(session));
  return open_.back().second.get();
}

void McpSessions::drop(const std::string& key) {
  for (auto it = open_.begin(); it != open_.end(); ++it)
    if (it->first == key) {
      open_.erase(it);
      return;
    }
}

// Splits the command at spaces and tabs, with single or double quotes holding a word together; a
// backslash has no special meaning. The command run "a b" '' gives the words run, a b and an empty
// one.
std::vector<std::string> mcp_command_line(const McpServer& server) {
  std::vector<std::string> words;
  std::string cur;
  // Remembers that the word had quotes, without which an empty quoted word would be lost.
  bool have = false;
  char quote = 0;
  for (char c : std::string(trim(server.command))) {
    if (quote) {
      if (c == quote) quote = 0;
      else cur += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
      have = true;
    } else if (c == ' ' || c == '\t') {
      if (have || !cur.empty()) words.push_back(std::move(cur));
      cur.clear();
      have = false;
    } else {
      cur += c;
    }
  }
  // A quote left open runs to the end of the command, and its text becomes the last word.
  if (have || !cur.empty()) words.push_back(std::move(cur));
  // The separate arguments are added whole; spaces and quotes in them are not interpreted.
  for (const auto& a : server.args) words.push_back(a);
  return words;
}

Result<std::vector<std::string>> mcp_list_tools(const McpServer& server, const EnvMap& env, const McpOptions& options) {
  return with_session<std::vector<std::string>>(server, env, options, [](McpSession& session) -> Result<std::vector<std::string>> {
  std::vector<std::string> lines;
  std::optional<std::string> cursor;
  // The limit ends the listing for a server that keeps handing out cursors; the tools gathered so
  // far are then returned.
  for (int page = 0; page < 1000; ++page) {
    Json params = Json::object();
    if (cursor) params["cursor"] = *cursor;
    auto result = session.request("tools/list", std::move(params));
    if (!result) return fail(result.error());
    auto tools = result->is_object() ? result->find("tools") : result->end();
    if (!result->is_object() || tools == result->end() || !tools->is_array())
      return fail("mcp tools/list has no tools array: " + json::to_compact(*result));
    for (const auto& t : *tools)
      if (t.is_object()) lines.push_back(tool_line(t));
    auto next = result->find("nextCursor");
    // A missing, empty or non-text cursor marks the last page.
    if (next == result->end() || !next->is_string() || next->get<std::string>().empty()) break;
    cursor = next->get<std::string>();
  }
  return lines;
  });
}

Result<std::string> mcp_call_tool(const McpServer& server, const EnvMap& env, std::string_view tool,
                                  std::string_view arguments_json, const McpOptions& options) {
  Json args = Json::object();
  // Blank arguments stand for an empty object. Anything else is parsed before a session is sought,
  // so malformed JSON never starts a server.
  if (!trim(arguments_json).empty()) {
    auto parsed = json::parse_strict(arguments_json, json::kPeerDepth);
    if (!parsed) return fail("mcp arguments are not JSON: " + parsed.error());
    args = std::move(*parsed);
  }
  auto result = with_session<Json>(server, env, options, [&](McpSession& session) {
    // The arguments are moved away here, which is fine only because with_session runs this once.
    return session.request("tools/call", Json{{"name", std::string(tool)}, {"arguments", std::move(args)}});
  });
  if (!result) return fail(result.error());
  if (!result->is_object()) return fail("mcp tools/call answered " + json::to_compact(*result));
  std::string text;
  if (auto content = result->find("content"); content != result->end() && content->is_array()) {
    for (const auto& part : *content) {
      if (!part.is_object()) continue;
      std::string type = part.contains("type") && part["type"].is_string() ? part["type"].get<std::string>() : "";
      std::string piece;
      // Parts other than text leave a short marker such as [image content], so the reader learns
      // that something was there.
      if (type == "text" && part.contains("text") && part["text"].is_string()) piece = part["text"].get<std::string>();
      else piece = "[" + (type.empty() ? std::string("unknown") : type) + " content]";
      if (!text.empty()) text += '\n';
      text += piece;
      if (text.size() > kMcpResultCap) break;
    }
  } else if (auto sc = result->find("structuredContent"); sc != result->end()) {
    // Used only when the result has no content array; an empty array gives an empty text.
    text = json::to_compact(*sc);
  }
  if (text.size() > kMcpResultCap) {
    // Moves the cut back to the start of a UTF-8 character. If a three-byte character begins one
    // byte before the cap, keep goes down by one and the whole character is dropped.
    std::size_t keep = kMcpResultCap;
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
    text.resize(keep);
    text += "\n\xE2\x80\xA6[truncated at 1 MiB]";
  }
  // The tool's own failure arrives as an ordinary result with this flag. Its text becomes the
  // error, and the session stays usable.
  bool is_error = result->contains("isError") && (*result)["isError"].is_boolean() && (*result)["isError"].get<bool>();
  if (is_error) return fail(text.empty() ? std::string("mcp tool failed") : text);
  return text;
}

// An exact id wins over any name. Names are compared without regard to ASCII case and count only
// when a single server matches. The pointer leads into the given vector, so it holds only while
// that vector is unchanged.
Result<const McpServer*> find_mcp_server(const std::vector<McpServer>& servers, std::string_view id_text) {
  std::string id(trim(id_text));
  if (id.empty()) return fail("missing server_id");
  for (const auto& s : servers)
    if (s.id == id) return &s;
  const McpServer* found = nullptr;
  int count = 0;
  for (const auto& s : servers) {
    if (ascii_iequals(s.name, id)) {
      found = &s;
      ++count;
    }
  }
  if (count == 1) return found;
  if (count > 1) return fail("more than one MCP server is named `" + id + "`; pass server_id");
  std::string listed;
  for (const auto& s : servers) listed += (listed.empty() ? "" : "\n") + std::string("- ") + s.name + " (id " + s.id + ")";
  return fail("mcp server `" + id + "` not found. Configured:\n" + listed);
}

// Commands appear as configured, with references to variables not expanded, and the token field is
// left out.
std::string mcp_servers_prompt(const std::vector<McpServer>& servers) {
  if (servers.empty()) return "MCP servers: none configured for this project.";
  std::string out = "MCP servers (call mcp_list_tools / mcp_call_tool with server_id):";
  for (const auto& s : servers) {
    out += "\n- " + s.name + " (id " + s.id + "): ";
    if (is_http(s)) {
      out += "http " + s.command;
    } else {
      out += "stdio " + s.command;
      for (const auto& a : s.args) out += " " + a;
    }
  }
  return out;
}

}  // namespace wd::agent_desk
