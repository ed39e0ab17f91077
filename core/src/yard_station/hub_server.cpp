// The only source file that instantiates Boost.Beast for the hub (build weight).
#include "yard_station/hub_server.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/seal.hpp"
#include "common/store.hpp"
#include "common/text.hpp"
#include "platform/folder_lock.hpp"
#include "platform/socket_peek.hpp"
#include "yard_station/hub_bodies.hpp"
#include "yard_station/hub_state.hpp"

namespace wd::yard {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using json::Json;
namespace fs = std::filesystem;

Result<std::pair<std::string, unsigned short>> split_listen_address(std::string_view text) {
  std::string_view t = trim(text);
  auto colon = t.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 >= t.size())
    return fail(fmt::format("listen address \"{}\" is not ADDR:PORT", t));
  std::string host(t.substr(0, colon));
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned port = 0;
  for (char c : t.substr(colon + 1)) {
    if (c < '0' || c > '9') return fail(fmt::format("listen address \"{}\" has no port number", t));
    port = port * 10 + static_cast<unsigned>(c - '0');
    if (port > 65535) return fail(fmt::format("port of \"{}\" is out of range", t));
  }
  return std::make_pair(host, static_cast<unsigned short>(port));
}

Result<std::string> load_or_make_hub_token(const fs::path& data_dir) {
  const fs::path path = data_dir / kHubTokenFile;
  std::error_code ec;
  if (fs::exists(path, ec)) {
    auto text = store::read_file(path);
    if (!text) return fail(text.error());
    std::string token(trim(*text));
    if (token.size() >= 32) return token;
  }
  auto bytes = seal::random_bytes(32);
  if (!bytes) return fail(bytes.error());
  std::string token;
  for (auto b : *bytes) token += fmt::format("{:02x}", b);
  auto saved = store::write_atomic(path, token + "\n");
  if (!saved) return fail(saved.error());
  return token;
}

namespace {

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

Response json_response(unsigned version, bool keep_alive, http::status status, const Json& body) {
  Response res{status, version};
  res.set(http::field::server, "workdeck-yard-hub");
  res.set(http::field::content_type, "application/json");
  res.keep_alive(keep_alive);
  res.body() = json::to_compact(body);
  res.prepare_payload();
  return res;
}

Json error_body(std::string_view text) { return Json{{"error", std::string(text)}}; }

std::vector<std::string_view> path_parts(std::string_view target) {
  auto q = target.find('?');
  if (q != std::string_view::npos) target = target.substr(0, q);
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos < target.size()) {
    if (target[pos] == '/') {
      ++pos;
      continue;
    }
    auto end = target.find('/', pos);
    if (end == std::string_view::npos) end = target.size();
    parts.push_back(target.substr(pos, end - pos));
    pos = end;
  }
  return parts;
}

bool tokens_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool is_health(const http::request_header<>& head) {
  auto parts = path_parts(std::string_view(head.target().data(), head.target().size()));
  return parts.size() == 1 && parts[0] == "health" && head.method() == http::verb::get;
}

// Whether the request carries "Authorization: Bearer <token>"; read from the head alone, so a
// stranger's body is never read.
bool bearer_matches(const http::request_header<>& head, std::string_view token) {
  auto auth = head[http::field::authorization];
  std::string_view a(auth.data(), auth.size());
  const std::string_view prefix = "Bearer ";
  return a.size() > prefix.size() && a.substr(0, prefix.size()) == prefix && tokens_equal(trim(a.substr(prefix.size())), token);
}

Response unauthorized(unsigned version, bool keep_alive) {
  Response res = json_response(version, keep_alive, http::status::unauthorized, error_body("missing or wrong bearer token"));
  res.set(http::field::www_authenticate, "Bearer");
  return res;
}

}  // namespace


// A queued job's file, kept beside the state file until the job is done.
static fs::path job_file_path(const fs::path& dir, const std::string& job_id) { return dir / "yard_hub_files" / (job_id + ".b64"); }

struct Session;

// What an answer that may go out only once its change is on disk needs: the change taken back
// (under the state's lock) when it cannot be written, and what follows once it is written.
struct WriteSteps {
  bool must_write = false;
  std::function<void()> undo;
  std::function<void()> kept;
};

struct HubServer::Impl {
  HubServerOptions options;
  platform::FolderLock folder_lock;  // one hub per data folder
  std::string token;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  asio::steady_timer save_timer{ioc};
  std::atomic<std::uint64_t> save_rounds{0};
  std::vector<std::thread> threads;
  std::string bound;
  unsigned short port = 0;

  std::mutex state_mu;
  HubState state;
  bool dirty = false;
  // Only when workers were last seen changed (heartbeats, empty claims): written now and then,
  // not at every beat of an idle hub.
  bool seen_dirty = false;
  std::chrono::steady_clock::time_point last_write = std::chrono::steady_clock::now();
  // One save at a time, from taking the state to its rename: a save that finds nothing to write
  // knows every change before it is on disk.
  std::mutex save_mu;

  std::atomic<bool> stopping{false};
  std::mutex sessions_mu;
  std::condition_variable sessions_cv;
  std::size_t active_sessions = 0;
  std::set<std::shared_ptr<Session>> idle;  // sessions waiting for a request head
  std::atomic<std::size_t> lingering{0};    // refused connections kept a moment for their answer
  bool stopped = false;

  // Writes the state when it changed (also when only workers were seen, with `seen_too`); the
  // error of a write that failed (the state stays to be written).
  Status save_now(bool seen_too = true) {
    std::lock_guard one(save_mu);
    std::string text;
    {
      std::lock_guard lock(state_mu);
      if (!dirty && !(seen_too && seen_dirty)) return {};
      dirty = false;
      seen_dirty = false;
      // Workflows and environments are kept as received, on one line each: a deeply nested one
      // must not multiply the file by its depth.
      text = json::to_pretty_outer(state.to_json(), kHubStatePrettyLevels);
    }
    auto saved = store::write_atomic(options.data_dir / kHubStateFile, text);
    std::lock_guard lock(state_mu);
    last_write = std::chrono::steady_clock::now();
    if (!saved) {
      dirty = true;
      std::fprintf(stderr, "FlowYard hub: %s\n", saved.error().c_str());
    }
    return saved;
  }

  void arm_save_timer() {
    save_timer.expires_after(std::chrono::milliseconds(200));
    save_timer.async_wait([this](beast::error_code ec) {
      if (ec || stopping) return;
      bool seen_due = false;
      {
        std::lock_guard lock(state_mu);
        seen_due = std::chrono::steady_clock::now() - last_write >= kSeenWriteGap;
      }
      (void)save_now(seen_due);
      save_rounds.fetch_add(1);
      arm_save_timer();
    });
  }
  static constexpr auto kSeenWriteGap = std::chrono::seconds(30);

  std::size_t session_count() {
    std::lock_guard lock(sessions_mu);
    return active_sessions;
  }

  void accept();
  // Under sessions_mu: frees places for a newcomer from `remote` by giving up waiting sessions
  // (put into `victims`); false when no place can be had.
  bool make_room(const std::string& remote, std::vector<std::shared_ptr<Session>>& victims);
  // The session waits for a request head; false when it has been given up.
  bool waiting(const std::shared_ptr<Session>& s);
  // The session's head arrived (or ran late): it leaves the waiting ones; false when given up.
  bool take_for_serving(const std::shared_ptr<Session>& s);
  // The session no longer counts (idempotent).
  void release(const std::shared_ptr<Session>& s);
  // Sets `steps` for an answer that may go out only once the change is on disk (a worker made,
  // updated or deleted, a job, a lease, a completion).
  Response handle(const Request& req, const std::string& remote, WriteSteps& steps);
  // A change whose answer is refused because it could not be written is taken back, so that the
  // sender's next try is the only one that counts (no second worker, job or lease).
  void take_back(const WriteSteps& steps) {
    std::lock_guard lock(state_mu);
    if (steps.undo) steps.undo();
    dirty = true;  // a save since may have written it: the next one writes it out again
  }
};

namespace {

// Reads carry no body here (GET, HEAD, DELETE); what a peer sends with one is refused unread.
bool route_takes_body(const http::request_header<>& head) {
  const auto m = head.method();
  return m != http::verb::get && m != http::verb::head && m != http::verb::delete_;
}

// A whole answer for a connection that is refused before a request is read from it.
std::string refusal_text(http::status status, std::string_view reason) {
  Response res = json_response(11, false, status, error_body(reason));
  if (status == http::status::service_unavailable) res.set(http::field::retry_after, "1");
  std::ostringstream out;
  out << res;
  return out.str();
}

}  // namespace

struct Session : std::enable_shared_from_this<Session> {
  Session(tcp::socket socket, HubServer::Impl& impl) : stream(std::move(socket)), impl(impl), timer(stream.get_executor()) {
    beast::error_code ec;
    auto ep = stream.socket().remote_endpoint(ec);
    if (!ec) remote = ep.address().to_string();
  }

  // The head first: a request without the token is answered before its body is read.
  void read() {
    if (impl.stopping) return close();
    if (!impl.waiting(shared_from_this())) return;
    parser.emplace();
    parser->body_limit(impl.options.body_limit);
    stream.expires_never();
    timer.expires_after(impl.options.header_time);
    timer.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->head_overdue();
    });
    // A pipelined request's head may be in the buffer already, read with the one before: the
    // socket may never become readable again for it.
    if (buffer.size() > 0) return take_buffered_head();
    wait_for_head();
  }

  void take_buffered_head() {
    consuming = true;
    beast::error_code ec;
    const std::size_t used = parser->put(buffer.data(), ec);
    buffer.consume(used);
    if (ec == http::error::need_more) ec = {};
    else if (ec || parser->is_header_done()) return finish_head(ec);
    consuming = false;
    wait_for_head();
  }

  // The head is read here, on the session's strand, only once the socket has bytes: until then
  // they stay in the kernel, where a newcomer's admission can see them (`head_waiting`) and
  // spare this connection.
  void wait_for_head() {
    reading = true;
    stream.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      self->on_readable(ec);
    });
  }

  void on_readable(beast::error_code ec) {
    reading = false;
    if (refused) return ec ? close() : drain();
    if (closed) return;
    if (ec) return on_header(ec);
    consuming = true;
    auto& sock = stream.socket();
    sock.non_blocking(true, ec);
    while (!ec) {
      const std::size_t n = sock.read_some(buffer.prepare(4096), ec);
      if (ec == asio::error::would_block) {
        ec = {};
        break;
      }
      if (ec) break;
      buffer.commit(n);
      remember_tail(n);
      const std::size_t used = parser->put(buffer.data(), ec);
      buffer.consume(used);
      if (ec == http::error::need_more) ec = {};
      else if (ec || parser->is_header_done()) return finish_head(ec);
    }
    if (ec) return finish_head(ec);
    consuming = false;
    wait_for_head();
  }

  void finish_head(beast::error_code ec) {
    on_header(ec);  // takes the session for serving while `consuming` still spares it
    consuming = false;
  }

  // Keeps the last three bytes read (the `n` just added to the buffer), so that the end of a head
  // split across segments is seen.
  void remember_tail(std::size_t n) {
    const auto data = buffer.data();
    const auto* end = static_cast<const unsigned char*>(data.data()) + data.size();
    std::uint32_t t = tail.load(std::memory_order_relaxed);
    for (const unsigned char* p = end - std::min<std::size_t>(n, 3); p < end; ++p) t = (t << 8) | *p;
    tail.store(t & 0xffffffu);
  }

  void head_overdue() {
    if (closed || refused || !impl.take_for_serving(shared_from_this())) return;
    // Between two requests a quiet client is simply let go; one that began a head is told.
    if (fresh || parser->got_some()) return refuse(http::status::request_timeout, "request head not received in time");
    close();
  }

  // Given up for a newcomer (or refused as one).
  void give_up() {
    if (closed || refused) return;
    if (fresh || (parser && parser->got_some()))
      return refuse(http::status::service_unavailable, "the hub is serving too many connections; try again");
    close();
  }

  // Answers with `status` and closes. The answer goes out at once; what the peer still sends is
  // read and dropped for a moment, so that closing does not reset the connection before the
  // answer is read.
  void refuse(http::status status, std::string_view reason) {
    if (closed || refused) return;
    refused = true;
    impl.release(shared_from_this());
    const std::string text = refusal_text(status, reason);
    beast::error_code ec;
    auto& sock = stream.socket();
    sock.non_blocking(true, ec);
    if (!ec) sock.send(asio::buffer(text), 0, ec);
    sock.shutdown(tcp::socket::shutdown_send, ec);
    if (impl.lingering.fetch_add(1) >= kMaxLingering) {
      --impl.lingering;
      return close();
    }
    counted_linger = true;
    timer.expires_after(std::chrono::seconds(1));
    timer.async_wait([self = shared_from_this()](beast::error_code e) {
      if (!e) self->close();
    });
    if (!reading) drain();
  }

  void drain() {
    if (closed) return;
    reading = true;
    buffer.clear();
    stream.socket().async_read_some(buffer.prepare(4096), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->reading = false;
      if (ec) return self->close();
      self->drain();
    });
  }

  void on_header(beast::error_code ec) {
    timer.cancel();
    // Given up while the head arrived: the refusal is on its way.
    if (!impl.take_for_serving(shared_from_this())) return;
    if (ec == http::error::header_limit)
      return refuse(http::status::request_header_fields_too_large, "request head too large");
    if (ec) return on_read(ec);
    const auto& head = parser->get().base();
    const bool health = is_health(head);
    if (!health && !bearer_matches(head, impl.token)) return write(unauthorized(head.version(), false));
    if (!route_takes_body(head) && (parser->chunked() || parser->content_length().value_or(0) > 0))
      return write(json_response(head.version(), false, http::status::bad_request,
                                 error_body("this route takes no request body")));
    // The body's deadline is the session's timer, not the stream's: a late body is answered.
    timer.expires_after(impl.options.body_time);
    timer.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec && !self->closed && !self->refused)
        self->refuse(http::status::request_timeout, "request body not received in time");
    });
    reading = true;
    http::async_read(stream, buffer, *parser, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_read(ec);
    });
  }

  void on_read(beast::error_code ec) {
    reading = false;
    if (refused) return ec ? close() : drain();
    if (closed) return;
    timer.cancel();
    if (ec == http::error::body_limit) {
      Response res = json_response(11, false, http::status::payload_too_large, error_body("request body too large"));
      return write(std::move(res));
    }
    // A request the parser refuses (two lengths, a broken chunk) is told why; a peer that went
    // away is let go.
    const bool malformed = ec && ec != http::error::end_of_stream && ec != http::error::partial_message &&
                           ec.category() == make_error_code(http::error::bad_chunk).category();
    if (malformed) return refuse(http::status::bad_request, "malformed request: " + ec.message());
    if (ec) return close();
    Request req = parser->release();
    WriteSteps steps;
    Response res = impl.handle(req, remote, steps);
    // "Created", a lease and a completion are answered once written: a hub killed right after
    // the answer still has them after its restart. One that cannot be written is taken back.
    if (steps.must_write) {
      if (Status saved = impl.save_now(); !saved) {
        impl.take_back(steps);
        res = json_response(req.version(), req.keep_alive(), http::status::service_unavailable,
                            error_body("the hub could not write its state: " + saved.error()));
        res.set(http::field::retry_after, "5");
        res.prepare_payload();
      } else if (steps.kept) {
        steps.kept();
      }
    }
    if (impl.stopping) res.keep_alive(false);
    write(std::move(res));
  }

  void write(Response res) {
    auto owned = std::make_shared<Response>(std::move(res));
    stream.expires_after(impl.options.body_time);
    http::async_write(stream, *owned, [self = shared_from_this(), owned](beast::error_code ec, std::size_t) {
      if (ec || !owned->keep_alive()) return self->close();
      self->fresh = false;
      self->read();
    });
  }

  void close() {
    if (closed) return;
    closed = true;
    // Released first: a session among the waiting ones always has its socket open (`head_waiting`).
    impl.release(shared_from_this());
    beast::error_code ec;
    timer.cancel();
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.socket().close(ec);
    if (counted_linger) --impl.lingering;
  }

  // Under the sessions lock, from any thread: whether a whole request head has reached this
  // connection and is being read or still waits in the kernel to be.
  bool head_waiting() const {
    if (consuming.load()) return true;
    char peek[8192 + 3];
    const std::uint32_t t = tail.load();
    for (int i = 0; i < 3; ++i) peek[i] = static_cast<char>((t >> (8 * (2 - i))) & 0xff);
    const std::size_t n = platform::peek_socket(fd, peek + 3, sizeof peek - 3);
    return n > 0 && std::string_view(peek, n + 3).find("\r\n\r\n") != std::string_view::npos;
  }

  static constexpr std::size_t kMaxLingering = 256;

  beast::tcp_stream stream;
  HubServer::Impl& impl;
  asio::steady_timer timer;
  beast::flat_buffer buffer;
  std::optional<http::request_parser<http::string_body>> parser;
  std::string remote;
  std::chrono::steady_clock::time_point waiting_since;
  bool closed = false;
  bool refused = false;
  bool reading = false;
  bool fresh = true;  // no request answered on this connection yet
  bool counted_linger = false;
  bool released = false;  // under the sessions lock
  const std::intptr_t fd = static_cast<std::intptr_t>(stream.socket().native_handle());
  std::atomic<bool> consuming{false};  // the strand is reading and parsing a head
  std::atomic<std::uint32_t> tail{0};  // the last three bytes read
};

bool HubServer::Impl::make_room(const std::string& remote, std::vector<std::shared_ptr<Session>>& victims) {
  auto pending_of = [&](const std::string& addr) {
    std::size_t n = 0;
    for (const auto& s : idle) n += s->remote == addr;
    return n;
  };
  // The longest waiting one whose head has not arrived: a head already there is read soon, so a
  // peer opening connections faster than the hub reads them cannot push out a client's request.
  auto oldest_of = [&](const std::string* addr) {
    std::vector<std::shared_ptr<Session>> from;
    for (const auto& s : idle)
      if (!addr || s->remote == *addr) from.push_back(s);
    std::sort(from.begin(), from.end(), [](const auto& a, const auto& b) { return a->waiting_since < b->waiting_since; });
    for (auto& s : from)
      if (!s->head_waiting()) return std::move(s);
    return std::shared_ptr<Session>();
  };
  auto busiest = [&] {
    std::map<std::string, std::size_t> counts;
    for (const auto& s : idle) ++counts[s->remote];
    std::string top;
    std::size_t most = 0;
    for (const auto& [addr, n] : counts)
      if (n > most) most = n, top = addr;
    return top;
  };
  while (true) {
    std::shared_ptr<Session> victim;
    if (pending_of(remote) >= options.max_pending_per_peer) {
      victim = oldest_of(&remote);
    } else if (idle.size() >= options.max_pending) {
      const std::string addr = busiest();
      victim = oldest_of(&addr);
    } else if (active_sessions >= options.max_connections) {
      victim = oldest_of(nullptr);
    } else {
      return true;
    }
    if (!victim) return false;
    idle.erase(victim);
    victim->released = true;
    --active_sessions;
    victims.push_back(std::move(victim));
  }
}

bool HubServer::Impl::waiting(const std::shared_ptr<Session>& s) {
  std::lock_guard lock(sessions_mu);
  if (s->released) return false;
  if (idle.insert(s).second) s->waiting_since = std::chrono::steady_clock::now();
  return true;
}

bool HubServer::Impl::take_for_serving(const std::shared_ptr<Session>& s) {
  std::lock_guard lock(sessions_mu);
  if (s->released) return false;
  idle.erase(s);
  return true;
}

void HubServer::Impl::release(const std::shared_ptr<Session>& s) {
  std::lock_guard lock(sessions_mu);
  if (s->released) return;
  s->released = true;
  idle.erase(s);
  --active_sessions;
  sessions_cv.notify_all();
}

void HubServer::Impl::accept() {
  acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (stopping || ec == asio::error::operation_aborted) return;
    } else {
      auto s = std::make_shared<Session>(std::move(socket), *this);
      std::vector<std::shared_ptr<Session>> victims;
      bool admitted;
      {
        std::lock_guard lock(sessions_mu);
        admitted = make_room(s->remote, victims);
        if (admitted) {
          ++active_sessions;
          idle.insert(s);
          s->waiting_since = std::chrono::steady_clock::now();
        } else {
          s->released = true;
        }
      }
      for (auto& v : victims) asio::post(v->stream.get_executor(), [v] { v->give_up(); });
      asio::post(s->stream.get_executor(), [s, admitted] {
        if (admitted) s->read();
        else s->give_up();
      });
    }
    if (!stopping) accept();
  });
}

Response HubServer::Impl::handle(const Request& req, const std::string& remote, WriteSteps& steps) {
  const unsigned v = req.version();
  const bool ka = req.keep_alive();
  auto reply = [&](http::status s, const Json& body) { return json_response(v, ka, s, body); };
  auto parts = path_parts(std::string_view(req.target().data(), req.target().size()));
  const auto method = req.method();

  if (parts.size() == 1 && parts[0] == "health" && method == http::verb::get)
    return reply(http::status::ok, Json{{"ok", true}, {"service", "yard-hub"}});

  if (!bearer_matches(req.base(), token)) return unauthorized(v, ka);
  if (parts.empty() || parts[0] != "v1") return reply(http::status::not_found, error_body("not found"));

  // Reads the body into a record the way the hub's JSON extraction does.
  auto body_of = [&](auto reader, auto& out) -> std::optional<Response> {
    auto ct = req[http::field::content_type];
    std::string_view ctype(ct.data(), ct.size());
    if (ctype.substr(0, 16) != "application/json")
      return reply(http::status::bad_request, error_body(body_rejection_text(false, false, "")));
    auto parsed = json::parse_strict(req.body(), kHubBodyMaxDepth);
    if (!parsed) {
      const bool is_json = parsed.error().rfind("duplicate field", 0) == 0;
      return reply(http::status::bad_request, error_body(body_rejection_text(true, is_json, parsed.error())));
    }
    auto rec = reader(req.body());
    if (!rec) return reply(http::status::bad_request, error_body(body_rejection_text(true, true, rec.error())));
    out = std::move(*rec);
    return std::nullopt;
  };

  const std::uint64_t now = unix_now_secs();
  std::lock_guard lock(state_mu);
  auto changed = [&] { dirty = true; };
  auto written = [&] {
    dirty = true;
    steps.must_write = true;
  };
  auto seen = [&] { seen_dirty = true; };

  // /v1/workers ...
  if (parts.size() >= 2 && parts[1] == "workers") {
    if (parts.size() == 2 && method == http::verb::get) {
      Json list = Json::array();
      for (const auto& w : state.workers()) list.push_back(to_json(w));
      return reply(http::status::ok, list);
    }
    if (parts.size() == 2 && method == http::verb::post) {
      RegisterRequest r;
      if (auto bad = body_of(read_register_request, r)) return *bad;
      auto w = state.register_worker(r, remote, now);
      written();
      steps.undo = [this, id = w.id] { state.delete_worker(id); };
      return reply(http::status::created, to_json(w));
    }
    if (parts.size() == 3) {
      const std::string id(parts[2]);
      if (method == http::verb::get) {
        const HubWorker* w = state.find_worker(id);
        return w ? reply(http::status::ok, to_json(*w)) : reply(http::status::not_found, error_body("unknown worker"));
      }
      if (method == http::verb::patch) {
        UpdateWorkerRequest r;
        if (auto bad = body_of(read_update_worker_request, r)) return *bad;
        const HubWorker* found = state.find_worker(id);
        if (!found) return reply(http::status::not_found, error_body("unknown worker"));
        const HubWorker before = *found;
        const std::size_t at = static_cast<std::size_t>(found - state.workers().data());
        auto w = state.update_worker(id, r, now);
        if (!w) return reply(http::status::not_found, error_body("unknown worker"));
        // Answered once written, as every change the sender acts on.
        written();
        steps.undo = [this, before, at] { state.put_back_worker(before, at); };
        return reply(http::status::ok, to_json(*w));
      }
      if (method == http::verb::delete_) {
        const HubWorker* found = state.find_worker(id);
        if (!found) return reply(http::status::not_found, error_body("unknown worker"));
        const HubWorker before = *found;
        const std::size_t at = static_cast<std::size_t>(found - state.workers().data());
        std::vector<std::string> leased;
        for (const auto& j : state.jobs())
          if (j.state == JobState::Leased && j.worker_id == id) leased.push_back(j.id);
        state.delete_worker(id);
        written();
        steps.undo = [this, before, at, leased = std::move(leased)] { state.put_back_worker(before, at, leased); };
        return reply(http::status::ok, Json{{"deleted", id}});
      }
    }
    if (parts.size() == 4 && parts[3] == "heartbeat" && method == http::verb::post) {
      auto w = state.heartbeat(std::string(parts[2]), now);
      if (!w) return reply(http::status::not_found, error_body("unknown worker"));
      seen();
      return reply(http::status::ok, to_json(*w));
    }
    return reply(http::status::not_found, error_body("not found"));
  }

  // /v1/jobs ...
  if (parts.size() >= 2 && parts[1] == "jobs") {
    if (parts.size() == 2 && method == http::verb::post) {
      HubJobSubmit s;
      if (auto bad = body_of(read_job_submit, s)) return *bad;
      if (options.check_workflow)
        if (std::string problem = options.check_workflow(s.workflow); !problem.empty())
          return reply(http::status::bad_request, error_body("the job's workflow is not a FlowYard workflow: " + problem));
      auto job = state.submit(std::move(s), now);
      auto kept = store::write_atomic(job_file_path(options.data_dir, job.id), job.file_b64);
      written();
      if (!kept) {
        // Not taken: the submitter sends it again. The job stays out of the queue.
        std::fprintf(stderr, "FlowYard hub: %s\n", kept.error().c_str());
        state.remove_job(job.id);
        steps.must_write = false;
        Response res = reply(http::status::service_unavailable, error_body("the hub could not keep the job's file: " + kept.error()));
        res.set(http::field::retry_after, "5");
        res.prepare_payload();
        return res;
      }
      steps.undo = [this, id = job.id] {
        state.remove_job(id);
        std::error_code rm;
        fs::remove(job_file_path(options.data_dir, id), rm);
        store::forget_pending_save(job_file_path(options.data_dir, id));
      };
      return reply(http::status::created, to_json(job, false));
    }
    if (parts.size() == 2 && method == http::verb::get) {
      if (state.requeue_offline(now)) changed();
      Json list = Json::array();
      for (const auto& j : state.jobs()) list.push_back(to_json(j, false));
      return reply(http::status::ok, list);
    }
    if (parts.size() == 3 && parts[2] == "claim" && method == http::verb::post) {
      HubJobClaimRequest c;
      if (auto bad = body_of(read_job_claim_request, c)) return *bad;
      const bool requeued = state.requeue_offline(now) > 0;
      HubJob before;
      auto claimed = state.claim(c, now, &before);
      if (!claimed) {
        if (requeued) changed();
        return reply(http::status::not_found, error_body(claimed.error()));
      }
      if (*claimed) {
        written();  // a lease
        steps.undo = [this, before = std::move(before)] { state.put_back(before); };
      }
      else if (requeued)
        changed();
      else
        seen();
      if (!*claimed) {
        Response res{http::status::no_content, v};
        res.set(http::field::server, "workdeck-yard-hub");
        res.keep_alive(ka);
        res.prepare_payload();
        return res;
      }
      return reply(http::status::ok, to_json(**claimed));
    }
    if (parts.size() == 3 && method == http::verb::get) {
      const HubJob* j = state.find_job(std::string(parts[2]));
      return j ? reply(http::status::ok, to_json(*j, false)) : reply(http::status::not_found, error_body("unknown job"));
    }
    if (parts.size() == 4 && parts[3] == "complete" && method == http::verb::post) {
      HubJobCompleteRequest c;
      if (auto bad = body_of(read_job_complete_request, c)) return *bad;
      const std::string id(parts[2]);
      std::optional<HubJob> before;
      if (const HubJob* was = state.find_job(id); was && was->state != JobState::Done) before = *was;
      auto j = state.complete(id, c, now);
      if (!j) return reply(http::status::not_found, error_body("unknown job"));
      written();
      // The job's file goes once its completion is on disk; until then the job may be put back.
      if (before) steps.undo = [this, before = std::move(*before)] { state.put_back(before); };
      steps.kept = [file = job_file_path(options.data_dir, id)] {
        std::error_code rm;
        fs::remove(file, rm);
        store::forget_pending_save(file);
      };
      return reply(http::status::ok, to_json(*j, false));
    }
  }
  return reply(http::status::not_found, error_body("not found"));
}

HubServer::HubServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HubServer::~HubServer() { stop(); }

Result<std::unique_ptr<HubServer>> HubServer::start(HubServerOptions options) {
  auto addr = split_listen_address(options.listen);
  if (!addr) return fail(addr.error());
  if (options.data_dir.empty()) return fail("the hub has no data folder");
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  // Before its files are read: a second hub on them would save over the first one's jobs.
  store::make_private_folder(options.data_dir);
  platform::LockAttempt held = platform::lock_folder(options.data_dir, kHubLockFile);
  if (held.held_elsewhere)
    return fail("a FlowYard hub already runs with the data folder " + options.data_dir.string());
  if (!held.lock.held()) return fail(held.error);
  impl->folder_lock = std::move(held.lock);
  impl->state.offline_after_secs = static_cast<std::uint64_t>(options.offline_after.count());
  auto token = load_or_make_hub_token(options.data_dir);
  if (!token) return fail("hub token: " + token.error());
  impl->token = *token;

  store::LoadReport report;
  if (auto text = store::load_text(options.data_dir / kHubStateFile, report)) {
    auto doc = json::parse_strict(*text, kHubStateMaxDepth);
    Status st = doc ? impl->state.from_json(*doc) : Status(fail(doc.error()));
    if (st) {
      for (const auto& j : impl->state.jobs()) {
        if (j.state == JobState::Done) {
          // Written done, its file's removal cut short by the end of the process.
          std::error_code rm;
          fs::remove(job_file_path(options.data_dir, j.id), rm);
          continue;
        }
        if (auto file = store::read_file(job_file_path(options.data_dir, j.id)))
          impl->state.find_job_mut(j.id)->file_b64 = std::move(*file);
      }
    } else {
      store::set_aside_damaged(report, st.error());
      std::fprintf(stderr, "FlowYard hub: yard_hub.json could not be read (%s); starting empty\n", st.error().c_str());
    }
  } else if (report.read_failed) {
    return fail("cannot read " + (options.data_dir / kHubStateFile).string() + ": " + report.error);
  }

  beast::error_code ec;
  auto ip = asio::ip::make_address(addr->first, ec);
  if (ec) return fail(fmt::format("bad listen address {}: {}", addr->first, ec.message()));
  tcp::endpoint ep(ip, addr->second);
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(fmt::format("cannot listen on {}: {}", options.listen, ec.message()));
  impl->port = impl->acceptor.local_endpoint().port();
  impl->bound = ip.is_v6() ? fmt::format("[{}]:{}", addr->first, impl->port) : fmt::format("{}:{}", addr->first, impl->port);

  impl->accept();
  impl->arm_save_timer();
  const unsigned n = std::max(1u, options.threads);
  for (unsigned i = 0; i < n; ++i) impl->threads.emplace_back([raw = impl.get()] { raw->ioc.run(); });
  return std::unique_ptr<HubServer>(new HubServer(std::move(impl)));
}

unsigned short HubServer::port() const { return impl_->port; }
std::string HubServer::listen_address() const { return impl_->bound; }
const std::string& HubServer::token() const { return impl_->token; }

std::uint64_t HubServer::save_rounds() const { return impl_->save_rounds.load(); }
fs::path HubServer::token_path() const { return impl_->options.data_dir / kHubTokenFile; }

void HubServer::stop() {
  if (!impl_ || impl_->stopped) return;
  impl_->stopped = true;
  Impl& im = *impl_;
  im.stopping = true;
  asio::post(im.ioc, [&im] {
    beast::error_code ec;
    im.acceptor.close(ec);
    im.save_timer.cancel();
  });
  // Connections waiting for their next request end now; requests in progress are answered.
  {
    std::set<std::shared_ptr<Session>> idle;
    {
      std::lock_guard lock(im.sessions_mu);
      idle = im.idle;
    }
    for (const auto& s : idle)
      asio::post(s->stream.get_executor(), [s] {
        beast::error_code ec;
        s->stream.socket().cancel(ec);
      });
  }
  {
    std::unique_lock lock(im.sessions_mu);
    im.sessions_cv.wait_for(lock, std::chrono::seconds(3), [&im] { return im.active_sessions == 0; });
  }
  im.ioc.stop();
  for (auto& t : im.threads)
    if (t.joinable()) t.join();
  im.threads.clear();
  im.save_now();
  im.folder_lock.release();
}

}  // namespace wd::yard
