// FlowYard's module registry entry, and its scripted run in the real program: the demo workflow
// "Nightly ingest" is selected and run once the way the "Run once" button does, and the step
// passes when the run card of a finished, successful run is in the log and the status line says so.
#include <fmt/format.h>

#include "i18n.hpp"
#include "panels/flow_yard/panel.hpp"
#include "shell/module_registry.hpp"

namespace wd::modules {

namespace {

shell::SmokeStep flow_yard_smoke(flow_yard_gui::YardState& s, shell::ModulePanelArgs& args, int frame) {
  namespace fy = flow_yard;
  if (!s.panel) return frame > 3 ? shell::SmokeStep::failed("the panel was not made") : shell::SmokeStep::running();
  auto& store = s.panel->store;
  if (!s.smoke_started) {
    const fy::Project* project = nullptr;
    const fy::Workflow* workflow = nullptr;
    for (const auto& p : store.projects)
      for (const auto& w : p.workflows)
        if (!workflow && w.name == "Nightly ingest") project = &p, workflow = &w;
    if (!workflow) return shell::SmokeStep::failed("the demo workflow \"Nightly ingest\" is not in the store");
    store.selected_project = project->id;
    store.selected_workflow = workflow->id;
    store.selected_node.reset();
    s.fit_graph = true;
    s.smoke_runs_before = store.run_log.size();
    if (auto started = flow_yard_gui::run_once(s); !started)
      return shell::SmokeStep::failed("Run once refused: " + started.error());
    args.status = s.status;
    s.smoke_started = true;
    return shell::SmokeStep::running();
  }
  if (fy::run_in_progress(*s.panel) || store.run_log.size() == s.smoke_runs_before) return shell::SmokeStep::running();
  const fy::RunSample& run = store.run_log.back();
  if (!run.ok) return shell::SmokeStep::failed("the run failed: " + run.detail);
  if (run.label != "Nightly ingest \xc2\xb7 manual") return shell::SmokeStep::failed("run card labelled " + run.label);
  if (run.nodes.empty()) return shell::SmokeStep::failed("the run card has no node timings");
  const std::string ok = "FlowYard: " + std::string(tr(TextKey::run_ok));
  if (args.status != ok) return shell::SmokeStep::failed("status line: " + args.status);
  return shell::SmokeStep::passed(fmt::format("Nightly ingest ran in {} ms ({} node timings)", run.ms, run.nodes.size()));
}

}  // namespace

shell::ModuleEntry flow_yard_entry() {
  auto entry = shell::module_entry<flow_yard_gui::YardState>(
      shell::ActiveView::FlowYard,
      [](flow_yard_gui::YardState& state, shell::ModulePanelArgs& args) { flow_yard_gui::show_flow_yard(state, args); },
      [](flow_yard_gui::YardState& state) { flow_yard_gui::flush_flow_yard(state); });
  shell::set_smoke_step<flow_yard_gui::YardState>(entry, flow_yard_smoke);
  shell::set_background_step<flow_yard_gui::YardState>(entry, flow_yard_gui::flow_yard_background);
  return entry;
}

}  // namespace wd::modules
