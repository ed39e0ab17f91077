#include "agent_desk/turn_preface.hpp"

#include <algorithm>

#include "agent_desk/reply_checks.hpp"
#include "agent_desk/turn_intents.hpp"
#include "agent_desk/turn_text.hpp"
#include "common/text.hpp"
#include "common/text_compare.hpp"

namespace wd::agent_desk {

namespace {


std::string replace_every(std::string s, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

std::optional<std::string> string_arg(const ToolCall& call, std::initializer_list<const char*> keys) {
  if (!call.args.is_object()) return std::nullopt;
  for (const char* k : keys) {
    auto it = call.args.find(k);
    if (it != call.args.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

bool model_plan_is_kept(std::string_view r) {
  if (r.empty() || utf8_length(r) > 500) return false;
  bool plan = contains(r, "你想做") || contains(r, "我准备") || (contains(r, "计划") && (contains(r, "1") || contains(r, "步骤")));
  if (!plan) return false;
  std::string copy = replace_every(replace_every(std::string(r), "其它", ""), "其他", "");
  bool vague = (contains(copy, "它") || contains(copy, "这个") || contains(copy, "那个") || contains(copy, "这几个") || contains(copy, "这些")) &&
               !contains(r, "`");
  return !vague;
}

}  // namespace

std::string preface_step_label(const ToolCall& call, AppLocale lang) {
  const std::string& n = call.name;
  auto path = string_arg(call, {"path"});
  if (!path) path = string_arg(call, {"to"});
  auto text = [&](TextKey k) { return std::string(lookup_text(lang, k)); };
  auto with = [&](TextKey k, std::string_view arg) { return tr_fmt(lang, k, {arg}); };
  if (n == "ls" || n == "list_files") return text(TextKey::list_the_relevant_folders);
  if (n == "grep" || n == "codebase_search") return text(TextKey::search_the_project);
  if (n == "path_info") return text(TextKey::look_at_the_file_details);
  if (n == "read_file") return path ? with(TextKey::read_the_file, *path) : text(TextKey::read_the_relevant_files);
  if (n == "write_file") return path ? with(TextKey::write, *path) : text(TextKey::write_the_file);
  if (n == "create_dir") return path ? with(TextKey::create_the_folder, *path) : text(TextKey::create_a_folder);
  if (n == "apply_patch") return path ? with(TextKey::change, *path) : text(TextKey::change_an_existing_file);
  if (n == "delete_path") return path ? with(TextKey::delete_the_path, *path) : text(TextKey::delete_the_given_path);
  if (n == "move_path") return text(TextKey::move_files);
  if (n == "run_command") {
    auto cmd = string_arg(call, {"command", "cmd"});
    return cmd ? with(TextKey::run_the_command, utf8_prefix(*cmd, 48)) : text(TextKey::run_a_command);
  }
  if (n == "plan_create" || n == "plan_update") return text(TextKey::list_the_steps);
  return with(TextKey::call, n);
}

std::string compose_plan_preface(std::string_view message, std::string_view scope, const std::vector<ToolCall>& calls,
                                 std::string_view reply_text, const std::optional<std::string>& goal,
                                 const TurnEventSink& sink, AppLocale lang) {
  std::string_view r = turn_trim(reply_text);
  if (model_plan_is_kept(r)) return complete_plan_steps(message, r, lang);
  auto text = [&](TextKey k) { return std::string(lookup_text(lang, k)); };

  std::string q(utf8_prefix(user_words(message), 200));
  if (goal) {
    std::string g = "`" + *goal + "`";
    for (std::string_view w : {"这些文件", "这个文件", "那个文件", "这几个", "这些", "这个", "那个"}) q = replace_every(q, w, g);
    // "它" not directly after "其" (其它 stays).
    std::string out;
    static const std::string kIt = "它", kQi = "其";
    std::size_t pos = 0;
    while (pos < q.size()) {
      if (q.compare(pos, kIt.size(), kIt) == 0) {
        bool after_qi = out.size() >= kQi.size() && out.compare(out.size() - kQi.size(), kQi.size(), kQi) == 0;
        out += after_qi ? kIt : g;
        pos += kIt.size();
      } else {
        out += q[pos++];
      }
    }
    q = out;
  }
  std::string summary;
  const bool sorting = wants_sort_into_folders(message);
  const bool listed = refers_to_listed_items(message);
  if (sorting)
    summary = text(TextKey::sort_the_files_into_folders);
  else if (asks_about_selection(message))
    summary = text(TextKey::check_which_folder_is_selected);
  else if (listed)
    summary = text(TextKey::delete_the_items_just_listed);
  else if (!q.empty())
    summary = q;
  else
    summary = text(TextKey::do_what_you_just_asked);

  std::vector<std::string> steps;
  if (sorting) {
    const std::string where = scope == "." ? text(TextKey::the_current_folder) : "`" + std::string(scope) + "`";
    steps.push_back(tr_fmt(lang, TextKey::see_which_files_are_left, {where}));
    steps.push_back(text(TextKey::create_a_folder_for_each));
    steps.push_back(text(TextKey::move_the_files_in_then));
  } else if (listed) {
    steps.push_back(text(TextKey::delete_each_item_of_the));
    steps.push_back(text(TextKey::report_what_was_deleted));
  } else {
    for (std::size_t i = 0; i < calls.size() && i < 4; ++i) {
      std::string label = preface_step_label(calls[i], lang);
      if (std::find(steps.begin(), steps.end(), label) == steps.end()) steps.push_back(std::move(label));
    }
    if (calls.empty())
      steps.push_back(text(asks_about_project_files(message) ? TextKey::list_the_relevant_folders
                                                             : TextKey::check_what_is_needed_then));
    std::string joined;
    for (const auto& s : steps) joined += s + "\n";
    if (asks_what_is_wrong(message) && !plan_mentions_search(joined, lang))
      steps.push_back(text(TextKey::search_the_logs_for_errors));
    if (wants_to_write_file(message) && !plan_mentions_write(joined, lang))
      steps.push_back(text(TextKey::write_a_script_run_it));
  }
  auto numbered = numbered_lines(steps, 0);
  std::string list;
  for (std::size_t i = 0; i < numbered.size(); ++i) list += (i ? "\n" : "") + numbered[i];
  std::string preface = complete_plan_steps(message, tr_fmt(lang, TextKey::what_you_want_what_i, {summary, list}), lang);
  if (!preface.empty() && sink) {
    TurnEvent ev = turn_event::Preface{preface};
    sink(ev);
  }
  return preface;
}

}  // namespace wd::agent_desk
