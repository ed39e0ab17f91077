/*
 * Builds the frame's metrics context from the active module, its selected tab and the language,
 * then passes it to the tick_usage_metrics overload that takes a context.
 */
#include "shell/metrics_tick.hpp"

#include <string>

#include "id_memory.hpp"
#include "panels/workspace/pane_frame.hpp"

namespace wd::shell {

std::optional<std::size_t> primary_tab_index(ActiveView module) {
  std::string pane_key = std::string(module_id(module)) + "_primary";
  const std::size_t* index = mem::memory().find<std::size_t>(panels::content_tabs_id(pane_key));
  if (!index) return std::nullopt;
  return *index;
}

void tick_usage_metrics(UsageMetrics& metrics, ActiveView active, AppLocale lang, bool focused,
                        bool close_requested) {
  // Replaced before the context is built, so the tab index looked up is InkSlate's as well.
  if (active == ActiveView::Unknown) active = ActiveView::InkSlate;
  MetricsContext context = metrics_context(metrics.settings, active, primary_tab_index(active), lang);
  tick_usage_metrics(metrics, context, focused, close_requested);
}

}  // namespace wd::shell
