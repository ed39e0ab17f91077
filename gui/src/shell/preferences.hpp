#pragma once
// The preferences window: the interface language (applied at once) and the modules of the rail
// (edited on a working copy that reaches the shell only through Save).
#include <optional>

#include "i18n/texts.hpp"
#include "shell/module_picker.hpp"
#include "shell/modules.hpp"

namespace wd::shell {

// Opens the window on a copy of the rail list, the picker's drag cleared.
void open_preferences(const ModuleList& nav_modules);
bool preferences_open();

// What the window keeps between frames (for the panel's tests).
ModuleList preferences_working_list();
ModulePickerState preferences_picker_state();

// Draws the window while it is open. Returns the new rail list (without repeats) in the frame in
// which Save was pressed with a non-empty working list; nothing otherwise. A language chosen on
// the General page is written into `lang` at once.
std::optional<ModuleList> show_preferences_window(AppLocale& lang);

}  // namespace wd::shell
