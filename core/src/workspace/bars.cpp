/*
 * Builds one-line title and status texts for the module panes from values the caller passes in.
 * The functions keep no state of their own; the worksheet count alone changes something of the
 * caller's, its grid state. Numbers are rounded and bounded first, then put into translated
 * patterns or joined with a middle dot. The traffic line combines the reason and millisecond
 * helpers, and the storage and dynamic entry texts share one cutting routine.
 */
#include "workspace/bars.hpp"

#include <cmath>
#include <limits>

#include "common/http_client.hpp"
#include "common/text.hpp"

namespace wd::workspace {

std::string pier_worksheet_title(AppLocale lang, std::string_view title, bool sample_mode) {
  if (title.empty()) return std::string(lookup_text(lang, TextKey::worksheet));
  // The search is case-sensitive: "sample_orders" stays as it is in sample mode, while "Sample
  // orders" still gets the suffix.
  if (!sample_mode || title.find("sample") != std::string_view::npos) return std::string(title);
  return std::string(title) + " · " + std::string(lookup_text(lang, TextKey::sample_502));
}

std::string forge_worksheet_title(AppLocale lang, std::string_view title, bool sample_present) {
  if (!sample_present) return std::string(title);
  return std::string(title) + " · " + std::string(lookup_text(lang, TextKey::sample_502));
}

std::string worksheet_count_text(AppLocale lang, const WorksheetResult& result,
                                 WorksheetGridState& grid) {
  if (result.error) return tr_fmt(lang, TextKey::rows_cols, {"0", "0"});
  // The grid must be in line with this result before its fields are read below. Without column
  // names there is nothing to match, and the grid stays as it was.
  if (!result.column_names.empty()) sync_worksheet_view(grid, result.source_key, result.column_names);
  // Only the number of shown columns matters here; no rows are copied for it.
  const std::size_t c = projected_indices(result.column_names, grid.fields).size();
  const std::uint64_t n = result.total_row_count;
  const std::uint64_t k = result.loaded_rows.size();
  const std::string ns = std::to_string(n), cs = std::to_string(c), ks = std::to_string(k);
  // With 5000 rows in total, 200 loaded and 5 columns shown, the text names all three numbers.
  // Nothing loaded or everything loaded gives the shorter text.
  if (k > 0 && k < n) return tr_fmt(lang, TextKey::rows_cols_showing_first, {ns, cs, ks});
  return tr_fmt(lang, TextKey::rows_cols, {ns, cs});
}

std::int32_t zoom_percent(float zoom) {
  // Worked out in double, which holds both 32-bit limits exactly; float would round the upper one
  // to 2147483648.
  const double z = std::round(static_cast<double>(zoom) * 100.0);
  // Not-a-number fails both comparisons below and would reach the cast, whose result would then be
  // undefined.
  if (std::isnan(z)) return 0;
  if (z >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (z <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(z);
}

namespace {
std::string rounded_text(float v) {
  const double r = std::round(static_cast<double>(v));
  if (std::isnan(r)) return "0";
  return std::to_string(static_cast<long long>(r));
}
}  // namespace

std::string canvas_status_text(AppLocale lang, float zoom,
                               const std::optional<ArtboardSummary>& a) {
  std::string board = "—";
  std::size_t shapes = 0;
  if (a) {
    const std::string w = rounded_text(a->width), h = rounded_text(a->height);
    board = a->tile_columns == 1 && a->tile_rows == 1
                ? tr_fmt(lang, TextKey::n1_1_tile, {w, h})
                : tr_fmt(lang, TextKey::tiles, {w, h, std::to_string(a->tile_columns), std::to_string(a->tile_rows)});
    shapes = a->shape_count;
  }
  const std::string zoom_text = std::to_string(zoom_percent(zoom));
  if (shapes == 1) return tr_fmt(lang, TextKey::n1_shape, {zoom_text, board});
  return tr_fmt(lang, TextKey::shapes, {zoom_text, board, std::to_string(shapes)});
}

std::string units_text(std::uint8_t unit, float ppi, AppLocale lang) {
  static constexpr std::string_view kUnits[] = {"px", "mm", "cm", "in", "pt"};
  // Unit 0 is shown without a density and has its own text. Numbers above 4 share it, which also
  // keeps the index below inside kUnits.
  if (unit == 0 || unit > 4) return std::string(lookup_text(lang, TextKey::units_px_artboard));
  // Not-a-number would pass both clamps unchanged, as its comparisons are false, so it becomes the
  // lower bound first. 1200 becomes 600 and 10 becomes 36.
  float d = std::isnan(ppi) ? 36.0f : ppi;
  if (d < 36) d = 36;
  if (d > 600) d = 600;
  return tr_fmt(lang, TextKey::units_ppi, {kUnits[unit], rounded_text(d)});
}

std::string project_workflow_text(AppLocale lang, const std::vector<NamedProject>& projects,
                                  std::string_view selected_project,
                                  std::string_view selected_workflow) {
  // The pointers refer into the caller's vector and are used only within this call. With a
  // repeated id the first match wins.
  const NamedProject* p = nullptr;
  for (const auto& project : projects)
    if (project.id == selected_project) {
      p = &project;
      break;
    }
  const NamedWorkflow* w = nullptr;
  if (p)
    for (const auto& workflow : p->workflows)
      if (workflow.id == selected_workflow) {
        w = &workflow;
        break;
      }
  const std::string pn = p ? p->name : std::string(lookup_text(lang, TextKey::no_project));
  const std::string wn = w ? w->name : std::string(lookup_text(lang, TextKey::no_workflow));
  return pn + " · " + wn;
}

float elapsed_seconds(std::optional<std::chrono::steady_clock::time_point> start,
                      std::chrono::steady_clock::time_point now) {
  if (!start || *start > now) return 0;
  // The split is done in whole nanoseconds and only the two parts become float: 2,500,000,000 ns
  // gives 2 and 500,000,000, so 2.5.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - *start).count();
  const auto whole = ns / 1'000'000'000;
  const auto frac = ns % 1'000'000'000;
  return static_cast<float>(whole) + static_cast<float>(frac) / 1e9f;
}

bool is_hook_noise(std::string_view message, std::string_view page_url, bool hook_flag) {
  return hook_flag || message.find("__page_lens__") != std::string_view::npos ||
         message.find("hook post failed") != std::string_view::npos ||
         message.find("ResizeObserver loop") != std::string_view::npos ||
         page_url.find("__page_lens__") != std::string_view::npos;
}

std::string_view http_reason_text(std::uint16_t code) {
  // The status line names only these codes; their texts are the standard phrases.
  static constexpr std::uint16_t kNamed[] = {200, 201, 202, 204, 206, 301, 302, 303, 304, 307, 308, 400, 401,
                                             403, 404, 405, 409, 410, 429, 500, 501, 502, 503, 504};
  for (auto named : kNamed)
    if (named == code) return http::reason_phrase(code);
  return {};
}

StatusTone http_status_tone(std::uint16_t code) {
  if (code >= 200 && code <= 299) return StatusTone::Accent;
  if (code >= 400 && code <= 499) return StatusTone::Warning;
  if (code >= 500 && code <= 599) return StatusTone::Error;
  return StatusTone::Muted;
}

std::uint64_t rounded_millis(double ms) {
  if (std::isnan(ms) || ms <= 0) return 0;
  const double r = std::round(ms);
  // This literal becomes 2^64 as a double, the first value that no longer fits, so the cast below
  // stays in range; infinity ends here too.
  if (r >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

std::string traffic_status_line(std::uint16_t code, double elapsed_ms,
                                const std::optional<std::string>& size_text) {
  std::string out = std::to_string(code);
  const auto reason = http_reason_text(code);
  // A code without a phrase stands alone: 418 in 0.4 ms reads "418 · 0 ms".
  if (!reason.empty()) {
    out += ' ';
    out += reason;
  }
  out += " · " + std::to_string(rounded_millis(elapsed_ms)) + " ms";
  if (size_text) out += " · " + *size_text;
  return out;
}

std::string lens_primary_status_text(AppLocale lang, bool capturing,
                                     std::optional<std::uint16_t> port, std::uint64_t count) {
  if (capturing && port)
    return tr_fmt(lang, TextKey::capturing_proxy_entries, {std::to_string(*port), std::to_string(count)});
  if (capturing) return std::string(lookup_text(lang, TextKey::idle_245));
  return tr_fmt(lang, TextKey::idle_entries, {std::to_string(count)});
}

std::string cut_to_chars(std::string_view text, std::size_t n) {
  if (utf8_length(text) <= n) return std::string(text);
  // Stops n - 1 below from wrapping to a huge length.
  if (n == 0) return {};
  // The ellipsis counts towards n: 49 characters cut to 48 keep 47 and the mark.
  std::string out(utf8_prefix(text, n - 1));
  out += "…";
  return out;
}

std::string_view storage_kind_name(std::uint8_t kind) {
  switch (kind) {
    case 0: return "Cookie";
    case 1: return "localStorage";
    case 2: return "sessionStorage";
    default: return {};
  }
}

std::string storage_detail_text(std::uint8_t kind, std::string_view key, std::string_view value) {
  std::string joined(storage_kind_name(kind));
  joined += "  ";
  joined += key;
  joined += "  ";
  joined += value;
  // The cut comes after joining, so a long key pushes the value out: "Cookie" and a 10-character
  // key with their gaps take 20, leaving 44 for the value.
  return cut_to_chars(joined, 64);
}

std::string dynamic_entry_text(AppLocale lang, std::string_view description, bool gone) {
  std::string out = cut_to_chars(description, 48);
  // Added after the cut, so the mark is always whole and the result may pass 48 characters.
  if (gone) {
    out += " · ";
    out += lookup_text(lang, TextKey::gone);
  }
  return out;
}

}  // namespace wd::workspace
