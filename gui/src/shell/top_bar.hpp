#pragma once
// What the top bar and the status bar hold: product name, tagline or module tabs, the
// secondary-pane toggle and the preferences button; the status line, the update bell and the
// active module's name.
#include <imgui.h>

#include <string>
#include <string_view>

#include "i18n/texts.hpp"
#include "shell/modules.hpp"

namespace wd::shell {

// What the top bar asks of the frame; reset every frame.
struct TopBarRequests {
  bool toggle_sidebar = false;
  ActiveView switch_module = ActiveView::Unknown;
  bool open_preferences = false;
};

// What the bars read of the shell.
struct BarView {
  bool sidebar_visible = true;
  const ModuleList& nav_modules;
  ActiveView active = ActiveView::InkSlate;
  AppLocale lang = AppLocale::ZhHans;
  std::string_view status;
};

// Draws the top bar's row into the current window (48 px high).
void show_top_bar_content(const BarView& view, TopBarRequests& requests);
// The status as the bar's one line: each line break, with the blanks and tabs around it, becomes
// one space (none at either end); other text is kept as it is.
std::string one_line_status(std::string_view status);
// Draws the status bar's row into the current window (28 px high).
void show_status_bar_content(const BarView& view);

// The 32 x 32 icon button of the top bar under the lasting name `key`; true on a click.
bool bar_icon_button(const char* key, char32_t glyph, std::string_view tooltip);
// One module tab of the top bar; true on a click.
bool module_tab_button(ActiveView module, bool active);
// The update bell (22 x 22); true on a click.
bool update_bell_button(AppLocale lang);

// The glyph of the secondary-pane toggle for its state.
char32_t secondary_toggle_glyph(bool shown, bool wide);
// Whether the work area counts as wide when the workspace has not said yet.
bool wide_without_workspace(float screen_width, bool sidebar_visible);

}  // namespace wd::shell
