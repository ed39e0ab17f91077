#pragma once
// The item constructors of AgentDesk's project and chat lists.
#include <string>

#include "agent_desk/records.hpp"

namespace wd::agent_desk {

AgentDeskChat new_agentdesk_chat(std::string title);
// A fresh id and creation time; the source's messages, plan and summary.
AgentDeskChat duplicate_agentdesk_chat(const AgentDeskChat& source, std::string title);
// A new project lets the agent write files, run commands, call tool servers and the network:
// every `always_allow` switch starts on, and the user may turn any of them off.
AgentDeskProject new_agentdesk_project(std::string name);
// A fresh id; everything else of the source (its chats keep their ids).
AgentDeskProject duplicate_agentdesk_project(const AgentDeskProject& source, std::string name);

}  // namespace wd::agent_desk
