#pragma once
// Checks on what the model answered and on what the turn wrote: the reply's visible text and its
// known failures (asking back, placeholders, sizes instead of content), missing plan steps, the
// hidden-view check of edited web pages with its small CSS reader, and the texts a turn ends with
// when the model gave no usable answer or the turn deleted something itself.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/texts.hpp"
#include "agent_desk/chat.hpp"

namespace wd::agent_desk {

// ---- the model's reply ----

// The content trimmed, else the thinking text trimmed, else empty.
std::string reply_text(const ChatReply& reply);
// "1. x", "3、x", "12) x".
bool is_numbered_item(std::string_view line);
// The body below the plan names errors or says there are none.
bool reply_reports_problems(std::string_view reply);
// The reply with the plan steps the request needs and the plan lacks appended as numbered lines.
// The added steps are in `lang`.
std::string complete_plan_steps(std::string_view message, std::string_view reply, AppLocale lang = AppLocale::ZhHans);
// Whether plan steps already name a search of the logs or the project / the writing of a file,
// in Chinese words or in the preface's own step texts of `lang`.
bool plan_mentions_search(std::string_view steps, AppLocale lang);
bool plan_mentions_write(std::string_view steps, AppLocale lang);
bool has_placeholders(std::string_view text);
bool reply_asks_back(std::string_view text);
bool reply_counts_api_docs(std::string_view text);
bool reply_states_size_or_date(std::string_view text);

// ---- CSS rules and the hidden-view check ----

struct CssRule {
  std::string selector;  // trimmed
  std::string body;      // between the braces, as written
  bool operator==(const CssRule&) const = default;
};
// Comments removed, at-rule blocks entered; never fails.
std::vector<CssRule> parse_css_rules(std::string_view css);
void parse_css_block(std::string_view text, std::vector<CssRule>& rules);
// Some "[hidden]" selector sets display to none with !important.
bool css_has_hidden_rule(std::span<const CssRule> rules);
// The page has view markers and the hidden attribute.
bool has_hidden_views(std::string_view html);
// For the pages among (or beside the stylesheets among) the edited project-relative paths: the
// view selectors whose display overrides `hidden`, as "page：sel、sel；page：sel"; none when fine.
std::optional<std::string> check_html_views(const std::filesystem::path& project_folder,
                                            std::span<const std::string> edited_paths);

// ---- texts a turn ends with ----

// One trace line as the end texts read it.
struct TraceLineView {
  std::string_view summary;
  std::optional<std::string_view> output;
  std::optional<bool> ok;
};
template <class Trace>
std::vector<TraceLineView> trace_line_views(const Trace& trace) {
  std::vector<TraceLineView> out;
  out.reserve(trace.size());
  for (const auto& e : trace) {
    TraceLineView v{std::string_view(e.summary), std::nullopt, e.ok};
    if (e.output) v.output = std::string_view(*e.output);
    out.push_back(v);
  }
  return out;
}

// What happened, from the trace, when the model gave no usable final answer.
std::string turn_end_text(std::span<const TraceLineView> trace, std::string_view last_result, bool limit_reached);
template <class Trace>
std::string turn_end_text_for(const Trace& trace, std::string_view last_result, bool limit_reached) {
  auto views = trace_line_views(trace);
  return turn_end_text(views, last_result, limit_reached);
}
// The one-line outcome of a deletion the turn ran itself.
std::string delete_result_text(std::string_view path, bool is_folder, bool still_exists, std::string_view error);

}  // namespace wd::agent_desk
