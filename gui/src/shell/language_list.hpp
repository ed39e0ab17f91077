#pragma once
// The list of the ten interface languages; a click on a row switches the language at once.
#include "i18n/texts.hpp"

namespace wd::shell {

// Draws the rows (532 px wide, 36 px high each) and writes a clicked row's language into `lang`.
void show_language_list(AppLocale& lang);

}  // namespace wd::shell
