#pragma once
// The usage counters' frame glue: the context of the frame read from the GUI (active module,
// language, selected tab of the module's primary pane) handed to the counters each frame.
#include <cstddef>
#include <optional>

#include "i18n/texts.hpp"
#include "shell/metrics.hpp"
#include "shell/modules.hpp"

namespace wd::shell {

// The selected tab of a module's primary pane as the pane's tab strip keeps it; none before the
// pane was first drawn.
std::optional<std::size_t> primary_tab_index(ActiveView module);

// After the central area of every frame, and while the window rests (the runner's idle turns, no
// frame drawn): advances the counters.
void tick_usage_metrics(UsageMetrics& metrics, ActiveView active, AppLocale lang, bool focused,
                        bool close_requested);

}  // namespace wd::shell
