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

// A FlowYard list whose item `busy_id` (a run is under way for it) shows the busy marker.
template <class T>
class YardBusyListModel final : public ListModel {
 public:
  YardBusyListModel(std::vector<T>& items, std::string_view busy_id) : inner_(items), busy_id_(busy_id) {}
  std::size_t size() const override { return inner_.size(); }
  std::string_view id(std::size_t i) const override { return inner_.id(i); }
  std::string_view name(std::size_t i) const override { return inner_.name(i); }
  RowLook look(std::size_t i) const override {
    RowLook l = inner_.look(i);
    if (!busy_id_.empty() && inner_.id(i) == busy_id_) l.marker = RowMarker::Busy;
    return l;
  }
  std::optional<std::string> hover(std::size_t i) const override { return inner_.hover(i); }
  bool move(std::size_t from, std::size_t slot) override { return inner_.move(from, slot); }
  std::string create(std::string name, bool front) override { return inner_.create(std::move(name), front); }
  std::string duplicate(std::size_t i, std::string name) override { return inner_.duplicate(i, std::move(name)); }
  void remove(std::size_t i) override { inner_.remove(i); }
  void rename(std::size_t i, std::string name) override { inner_.rename(i, std::move(name)); }

 private:
  VectorListModel<T> inner_;
  std::string_view busy_id_;
};

// The two FlowYard lists, ready for the FlowYard panel; true when the store must be saved.
// `busy_id`: the project, or workflow, a run is under way for (empty: none).
inline bool show_yard_projects_list(std::vector<flow_yard::Project>& projects, std::optional<std::string>& selected,
                                    NamedListState& state, std::string_view busy_id = {}) {
  bind_named_list_state(state, std::string("yard_projects"));
  YardBusyListModel<flow_yard::Project> model(projects, busy_id);
  return show_named_list_model(model, selected, state, true, std::nullopt, list_texts(ListKind::YardProjects));
}

// The workflows of the selected project (none: the list is off with "Select a project").
inline bool show_yard_workflows_list(flow_yard::Project* project, std::optional<std::string>& selected,
                                     NamedListState& state, std::string_view busy_id = {}) {
  bind_named_list_state(state, project ? std::optional<std::string>(project->id) : std::nullopt);
  if (!project) {
    std::vector<flow_yard::Workflow> none;
    std::optional<std::string> no_selection;
    return show_named_list(none, no_selection, state, false, std::string(tr(TextKey::select_a_project_670)),
                           list_texts(ListKind::YardWorkflows));
  }
  YardBusyListModel<flow_yard::Workflow> model(project->workflows, busy_id);
  return show_named_list_model(model, selected, state, true, std::nullopt, list_texts(ListKind::YardWorkflows));
}

}  // namespace wd::lists
