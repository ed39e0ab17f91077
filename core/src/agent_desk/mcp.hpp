#pragma once
// The tool-server client: JSON-RPC 2.0 over a child's standard streams (one message a line) or
// over HTTP (JSON or server-sent events answers, the session header sent back). A call without
// kept sessions opens a session (initialize, notifications/initialized), asks one thing and
// closes it; with kept sessions (McpSessions, one agent turn) the session of a server stays open
// for the next call. A child and everything it started is killed when its session closes.
// Blocking: call it from a job.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent_desk/endpoint.hpp"
#include "agent_desk/records.hpp"
#include "common/result.hpp"

namespace wd::agent_desk {

class McpSession;

// Open tool-server sessions kept across calls: one per server, opened at its first call, opened
// again when its process has ended or a call left it in an unknown state, and closed (its
// process and everything it started killed) by close_all or when this goes.
class McpSessions {
 public:
  McpSessions();
  ~McpSessions();
  McpSessions(const McpSessions&) = delete;
  McpSessions& operator=(const McpSessions&) = delete;

  std::size_t size() const { return open_.size(); }
  void close_all();

  // The client's own bookkeeping, by the server's key.
  McpSession* find(const std::string& key);
  McpSession* keep(std::string key, std::unique_ptr<McpSession> session);
  void drop(const std::string& key);

 private:
  std::vector<std::pair<std::string, std::unique_ptr<McpSession>>> open_;
};

struct McpOptions {
  std::chrono::milliseconds request_timeout{120000};
  const std::atomic<bool>* cancel = nullptr;
  // Variables never handed to a child, beyond every provider's standard key variable (give
  // key_variable_names of the store).
  std::vector<std::string> hidden_vars;
  // Kept sessions to use and keep the session in; none: the session closes after the call.
  McpSessions* sessions = nullptr;
};

inline constexpr std::size_t kMcpResultCap = 1u << 20;  // 1 MiB of reply text

// One line per tool: "name — description (param, param)".
Result<std::vector<std::string>> mcp_list_tools(const McpServer& server, const EnvMap& env, const McpOptions& options = {});
// The text parts of the tool's reply joined by line feeds; a reply flagged isError is an error.
Result<std::string> mcp_call_tool(const McpServer& server, const EnvMap& env, std::string_view tool,
                                  std::string_view arguments_json, const McpOptions& options = {});

// The server an agent names by id (exactly) or by name (without regard to case, one only).
Result<const McpServer*> find_mcp_server(const std::vector<McpServer>& servers, std::string_view id);
// The tool-server section of the system prompt.
std::string mcp_servers_prompt(const std::vector<McpServer>& servers);

// The command line of a child server: the words of `command` (quotes group, no shell) and `args`.
std::vector<std::string> mcp_command_line(const McpServer& server);

}  // namespace wd::agent_desk
