#pragma once
// The turn's own copy of its project, and the small lookups of the store that the panel, the
// turn and the tools share (ids compared as exact texts, the first match wins).
#include <optional>
#include <string_view>
#include <vector>

#include "agent_desk/records.hpp"

namespace wd::agent_desk {

const AgentDeskProject* find_project(const AgentDeskStore& store, std::string_view id);
// The project's folder names an existing folder (links followed).
bool project_folder_exists(const AgentDeskProject& project);

std::vector<EnvVar> clone_env_vars(const std::vector<EnvVar>& vars);
std::vector<McpServer> clone_mcp_servers(const std::vector<McpServer>& servers);
std::vector<AgentDeskChat> clone_chats(const std::vector<AgentDeskChat>& chats);
// A field-by-field copy that shares nothing with the store it came from.
AgentDeskProject turn_project_copy(const AgentDeskProject& project);

}  // namespace wd::agent_desk
