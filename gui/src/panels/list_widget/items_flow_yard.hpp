#pragma once
// How FlowYard's projects and workflows show in the list widget.
#include "flow_yard/list_items.hpp"
#include "i18n.hpp"
#include "panels/list_widget/item_traits.hpp"
#include "panels/list_widget/list_texts.hpp"
#include "panels/list_widget/named_list.hpp"

namespace wd::lists {

template <>
struct ListItemTraits<flow_yard::Project> : BasicItemTraits<flow_yard::Project> {
  using P = flow_yard::Project;
  static P create(std::string name) { return flow_yard::new_yard_project(std::move(name)); }
  static P duplicate(const P& s, std::string name) { return flow_yard::duplicate_yard_project(s, std::move(name)); }
  static RowLook look(const P& p) { return seconds_look(p, glyph::kFolder); }
  static std::optional<std::string> hover(const P& p) {
    return std::to_string(p.workflows.size()) + " workflow(s)";
  }
};

template <>
struct ListItemTraits<flow_yard::Workflow> : BasicItemTraits<flow_yard::Workflow> {
  using W = flow_yard::Workflow;
  static W create(std::string name) { return flow_yard::new_yard_workflow(std::move(name)); }
  static W duplicate(const W& s, std::string name) { return flow_yard::duplicate_yard_workflow(s, std::move(name)); }
  static RowLook look(const W& w) { return seconds_look(w, glyph::kLayers); }
  static std::optional<std::string> hover(const W& w) { return std::to_string(w.nodes.size()) + " node(s)"; }
};

// The two FlowYard lists, ready for the FlowYard panel; true when the store must be saved.
inline bool show_yard_projects_list(std::vector<flow_yard::Project>& projects, std::optional<std::string>& selected,
                                    NamedListState& state) {
  bind_named_list_state(state, std::string("yard_projects"));
  return show_named_list(projects, selected, state, true, std::nullopt, list_texts(ListKind::YardProjects));
}

// The workflows of the selected project (none: the list is off with "Select a project").
inline bool show_yard_workflows_list(flow_yard::Project* project, std::optional<std::string>& selected,
                                     NamedListState& state) {
  bind_named_list_state(state, project ? std::optional<std::string>(project->id) : std::nullopt);
  if (!project) {
    std::vector<flow_yard::Workflow> none;
    std::optional<std::string> no_selection;
    return show_named_list(none, no_selection, state, false, std::string(tr(TextKey::select_a_project_670)),
                           list_texts(ListKind::YardWorkflows));
  }
  return show_named_list(project->workflows, selected, state, true, std::nullopt,
                         list_texts(ListKind::YardWorkflows));
}

}  // namespace wd::lists
