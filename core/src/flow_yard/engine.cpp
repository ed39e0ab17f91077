/*
 * Checks a workflow graph and runs it on the calling thread. run_workflow builds a Run, whose go()
 * orders the nodes, makes a temporary folder and enters loop(); that starts the nodes that are
 * ready and calls pump() to feed, read and reap programs. What a program writes to standard output
 * becomes its body, which split, merge and share nodes join and share nodes publish in the
 * environment. Programs with inputs get no standard input, so earlier results reach them through
 * that environment or files in the run folder. Progress goes out through RunSlot under its mutex,
 * and a stop comes in through the atomic flag.
 */
#include "flow_yard/engine.hpp"

#include <fmt/format.h>
#include <stdlib.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <thread>
#include <unordered_map>

#include "common/clock.hpp"
#include "common/text.hpp"
#include "common/unicode_text.hpp"
#include "platform/platform.hpp"

namespace wd::flow_yard {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Ids the slot does not know are passed over. The counter rises once per call, under the same lock
// as the states, so a reader holding the lock can tell from it that something may have changed.
void RunSlot::mark_nodes_running(const std::vector<std::string>& ids) {
  std::lock_guard lock(mu);
  for (const auto& id : ids) {
    auto it = nodes.find(id);
    if (it != nodes.end()) it->second.state = 1;
  }
  ++changes;
}

// State and time change under one lock, so no reader holding it sees a finished node with an old
// time. An unknown id returns before the counter moves.
void RunSlot::mark_node_finished(const std::string& id, bool ok, std::uint32_t ms) {
  std::lock_guard lock(mu);
  auto it = nodes.find(id);
  if (it == nodes.end()) return;
  it->second.state = ok ? 2 : 3;
  it->second.ms = ms;
  ++changes;
}

void RunSlot::put_outcome(RunOutcome o) {
  std::lock_guard lock(mu);
  outcome = std::move(o);
  ++changes;
}

// Repeatedly takes a node with no unmet inputs and releases its successors. The queue is first in,
// first out, so free nodes keep their list order: nodes C, A, B with edges A→C and B→C give A, B,
// C. A repeated edge is harmless here, as it is counted and taken off equally often.
Result<std::vector<std::string>> topo_order(const std::vector<GraphNode>& nodes, const std::vector<GraphEdge>& edges) {
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (!index.emplace(nodes[i].id, i).second) return fail(fmt::format("two nodes have the id {}", nodes[i].id));
  std::vector<std::size_t> indegree(nodes.size(), 0);
  std::vector<std::vector<std::size_t>> out(nodes.size());
  for (const auto& e : edges) {
    auto f = index.find(e.from);
    auto t = index.find(e.to);
    if (f == index.end() || t == index.end()) return fail(fmt::format("edge references missing node {} → {}", e.from, e.to));
    out[f->second].push_back(t->second);
    ++indegree[t->second];
  }
  std::deque<std::size_t> ready;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (indegree[i] == 0) ready.push_back(i);
  std::vector<std::string> order;
  order.reserve(nodes.size());
  while (!ready.empty()) {
    std::size_t i = ready.front();
    ready.pop_front();
    order.push_back(nodes[i].id);
    for (std::size_t t : out[i])
      if (--indegree[t] == 0) ready.push_back(t);
  }
  // Nodes on a cycle, and those behind it, never reach indegree zero and so are missing from the
  // order; an edge from a node to itself counts as a cycle too.
  if (order.size() != nodes.size()) return fail("workflow graph has a cycle");
  return order;
}

namespace {
// Shared by the writer and the reader below, so that the wording cannot drift apart between them.
constexpr std::string_view kNodesOk = " node(s) ok";
}  // namespace

std::string nodes_ok_detail(std::size_t ran) { return std::to_string(ran) + std::string(kNodesOk); }

// The inverse of nodes_ok_detail: "12 node(s) ok" gives 12, and other texts, such as an error
// message, give nothing.
std::optional<std::size_t> nodes_ok_count(std::string_view detail) {
  if (!detail.ends_with(kNodesOk)) return std::nullopt;
  const std::string_view digits = detail.substr(0, detail.size() - kNodesOk.size());
  // Nine digits stay below a billion, so the sum cannot overflow even a 32-bit size_t.
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  std::size_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

std::string graph_problem(const Workflow& workflow) {
  if (workflow.nodes.empty()) return "workflow has no nodes";
  auto order = topo_order(workflow.nodes, workflow.edges);
  return order ? std::string() : order.error();
}

// ASCII letters, digits and underscores, not starting with a digit. The ranges are spelled out so
// that the locale has no say.
bool shell_can_read(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// Characters other than "-" are not replaced, so the result may be unreadable to a shell: "my
// node-1" gives "SHARE_MY NODE_1". run_inline publishes such a name anyway and logs a hint.
std::string share_env_name(std::string_view node_name) {
  // Full Unicode upper-casing (a letter may become several: "ß" gives "SS"); blanks stay.
  std::string upper = unicode_upper(node_name);
  std::replace(upper.begin(), upper.end(), '-', '_');
  return "SHARE_" + upper;
}

// Node "a" with key " db-url " gives "SHARE_A_DB_URL". Decoding by scalar turns a letter such as
// "é" into one underscore rather than one for each byte.
std::string share_var_env_name(std::string_view node_name, std::string_view key) {
  std::string_view k = trim(key);
  std::string mapped;
  std::size_t pos = 0;
  while (pos < k.size()) {
    char32_t c = utf8_next(k, pos);
    if (c >= 'a' && c <= 'z') mapped += static_cast<char>(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) mapped += static_cast<char>(c);
    else mapped += '_';
  }
  auto first = mapped.find_first_not_of('_');
  // A key like "--" leaves nothing but underscores; the bare node name returned here is how
  // run_inline recognises such a row and leaves it out.
  if (first == std::string::npos) return share_env_name(node_name);
  auto last = mapped.find_last_not_of('_');
  return share_env_name(node_name) + "_" + mapped.substr(first, last - first + 1);
}

// Walks the edges backwards from the node. A node is queued just the first time it is seen, which
// ends the walk even on a cyclic graph; the start node is in the result only if it lies on a
// cycle.
std::set<std::string> upstream_nodes(const std::vector<GraphEdge>& edges, const std::string& node_id) {
  std::set<std::string> seen;
  std::deque<std::string> queue{node_id};
  while (!queue.empty()) {
    std::string id = std::move(queue.front());
    queue.pop_front();
    for (const auto& e : edges)
      if (e.to == id && seen.insert(e.from).second) queue.push_back(e.from);
  }
  return seen;
}

// Waits the number of milliseconds given in the environment, with blanks around it and one leading
// "+" allowed. Text with other characters, or a number too large for 64 bits, means no delay at
// all.
void apply_demo_delay(const std::map<std::string, std::string>& env, const std::atomic<bool>* cancel) {
  auto it = env.find("YARD_DEMO_DELAY_MS");
  if (it == env.end()) return;
  std::string_view v = trim(it->second);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return;
  std::uint64_t ms = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap around silently.
    if (ms > (UINT64_MAX - digit) / 10) return;
    ms = ms * 10 + digit;
  }
  if (ms == 0) return;
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < until) {
    if (cancel && cancel->load()) return;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    // Sleeps in slices of at most 20 ms so that a stop is noticed soon; a null cancel simply waits
    // to the end.
    std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
  }
}

// Uses the same test by which run_environment leaves rows out, so the count matches what is
// missing from the run.
std::size_t unnamed_env_entries(const std::vector<EnvVar>& env) {
  std::size_t n = 0;
  for (const auto& v : env) n += trim(v.key).empty();
  return n;
}

// Later writes win: a workflow's variable replaces the project's of the same key, and the drop's
// two names replace both.
std::map<std::string, std::string> run_environment(const Project& project, const Workflow& workflow,
                                                   const RunRequest& request) {
  std::map<std::string, std::string> env;
  for (const auto* list : {&project.env, &workflow.env})
    for (const auto& v : *list)
      if (!trim(v.key).empty()) env[v.key] = v.value;
  if (request.file) {
    env["DROP_FILE"] = request.file->string();
    env["DROP_NAME"] = request.file->filename().string();
  }
  return env;
}

namespace {

std::string clock_text() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // localtime_r fills the local struct, whereas localtime would use a buffer shared by all
  // threads.
  localtime_r(&t, &tm);
  return fmt::format("{:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::uint32_t elapsed_ms(Clock::time_point since) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
  // Stops at the largest 32-bit value, about 49.7 days, instead of wrapping to a small number.
  return ms < 0 ? 0 : static_cast<std::uint32_t>(std::min<long long>(ms, UINT32_MAX));
}

// Cuts `s` to at most `n` bytes without splitting a UTF-8 sequence.
std::string cut_utf8(std::string s, std::size_t n) {
  if (s.size() <= n) return s;
  // s[end] is the first byte to go. If it continues a character, the cut moves back to that
  // character's start: "a€" cut to 2 bytes gives "a".
  std::size_t end = n;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  s.resize(end);
  return s;
}

// The end of a node's stderr for its failure: the last 300 bytes at most (whole characters), its
// lines joined by " / ".
std::string stderr_tail(std::string_view err) {
  constexpr std::size_t kTail = 300;
  std::string_view t = trim(err);
  if (t.size() > kTail) {
    // Here the cut moves forward, so the tail gets shorter than 300 bytes rather than longer.
    std::size_t from = t.size() - kTail;
    while (from < t.size() && (static_cast<unsigned char>(t[from]) & 0xC0) == 0x80) ++from;
    t = t.substr(from);
  }
  std::string out;
  std::size_t pos = 0;
  while (pos <= t.size()) {
    std::size_t nl = t.find('\n', pos);
    std::string_view line = trim(t.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    // Blank lines are dropped before joining: "a\n\n b" gives "a / b".
    if (!line.empty()) out += (out.empty() ? "" : " / ") + std::string(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

// Keeps the first bytes up to the cap and counts the rest. Reading goes on past the cap, so a
// talkative program does not block on a full pipe. add() empties the chunk because pump() reuses
// the same two strings for the next program.
struct Capture {
  std::string kept;
  std::uint64_t dropped = 0;
  void add(std::string& chunk, std::size_t cap) {
    std::size_t room = kept.size() < cap ? cap - kept.size() : 0;
    if (chunk.size() <= room) {
      kept += chunk;
    } else {
      kept.append(chunk, 0, room);
      dropped += chunk.size() - room;
    }
    chunk.clear();
  }
};

// What a root node reads on its standard input: the dropped file, read piece by piece as the
// pipe takes it, or the request's text.
struct InputFeed {
  // Null when the input is the request's text, which then sits whole in `piece` and is never
  // refilled.
  std::unique_ptr<std::ifstream> file;
  std::string piece;
  std::size_t at = 0;

  // The bytes not written yet; empty once everything went.
  std::string_view pending() {
    // Refills only after the whole piece was taken. `at` is advanced by Run::pump, so a partial
    // write leaves the rest for the next call. The returned view points into `piece` and ends with
    // the next refill.
    if (at == piece.size() && file && *file) {
      piece.resize(1 << 16);
      file->read(piece.data(), static_cast<std::streamsize>(piece.size()));
      piece.resize(static_cast<std::size_t>(std::max<std::streamsize>(file->gcount(), 0)));
      at = 0;
    }
    return std::string_view(piece).substr(at);
  }
  // Whether the file has more after the piece in hand.
  bool more() const { return file && *file; }
};

// A started program. It stays in running_ until both its output has ended and its exit is known;
// `stopped` and `timed_out` record that the engine killed it, which the exit status alone would
// not tell.
struct Running {
  std::size_t node = 0;
  platform::Process proc;
  // Empty for a node with inputs, and again once the program has closed its standard input.
  std::optional<InputFeed> input;
  Capture out, err;
  // The output has ended, or reading it was given up after the leftovers were killed.
  bool eof = false;
  std::optional<int> exit;
  bool leftovers_killed = false;
  Clock::time_point killed_at;
  bool timed_out = false;
  bool stopped = false;
  Clock::time_point started;
  Clock::time_point deadline;
};

// Values 1 to 3 mean the same as the plain numbers RunSlot's methods write. A skipped node is not
// reported to the slot.
enum : std::uint8_t { kPending = 0, kRunning = 1, kOk = 2, kFailed = 3, kSkipped = 4 };

// Serves a single run: go() moves the log and the timings out at its end.
class Run {
 public:
  Run(const Project& project, const Workflow& workflow, const RunRequest& request, RunSlot& slot,
      const std::atomic<bool>& cancel, const EngineOptions& options)
      : project_(project), workflow_(workflow), request_(request), slot_(slot), cancel_(cancel), options_(options) {}

  RunOutcome go() {
    const auto t0 = Clock::now();
    RunOutcome out;
    out.sample.label = fmt::format("{} · {}", workflow_.name, request_.label);
    // Ends a run in which no node was started. The detail and the log line copy the error before
    // it is moved into the outcome.
    auto failed_start = [&](std::string error) {
      out.sample.at = unix_now_secs();
      out.sample.ok = false;
      out.sample.ms = 0;
      out.sample.detail = error;
      log_.push_back(fmt::format("{} run: {}", clock_text(), error));
      out.log = std::move(log_);
      out.error = std::move(error);
      out.ok = false;
      return out;
    };
    auto order = topo_order(workflow_.nodes, workflow_.edges);
    if (!order) return failed_start(order.error());
    env_ = run_environment(project_, workflow_, request_);
    // mkdtemp replaces the X's in place, hence the writable string, and creates a fresh folder, so
    // runs at the same time do not share files.
    std::string tmpl = (platform::temp_dir() / "workdeck-yard-run-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return failed_start(fmt::format("cannot make the run folder: {}", std::strerror(errno)));
    folder_ = tmpl;

    // The at() calls below cannot miss, because topo_order has already refused duplicate ids and
    // edges to unknown nodes.
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < workflow_.nodes.size(); ++i) index.emplace(workflow_.nodes[i].id, i);
    for (const auto& id : *order) order_.push_back(index.at(id));
    preds_.resize(workflow_.nodes.size());
    for (const auto& e : workflow_.edges) preds_[index.at(e.to)].push_back(index.at(e.from));
    tell_share_name_clashes();
    state_.assign(workflow_.nodes.size(), kPending);
    body_.assign(workflow_.nodes.size(), {});
    // hardware_concurrency may return 0; without the minimum of one, no asynchronous program could
    // ever start and loop() would spin.
    parallel_ = options_.max_parallel ? options_.max_parallel : std::max(1u, std::thread::hardware_concurrency());

    loop();

    // Done after loop(), when no tracked program is left. With the error code, a folder that
    // cannot be removed neither throws nor changes the outcome.
    std::error_code ec;
    fs::remove_all(folder_, ec);
    bool any_failed = false;
    for (auto s : state_)
      if (s == kFailed) any_failed = true;
    out.sample.at = unix_now_secs();
    out.sample.ms = elapsed_ms(t0);
    out.sample.nodes = std::move(timings_);
    // Asked before the failures, since nodes killed by a stop are marked failed as well.
    if (stopped_) {
      out.error = "run stopped";
    } else if (any_failed) {
      // Each failed node with its exit status and the end of what it wrote to stderr.
      std::string why;
      for (const auto& f : failures_) why += (why.empty() ? "" : "; ") + f;
      out.error = "workflow finished with node failures" + (why.empty() ? std::string() : ": " + why);
    }
    out.ok = !out.error;
    out.sample.ok = out.ok;
    // Counted from the sample, as timings_ was moved there. Inline nodes are included, skipped
    // ones are not.
    std::size_t ran = out.sample.nodes.size();
    out.sample.detail = out.error ? *out.error : nodes_ok_detail(ran);
    log_.push_back(fmt::format("{} run: {} in {} ms", clock_text(), out.ok ? "finished" : *out.error, out.sample.ms));
    out.log = std::move(log_);
    return out;
  }

 private:
  const GraphNode& node(std::size_t i) const { return workflow_.nodes[i]; }

  void log(std::size_t i, std::string_view text) { log_.push_back(fmt::format("{} {}: {}", clock_text(), node(i).name, text)); }

  // A last line without a line feed is logged too, and blank lines inside the output are kept.
  void log_output(std::size_t i, const Capture& c) {
    std::size_t pos = 0;
    const std::string& s = c.kept;
    while (pos < s.size()) {
      auto nl = s.find('\n', pos);
      std::string_view line(s.data() + pos, (nl == std::string::npos ? s.size() : nl) - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      log(i, line);
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
    if (c.dropped) log(i, fmt::format("… {} more bytes not kept", c.dropped));
  }

  // The body a node receives: its inputs' bodies joined by line breaks.
  std::string input_body(std::size_t i) const {
    // Inputs come in the order of the edge list. A line break is added just where one is missing:
    // "a" and "b\n" give "a\nb\n".
    std::string joined;
    for (std::size_t p : preds_[i]) {
      if (body_[p].empty()) continue;
      if (!joined.empty() && joined.back() != '\n') joined += '\n';
      joined += body_[p];
    }
    return joined;
  }

  // Both inline nodes and programs end here, so timings_ is in order of finishing. The demo delay
  // comes after the slot was told and holds up the whole loop, other programs' output included.
  void finish(std::size_t i, bool ok, std::uint32_t ms) {
    state_[i] = ok ? kOk : kFailed;
    slot_.mark_node_finished(node(i).id, ok, ms);
    timings_.push_back({node(i).name, ms, ok});
    apply_demo_delay(env_, &cancel_);
  }

  // Share nodes whose names give one published name replace each other's value: told once per name.
  void tell_share_name_clashes() {
    // Nodes "a-b" and "a_b" both publish SHARE_A_B. The sorted map gives the messages a steady
    // order.
    std::map<std::string, std::vector<std::string>> by_name;
    for (const auto& n : workflow_.nodes)
      if (n.kind == NodeKind::Share) by_name[share_env_name(n.name)].push_back(n.name);
    for (const auto& [name, owners] : by_name) {
      if (owners.size() < 2) continue;
      std::string list;
      for (const auto& o : owners) list += (list.empty() ? "\"" : ", \"") + o + "\"";
      log_.push_back(fmt::format("{} run: share nodes {} all publish {}: the one that runs last replaces the others",
                                 clock_text(), list, name));
    }
  }

  // Split, merge and share nodes finish at once.
  void run_inline(std::size_t i) {
    // Runs to its end within the call and never enters running_, so it takes none of the parallel
    // places.
    const auto t = Clock::now();
    slot_.mark_nodes_running({node(i).id});
    body_[i] = input_body(i);
    if (node(i).kind == NodeKind::Share) {
      const std::string name = share_env_name(node(i).name);
      // Trimming and the 64 KiB limit apply to the published value; successors still receive the
      // body whole.
      std::string value = cut_utf8(std::string(trim(body_[i])), 64 * 1024);
      // Reaches programs started from here on; those already running keep the environment they
      // were given.
      env_[name] = value;
      log(i, fmt::format("shared {} ({} bytes)", name, value.size()));
      if (!shell_can_read(name))
        log(i, fmt::format("{} is not a name a shell can read (letters, digits and _ only): rename the share node", name));
      // A row whose key gives no name of its own would replace the body under the node's name;
      // two rows that give one name would replace each other. Such rows are left out and told.
      std::set<std::string> published{name};
      for (const auto& v : node(i).share_vars) {
        const std::string var = share_var_env_name(node(i).name, v.key);
        if (var == name) {
          log(i, fmt::format("share key \"{}\" left out: a key needs an ASCII letter or digit", v.key));
          continue;
        }
        if (!published.insert(var).second) {
          log(i, fmt::format("share key \"{}\" left out: another key of this node already gives {}", v.key, var));
          continue;
        }
        env_[var] = v.value;
      }
    }
    finish(i, true, elapsed_ms(t));
  }

  void start_program(std::size_t i) {
    platform::ProcessSpec spec;
    spec.argv = {"/bin/sh", "-c", node(i).command};
    spec.cwd = folder_;
    spec.env = env_;
    // A node ends with its run: with the worker, even when the worker is killed, and with Stop,
    // even when it left its process group.
    spec.end_with_parent = true;
    slot_.mark_nodes_running({node(i).id});
    // Set before the start so that ready() does not offer the node again; a failed start then goes
    // on to kFailed through finish().
    state_[i] = kRunning;
    auto started = platform::Process::start(spec);
    if (!started) {
      log(i, fmt::format("cannot start: {}", started.error()));
      // Noted here because a program that did not start never reaches pump(), where other failures
      // are gathered.
      failures_.push_back(fmt::format("{} cannot start: {}", node(i).name, started.error()));
      finish(i, false, 0);
      return;
    }
    Running r;
    r.node = i;
    // A node with inputs has its standard input closed at once, so a command such as cat sees the
    // end instead of waiting until the timeout.
    if (preds_[i].empty()) r.input = root_input(i);
    else started->close_stdin();
    r.proc = std::move(*started);
    r.started = Clock::now();
    r.deadline = r.started + options_.node_timeout;
    running_.push_back(std::move(r));
  }

  // A root node reads the dropped file on its standard input (byte for byte), else the request's
  // text; a file that cannot be opened is logged and the node reads nothing.
  InputFeed root_input(std::size_t i) {
    InputFeed feed;
    if (request_.file) {
      auto file = std::make_unique<std::ifstream>(*request_.file, std::ios::binary);
      if (*file) feed.file = std::move(file);
      else log(i, fmt::format("cannot read {}: {}", request_.file->string(), std::strerror(errno)));
    } else {
      feed.piece = request_.input;
    }
    return feed;
  }

  void start(std::size_t i) {
    if (node(i).kind == NodeKind::Program) start_program(i);
    else run_inline(i);
  }

  bool sync_running() const {
    for (const auto& r : running_)
      if (node(r.node).exec == NodeExec::Sync) return true;
    return false;
  }

  // Pending nodes whose inputs are all done, in run order; nodes behind a failed input are skipped.
  std::vector<std::size_t> ready() {
    // Walking in topological order carries a skip all the way down in one pass: if A failed, B
    // behind it is marked before C behind B is looked at. A single failed input is enough, even
    // while other inputs still run.
    std::vector<std::size_t> out;
    for (std::size_t i : order_) {
      if (state_[i] != kPending) continue;
      bool all_ok = true, blocked = false;
      for (std::size_t p : preds_[i]) {
        if (state_[p] == kFailed || state_[p] == kSkipped) blocked = true;
        else if (state_[p] != kOk) all_ok = false;
      }
      if (blocked) {
        state_[i] = kSkipped;
        log(i, "skipped: an input failed");
        continue;
      }
      if (all_ok) out.push_back(i);
    }
    return out;
  }

  // A synchronous node runs alone: it starts when nothing else runs, and nothing starts beside it.
  // Asynchronous programs run together up to parallel_. Any start leads back to the top, since an
  // inline node may already have finished and made others ready.
  void loop() {
    while (true) {
      // The kill is sent once. The loop then starts nothing more but keeps pumping until the
      // killed programs are reaped, so their output still gets into the log.
      if (cancel_.load() && !stopped_) {
        stopped_ = true;
        for (auto& r : running_) {
          r.stopped = true;
          r.proc.kill();
        }
      }
      if (!stopped_) {
        auto ready_now = ready();
        // Looks at the first ready node alone: asynchronous nodes ahead of a synchronous one in
        // run order go first.
        if (running_.empty() && !ready_now.empty() && node(ready_now.front()).exec == NodeExec::Sync) {
          start(ready_now.front());
          continue;
        }
        if (!sync_running()) {
          bool started_any = false;
          for (std::size_t i : ready_now) {
            if (node(i).exec != NodeExec::Async) continue;
            // Inline nodes take no place, yet one that stands behind a program waiting for a place
            // waits with it.
            if (node(i).kind == NodeKind::Program && running_.size() >= parallel_) break;
            start(i);
            started_any = true;
          }
          if (started_any) continue;
        }
        if (running_.empty()) {
          // With nothing running and nothing ready, each node is done, failed or skipped, as a
          // graph without cycles leaves no other pending node.
          if (ready_now.empty()) break;
          continue;
        }
      } else if (running_.empty()) {
        break;
      }
      pump();
    }
  }

  // One round over the running programs: move input and output, look for exits, enforce the
  // limits, then reap those that have ended.
  void pump() {
    const bool single = running_.size() == 1;
    bool progressed = false, waited = false;
    std::string o, e;
    for (auto& r : running_) {
      if (!r.eof) {
        waited = waited || single;
        // A lone program may be waited on for 20 ms; with several, each is asked without waiting
        // so that a quiet one does not delay the rest.
        const auto wait = single ? std::chrono::milliseconds(20) : std::chrono::milliseconds(0);
        if (r.input) {
          // Must come before more(): for a file of exactly 65536 bytes, it is the next read,
          // giving nothing, that finds the end.
          std::string_view left = r.input->pending();
          const std::size_t before = left.size();
          r.eof = !r.proc.pump(left, o, e, wait, r.input->more());
          // What was written has been taken off the front of `left`, so the difference in length
          // is how far the feed moves on.
          r.input->at += before - left.size();
          if (before != left.size()) progressed = true;
          // The child closed its end: what is left of the input goes nowhere.
          if (!r.proc.stdin_open()) r.input.reset();
        } else {
          r.eof = !r.proc.read_some(o, e, wait);
        }
        if (!o.empty() || !e.empty() || r.eof) progressed = true;
        r.out.add(o, options_.keep_output);
        r.err.add(e, options_.keep_output);
      }
      // Asked independently of the output: a program may close its output and go on working, or
      // exit while a child still holds the pipe.
      if (!r.exit) {
        r.exit = r.proc.poll_exit();
        if (r.exit) progressed = true;
      }
      if (r.exit && !r.eof) {
        if (!r.leftovers_killed) {
          // Programs the command left behind still hold its output open: they end with the node.
          r.proc.kill();
          r.leftovers_killed = true;
          r.killed_at = Clock::now();
        } else if (Clock::now() - r.killed_at > std::chrono::seconds(2)) {
          r.eof = true;  // a program that left the group keeps the pipe: stop reading it
        }
      }
      // The limit ends with the program's exit; the flag keeps the kill from being sent again on
      // each round.
      if (!r.exit && !r.timed_out && Clock::now() >= r.deadline) {
        r.timed_out = true;
        r.proc.kill();
      }
    }
    // A loop of its own, because erasing inside the one above would upset its iteration. The entry
    // is moved out first, as erase destroys it.
    for (auto it = running_.begin(); it != running_.end();) {
      if (!(it->eof && it->exit)) {
        ++it;
        continue;
      }
      Running r = std::move(*it);
      it = running_.erase(it);
      const std::size_t i = r.node;
      const std::uint32_t ms = elapsed_ms(r.started);
      // Output is logged when the node ends, standard output before standard error, so lines of
      // parallel programs do not mix.
      log_output(i, r.out);
      log_output(i, r.err);
      // Successors get the kept part, which stops at keep_output bytes.
      body_[i] = r.out.kept;
      bool ok = false;
      // Stop and timeout are asked first, because both end a program with a kill that would
      // otherwise be logged as a plain signal.
      if (r.stopped) log(i, fmt::format("stopped after {} ms", ms));
      else if (r.timed_out) log(i, fmt::format("timed out after {} ms", ms));
      else if (r.proc.term_signal() != 0)
        log(i, fmt::format("killed by {} ({} ms)", platform::signal_text(r.proc.term_signal()), ms));
      else if (*r.exit != 0) log(i, fmt::format("failed with exit code {} ({} ms)", *r.exit, ms));
      else {
        ok = true;
        log(i, fmt::format("ok ({} ms)", ms));
      }
      // A stopped node adds no reason, since go() reports the stop for the whole run.
      if (!ok && !r.stopped) {
        std::string f = r.timed_out ? fmt::format("{} timed out after {} ms", node(i).name, ms)
                        : r.proc.term_signal() != 0
                            ? fmt::format("{} was killed by {}", node(i).name, platform::signal_text(r.proc.term_signal()))
                            : fmt::format("{} failed with exit code {}", node(i).name, *r.exit);
        if (std::string tail = stderr_tail(r.err.kept); !tail.empty()) f += ": " + tail;
        failures_.push_back(std::move(f));
      }
      finish(i, ok, ms);
    }
    // Nothing to read and no end yet (also a program whose output ended before its exit was
    // seen): a short pause instead of a spin that takes the core the program needs to end.
    if (!progressed && !waited) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // Held by reference, so the caller's objects must outlive the run.
  const Project& project_;
  const Workflow& workflow_;
  const RunRequest& request_;
  RunSlot& slot_;
  const std::atomic<bool>& cancel_;
  const EngineOptions& options_;
  // Starts as run_environment's result and grows as share nodes finish.
  std::map<std::string, std::string> env_;
  fs::path folder_;
  // Positions in workflow_.nodes, in run order; preds_, state_ and body_ are indexed by the same
  // positions.
  std::vector<std::size_t> order_;
  std::vector<std::vector<std::size_t>> preds_;
  std::vector<std::uint8_t> state_;
  std::vector<std::string> body_;
  std::vector<Running> running_;
  std::vector<NodeTiming> timings_;
  std::vector<std::string> log_;
  std::vector<std::string> failures_;  // why each failed node failed, for the outcome
  unsigned parallel_ = 1;
  bool stopped_ = false;
};

}  // namespace

// Blocks until the run has ended. Each call makes a new Run, so no state carries over from an
// earlier one.
RunOutcome run_workflow(const Project& project, const Workflow& workflow, const RunRequest& request, RunSlot& slot,
                        const std::atomic<bool>& cancel, const EngineOptions& options) {
  return Run(project, workflow, request, slot, cancel, options).go();
}

}  // namespace wd::flow_yard
