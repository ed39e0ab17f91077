// PaperTurn's module registry entry.
#include "panels/paper_turn/panel.hpp"
#include "shell/module_registry.hpp"

namespace wd::modules {

shell::ModuleEntry paper_turn_entry() {
  return shell::module_entry<paper_turn_gui::PaperTurnState>(
      shell::ActiveView::PaperTurn,
      [](paper_turn_gui::PaperTurnState& state, shell::ModulePanelArgs& args) { paper_turn_gui::show_paper_turn(state, args); },
      [](paper_turn_gui::PaperTurnState& state) { paper_turn_gui::flush_paper_state(state); });
}

}  // namespace wd::modules
