#include "agent_desk/turn_project.hpp"

#include <filesystem>
#include <system_error>

namespace wd::agent_desk {

const AgentDeskProject* find_project(const AgentDeskStore& store, std::string_view id) {
  for (const auto& p : store.projects)
    if (p.id == id) return &p;
  return nullptr;
}

bool project_folder_exists(const AgentDeskProject& project) {
  if (project.folder.empty()) return false;
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::path(project.folder), ec);
}

std::vector<EnvVar> clone_env_vars(const std::vector<EnvVar>& vars) { return std::vector<EnvVar>(vars.begin(), vars.end()); }

std::vector<McpServer> clone_mcp_servers(const std::vector<McpServer>& servers) {
  return std::vector<McpServer>(servers.begin(), servers.end());
}

std::vector<AgentDeskChat> clone_chats(const std::vector<AgentDeskChat>& chats) {
  return std::vector<AgentDeskChat>(chats.begin(), chats.end());
}

AgentDeskProject turn_project_copy(const AgentDeskProject& project) {
  AgentDeskProject copy;
  copy.id = project.id;
  copy.name = project.name;
  copy.folder = project.folder;
  copy.memory_notes = project.memory_notes;
  copy.verify_command = project.verify_command;
  copy.always_allow = project.always_allow;
  copy.env = clone_env_vars(project.env);
  copy.chats = clone_chats(project.chats);
  copy.mcp_servers = clone_mcp_servers(project.mcp_servers);
  return copy;
}

}  // namespace wd::agent_desk
