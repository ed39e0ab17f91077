#pragma once
// "Test" of a project's tool servers: a probe job per server that connects, lists the tools and
// leaves the outcome in a state the settings window reads each frame. One probe per server at a
// time; a probe works on copies of the server and the variables taken when it started.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent_desk/endpoint.hpp"
#include "agent_desk/records.hpp"
#include "common/jobs.hpp"

namespace wd::agent_desk {

enum class ProbeFailure : std::uint8_t { None, NoCommand, NoUrl, Client };

struct McpProbeView {
  std::string text;  // success: the tool lines joined with line feeds; failure: the client's text
  std::size_t tool_count = 0;
  bool running = false;
  bool ok = false;
  ProbeFailure failure = ProbeFailure::None;
};

struct McpProbeState {
  std::mutex mu;
  McpProbeView view;
};

class McpProbes {
 public:
  explicit McpProbes(std::chrono::milliseconds timeout = std::chrono::milliseconds(120000)) : timeout_(timeout) {}
  // Starts a probe of `server` with `env` unless one runs for it. A blank command (or URL) fails
  // at once without connecting. False when nothing was started.
  bool test(jobs::JobRunner& runner, const McpServer& server, const EnvMap& env);
  // The last probe of a server, if any.
  std::optional<McpProbeView> view(const std::string& server_id) const;
  bool any_running() const;

 private:
  std::chrono::milliseconds timeout_;
  std::map<std::string, std::shared_ptr<McpProbeState>> states_;
  std::vector<jobs::Job<void>> jobs_;
};

// The variables a probe gets: the global variables, then the project's; no provider key.
EnvMap probe_env(const AgentDeskStore& store, const AgentDeskProject* project);

// A new stdio server named `name` with the id "mcp_<now_ns>" (0 for a clock before the epoch).
McpServer new_mcp_server(std::string name, std::int64_t now_ns);
// The argument words of the args field (Unicode white space separates, runs count once, no quoting).
std::vector<std::string> split_mcp_args(std::string_view text);
std::string join_mcp_args(const std::vector<std::string>& args);

}  // namespace wd::agent_desk
