#pragma once
// What the title and status bars of the module panes say: the rules that turn module state into
// one line of text. The panes draw these texts; the module records they read are the modules'.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/texts.hpp"
#include "workspace/projection.hpp"

namespace wd::workspace {

// A worksheet result as SqlPier and TableForge keep it for their primary pane.
struct WorksheetResult {
  std::string title;
  std::string source_key;
  std::vector<std::string> column_names;
  Rows loaded_rows;
  std::uint64_t total_row_count = 0;
  std::optional<std::string> error;
  std::vector<std::vector<char>> loaded_null;  // per loaded row its NULL marks (empty: none), or none known
};

// SqlPier's worksheet title: "Worksheet" when empty; "{t} · Sample" in sample mode unless the
// title already holds "sample" (lower case, exact).
std::string pier_worksheet_title(AppLocale lang, std::string_view title, bool sample_mode);
// TableForge's: its title (it says "No table" itself), with " · Sample" while sampled.
std::string forge_worksheet_title(AppLocale lang, std::string_view title, bool sample_present);
// "{} rows · {} cols" or "... (showing first {})"; brings the grid state in line with the result.
std::string worksheet_count_text(AppLocale lang, const WorksheetResult& result,
                                 WorksheetGridState& grid);

// The InkSlate canvas line: "{zoom}% · {artboard} · {n} shapes" ("1 shape" for one, the
// artboard's tiles likewise).
struct ArtboardSummary {
  float width = 0;
  float height = 0;
  std::uint32_t tile_columns = 1;
  std::uint32_t tile_rows = 1;
  std::size_t shape_count = 0;
};
std::string canvas_status_text(AppLocale lang, float zoom,
                               const std::optional<ArtboardSummary>& artboard);
// round(zoom * 100) as a saturated 32-bit integer (not-a-number gives 0).
std::int32_t zoom_percent(float zoom);
// "Units: px (artboard)" or "Units: mm · 300 ppi" (density clamped to 36..600).
std::string units_text(std::uint8_t unit, float pixels_per_inch, AppLocale lang = AppLocale::En);

// FlowYard: "{project} · {workflow}", with "No project" / "No workflow"; a workflow is looked up
// only inside the selected project.
struct NamedWorkflow {
  std::string id;
  std::string name;
};
struct NamedProject {
  std::string id;
  std::string name;
  std::vector<NamedWorkflow> workflows;
};
std::string project_workflow_text(AppLocale lang, const std::vector<NamedProject>& projects,
                                  std::string_view selected_project,
                                  std::string_view selected_workflow);

// The running turn's age as seconds (whole seconds plus the fraction); 0 without a start.
float elapsed_seconds(std::optional<std::chrono::steady_clock::time_point> start,
                      std::chrono::steady_clock::time_point now);

// PageLens -----------------------------------------------------------------------------------

// Hook noise: the hook flag, or the message holding "__page_lens__", "hook post failed" or
// "ResizeObserver loop", or the page address holding "__page_lens__".
bool is_hook_noise(std::string_view message, std::string_view page_url, bool hook_flag);
// The reason text of an HTTP status code, empty when the table has none.
std::string_view http_reason_text(std::uint16_t code);
enum class StatusTone { Accent, Muted, Warning, Error };
StatusTone http_status_tone(std::uint16_t code);
// Milliseconds rounded half away from zero; negative gives 0, too large the largest value.
std::uint64_t rounded_millis(double ms);
// "404 Not Found · 121 ms · 512 B" (size text only when the size is known).
std::string traffic_status_line(std::uint16_t code, double elapsed_ms,
                                const std::optional<std::string>& size_text);
// The primary status: capturing with a port, capturing without one ("Idle"), or not capturing.
std::string lens_primary_status_text(AppLocale lang, bool capturing,
                                     std::optional<std::uint16_t> proxy_port, std::uint64_t count);
// A text cut to n characters: its first n - 1 and "…" when longer.
std::string cut_to_chars(std::string_view text, std::size_t n);
// "Cookie", "localStorage", "sessionStorage" (empty for another kind).
std::string_view storage_kind_name(std::uint8_t kind);
// The storage detail: kind name, key and value joined by two spaces, cut to 64.
std::string storage_detail_text(std::uint8_t kind, std::string_view key, std::string_view value);

// A dynamic entry: its element's description cut to 48, then " · Gone" when it is gone.
std::string dynamic_entry_text(AppLocale lang, std::string_view description, bool gone);

// The entry count of the PageLens primary status for its selected tab, each list filtered by the
// tab's filter (the predicates) and, for console and storage, by the hook and kind toggles.
enum class LensTab : std::uint8_t { Traffic, Storage, Console, Elements, Dynamic };
template <class Entry, class Pred>
std::uint64_t count_matching(const std::vector<Entry>& entries, Pred&& matches) {
  std::uint64_t n = 0;
  for (const auto& e : entries)
    if (matches(e)) ++n;
  return n;
}

}  // namespace wd::workspace
