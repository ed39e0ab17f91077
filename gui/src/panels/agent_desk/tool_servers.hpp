#pragma once
// The selected project's tool servers in the Options window: one framed row per server (name, id,
// Test, Remove; transport; command or URL; args or the access token) and the outcome of its last
// Test under it. Test runs a probe job on the shared runner with the global and project variables;
// one probe per server at a time.
#include <cstddef>
#include <map>
#include <string>

#include "agent_desk/records.hpp"
#include "agent_desk/tool_probe.hpp"
#include "common/jobs.hpp"
#include "i18n/texts.hpp"

namespace wd::agent_desk_gui {

namespace ad = wd::agent_desk;

struct ToolServerRows {
  ad::McpProbes probes;
  std::map<std::string, bool> copied;  // by server id: the tool list was just copied
  // By server id: the size of a tool list just refused as larger than the clipboard takes.
  std::map<std::string, std::size_t> refused;
};

// The rows of the store's selected project, with the Add button; edits go straight into the
// store. Returns true when the store changed (a server added, edited or removed).
bool show_tool_servers(ToolServerRows& rows, ad::AgentDeskStore& store, jobs::JobRunner& runner, AppLocale lang);

}  // namespace wd::agent_desk_gui
