#pragma once
// The window body that picks the code colour theme: seven tiles, two a row, each with the
// theme's four-colour swatch; a click on a tile that is not the current theme gives its id.
#include <optional>
#include <string>
#include <string_view>

#include "i18n/texts.hpp"

namespace wd::agent_desk_gui {

// `current` is the stored code theme (empty means the default theme).
void show_theme_picker(AppLocale lang, std::string_view current, std::optional<std::string>& pick);

}  // namespace wd::agent_desk_gui
