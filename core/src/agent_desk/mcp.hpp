#pragma once
// The tool-server client: JSON-RPC 2.0 over a child's standard streams (one message a line) or
// over HTTP (JSON or server-sent events answers, the session header sent back). Each call opens a
// session (initialize, notifications/initialized), asks one thing and closes it; a child and
// everything it started is killed afterwards. Blocking: call it from a job.
#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "agent_desk/endpoint.hpp"
#include "agent_desk/records.hpp"
#include "common/result.hpp"

namespace wd::agent_desk {

struct McpOptions {
  std::chrono::milliseconds request_timeout{120000};
  const std::atomic<bool>* cancel = nullptr;
  // Variables never handed to a child, beyond every provider's standard key variable (give
  // key_variable_names of the store).
  std::vector<std::string> hidden_vars;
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
