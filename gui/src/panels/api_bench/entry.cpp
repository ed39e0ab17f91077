// ApiBench's module registry entry.
#include "panels/api_bench/panel.hpp"
#include "panels/api_bench/smoke.hpp"
#include "shell/module_registry.hpp"

namespace wd::modules {

shell::ModuleEntry api_bench_entry() {
  auto entry = shell::module_entry<api_bench_ui::ApiBenchState>(
      shell::ActiveView::ApiBench,
      [](api_bench_ui::ApiBenchState& state, shell::ModulePanelArgs& args) { api_bench_ui::show_api_bench(state, args); },
      [](api_bench_ui::ApiBenchState& state) { api_bench_ui::flush_api_bench(state); });
  shell::set_smoke_step<api_bench_ui::ApiBenchState>(entry, &api_bench_ui::api_bench_smoke_step);
  shell::set_background_step<api_bench_ui::ApiBenchState>(entry, api_bench_ui::api_bench_background);
  shell::set_leave_step<api_bench_ui::ApiBenchState>(
      entry, [](api_bench_ui::ApiBenchState& state, jobs::JobRunner&) { api_bench_ui::leave_api_bench(state); });
  return entry;
}

}  // namespace wd::modules
