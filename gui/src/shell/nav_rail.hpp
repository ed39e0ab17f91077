#pragma once
// The navigation rail: the modules of the rail list under "MODULES"; a click makes one active.
#include <string>

#include "i18n/texts.hpp"
#include "shell/modules.hpp"

namespace wd::shell {

// What the rail reads and writes of the shell.
struct NavRailState {
  const ModuleList& nav_modules;
  ActiveView& active;
  bool& changed;
  std::string& status;
  AppLocale lang;
};

// Draws the rail into the current window (the side panel), its footer at the window's bottom.
void show_nav_rail(NavRailState state);

}  // namespace wd::shell
