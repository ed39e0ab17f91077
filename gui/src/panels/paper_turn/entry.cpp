// PaperTurn's module registry entry.
#include "panels/paper_turn/panel.hpp"
#include "shell/module_registry.hpp"

namespace wd::modules {

// Builds the registry entry that ties the panel's state type to the shell. One callback draws the
// panel and another flushes its state; the background step and the hook that can hold a quit are
// attached before the entry is returned.
shell::ModuleEntry paper_turn_entry() {
  shell::ModuleEntry entry = shell::module_entry<paper_turn_gui::PaperTurnState>(
      shell::ActiveView::PaperTurn,
      [](paper_turn_gui::PaperTurnState& state, shell::ModulePanelArgs& args) { paper_turn_gui::show_paper_turn(state, args); },
      [](paper_turn_gui::PaperTurnState& state) { paper_turn_gui::flush_paper_state(state); });
  shell::set_background_step<paper_turn_gui::PaperTurnState>(entry, paper_turn_gui::paper_turn_background);
  shell::set_hold_close<paper_turn_gui::PaperTurnState>(
      entry, [](paper_turn_gui::PaperTurnState& state) { return paper_turn_gui::hold_close_for_quit(state); });
  return entry;
}

}  // namespace wd::modules
