/*
 * Builds new chat and project records for the lists and copies existing ones, giving each result
 * an id of its own so a copy can stand beside its source.
 */
#include "agent_desk/list_items.hpp"

#include "lists/ids.hpp"

namespace wd::agent_desk {

AgentDeskChat new_agentdesk_chat(std::string title) {
  AgentDeskChat c;
  c.id = lists::kind_id("chat");
  c.title = std::move(title);
  c.created = unix_now_secs();
  return c;
}

AgentDeskChat duplicate_agentdesk_chat(const AgentDeskChat& source, std::string title) {
  AgentDeskChat c = new_agentdesk_chat(std::move(title));
  // These three fields are all a copy takes over; the id, title and creation time are the new
  // chat's.
  c.messages = source.messages;
  c.plan = source.plan;
  c.summary = source.summary;
  return c;
}

AgentDeskProject new_agentdesk_project(std::string name) {
  AgentDeskProject p;
  p.id = lists::kind_id("proj");
  p.name = std::move(name);
  p.always_allow = AlwaysAllow{};  // every kind on
  return p;
}

AgentDeskProject duplicate_agentdesk_project(const AgentDeskProject& source, std::string name) {
  AgentDeskProject p = source;
  p.id = lists::kind_id("proj");
  p.name = std::move(name);
  return p;
}

}  // namespace wd::agent_desk
