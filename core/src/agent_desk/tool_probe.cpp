/*
 * Tests tool servers in background jobs, keeps the last outcome per server id, and has small
 * helpers for creating a server and editing its arguments. test puts a running state in the map
 * and hands the same shared state to the job, which swaps in a finished view under the state's
 * mutex; view and any_running read it under that mutex. The map and the job list have no lock of
 * their own, so calls on one McpProbes object must not overlap across threads.
 */
#include "agent_desk/tool_probe.hpp"

#include <algorithm>

#include "agent_desk/mcp.hpp"

namespace wd::agent_desk {
namespace {

// An empty string counts as blank too, because all_of over no characters is true.
bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; });
}

// Length of a Unicode white-space character at `i`, or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  auto rest = s.substr(i);
  // substr stops at the end of the text, so a sequence cut off there compares unequal instead of
  // being read past the end.
  auto starts = [&](std::string_view p) { return rest.substr(0, p.size()) == p; };
  if (starts("\xC2\x85") || starts("\xC2\xA0")) return 2;
  if (starts("\xE1\x9A\x80") || starts("\xE2\x80\xA8") || starts("\xE2\x80\xA9") || starts("\xE2\x80\xAF") ||
      starts("\xE2\x81\x9F") || starts("\xE3\x80\x80"))
    return 3;
  // U+2000 to U+200A share the bytes E2 80 and differ only in the third, 80 to 8A, so a range test
  // covers all eleven.
  if (rest.size() >= 3 && rest[0] == '\xE2' && rest[1] == '\x80' && static_cast<unsigned char>(rest[2]) >= 0x80 &&
      static_cast<unsigned char>(rest[2]) <= 0x8A)
    return 3;
  return 0;
}

}  // namespace

bool McpProbes::test(jobs::JobRunner& runner, const McpServer& server, const EnvMap& env) {
  if (blank(server.command)) {
    auto state = std::make_shared<McpProbeState>();
    // For the http transport the command field holds the URL, so the same blank test yields a
    // different failure.
    state->view.failure = server.transport == "http" ? ProbeFailure::NoUrl : ProbeFailure::NoCommand;
    states_[server.id] = std::move(state);
    return false;
  }
  if (auto it = states_.find(server.id); it != states_.end()) {
    // The lock ends with this block, before the entry is replaced below: dropping the last
    // reference would destroy a mutex that is still held.
    std::lock_guard lock(it->second->mu);
    if (it->second->view.running) return false;
  }
  auto state = std::make_shared<McpProbeState>();
  // Set before the state is shared with the map or the job, so no lock is needed yet.
  state->view.running = true;
  states_[server.id] = state;
  // Finished jobs are dropped only here, when a new probe starts.
  std::erase_if(jobs_, [](const jobs::Job<void>& j) { return j.finished(); });
  McpOptions options;
  options.request_timeout = timeout_;
  jobs_.push_back(runner.start("agentdesk tool-server probe",
                               [server, env, state, options](jobs::JobContext& ctx) mutable {
                                 options.cancel = &ctx.cancel_flag();
                                 auto listed = mcp_list_tools(server, env, options);
                                 McpProbeView done;
                                 if (listed) {
                                   done.ok = true;
                                   done.tool_count = listed->size();
                                   for (std::size_t i = 0; i < listed->size(); ++i)
                                     done.text += (i ? "\n" : "") + (*listed)[i];
                                 } else {
                                   done.failure = ProbeFailure::Client;
                                   done.text = listed.error();
                                 }
                                 {
                                   // The result is built outside the lock and swapped in whole, so
                                   // a reader sees either the running view or the complete one.
                                   // The new view's running is false by default, which ends the
                                   // probe.
                                   std::lock_guard lock(state->mu);
                                   state->view = std::move(done);
                                 }
                                 ctx.wake();
                               }));
  return true;
}

std::optional<McpProbeView> McpProbes::view(const std::string& server_id) const {
  auto it = states_.find(server_id);
  if (it == states_.end()) return std::nullopt;
  std::lock_guard lock(it->second->mu);
  return it->second->view;
}

bool McpProbes::any_running() const {
  for (const auto& [id, state] : states_) {
    std::lock_guard lock(state->mu);
    if (state->view.running) return true;
  }
  return false;
}

EnvMap probe_env(const AgentDeskStore& store, const AgentDeskProject* project) {
  EnvMap env;
  // Later assignments win, so a project variable replaces a global one with the same key.
  for (const auto& v : store.global_env) env[v.key] = v.value;
  if (project)
    for (const auto& v : project->env) env[v.key] = v.value;
  return env;
}

McpServer new_mcp_server(std::string name, std::int64_t now_ns) {
  McpServer s;
  s.id = "mcp_" + std::to_string(std::max<std::int64_t>(now_ns, 0));
  s.name = std::move(name);
  s.transport = "stdio";
  return s;
}

std::vector<std::string> split_mcp_args(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < text.size();) {
    if (std::size_t n = space_at(text, i)) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has unspecified content, so it is emptied explicitly before the next
      // word.
      word.clear();
      i += n;
    } else {
      word += text[i++];
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Nothing is quoted, so an argument that contains a space comes back from split_mcp_args as two
// words.
std::string join_mcp_args(const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) out += (i ? " " : "") + args[i];
  return out;
}

}  // namespace wd::agent_desk
