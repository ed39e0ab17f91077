#pragma once
// How AgentDesk's projects and chats show in the list widget. A chat's name is its title.
#include "agent_desk/list_items.hpp"
#include "i18n.hpp"
#include "panels/list_widget/item_traits.hpp"
#include "panels/list_widget/list_texts.hpp"
#include "panels/list_widget/named_list.hpp"

namespace wd::lists {

// A project has no creation time: its row is aged by its first chat, or from the epoch itself.
template <>
struct ListItemTraits<agent_desk::AgentDeskProject> : BasicItemTraits<agent_desk::AgentDeskProject> {
  using P = agent_desk::AgentDeskProject;
  static P create(std::string name) { return agent_desk::new_agentdesk_project(std::move(name)); }
  static P duplicate(const P& s, std::string name) { return agent_desk::duplicate_agentdesk_project(s, std::move(name)); }
  static RowLook look(const P& p) {
    RowLook l;
    l.glyph = glyph::kFolder;
    l.created_ms = p.chats.empty() ? 0 : p.chats.front().created * 1000u;
    return l;
  }
  static std::optional<std::string> hover(const P& p) { return p.folder; }
};

template <>
struct ListItemTraits<agent_desk::AgentDeskChat> {
  using C = agent_desk::AgentDeskChat;
  static const std::string& id(const C& c) { return c.id; }
  static const std::string& name(const C& c) { return c.title; }
  static void rename(C& c, std::string title) { c.title = std::move(title); }
  static C create(std::string title) { return agent_desk::new_agentdesk_chat(std::move(title)); }
  static C duplicate(const C& s, std::string title) { return agent_desk::duplicate_agentdesk_chat(s, std::move(title)); }
  static RowLook look(const C& c) { return BasicItemTraits<C>::seconds_look(c, glyph::kMessageSquare); }
  static std::optional<std::string> hover(const C&) { return std::nullopt; }
};

// The AgentDesk projects list: the new-item button only raises `new_open` (the panel asks for the
// project's folder itself and then clears it).
inline bool show_agentdesk_projects_list(std::vector<agent_desk::AgentDeskProject>& projects,
                                         std::optional<std::string>& selected, NamedListState& state) {
  bind_named_list_state(state, std::string("agentdesk_projects"));
  NamedListOptions options;
  options.external_new = true;
  return show_named_list(projects, selected, state, true, std::nullopt, list_texts(ListKind::AgentDeskProjects),
                         options);
}

// The chats of the selected project: new chats go first, clicks on the empty part are reported,
// and while `delete_mode` is on every row shows `message-square-x` as its row action.
inline bool show_agentdesk_chats_list(agent_desk::AgentDeskProject* project, std::optional<std::string>& selected,
                                      NamedListState& state, bool delete_mode) {
  bind_named_list_state(state, project ? std::optional<std::string>(project->id) : std::nullopt);
  NamedListOptions options;
  options.insert_front = true;
  options.report_empty_clicks = true;
  if (delete_mode) options.row_icon = glyph::kMessageSquareX;
  if (!project) {
    std::vector<agent_desk::AgentDeskChat> none;
    std::optional<std::string> no_selection;
    return show_named_list(none, no_selection, state, false, std::string(tr(TextKey::select_a_project_670)),
                           list_texts(ListKind::AgentDeskChats), options);
  }
  return show_named_list(project->chats, selected, state, true, std::nullopt, list_texts(ListKind::AgentDeskChats),
                         options);
}

}  // namespace wd::lists
