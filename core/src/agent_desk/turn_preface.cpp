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

std::string preface_step_label(const ToolCall& call) {
  const std::string& n = call.name;
  auto path = string_arg(call, {"path"});
  if (!path) path = string_arg(call, {"to"});
  if (n == "ls" || n == "list_files") return "列出相关目录";
  if (n == "grep" || n == "codebase_search") return "在项目里搜索";
  if (n == "path_info") return "查看文件信息";
  if (n == "read_file") return path ? "阅读 `" + *path + "`" : "阅读相关文件";
  if (n == "write_file") return path ? "写入 `" + *path + "`" : "写入文件";
  if (n == "create_dir") return path ? "创建文件夹 `" + *path + "`" : "创建文件夹";
  if (n == "apply_patch") return path ? "修改 `" + *path + "`" : "修改已有文件";
  if (n == "delete_path") return path ? "删除 `" + *path + "`" : "删除指定路径";
  if (n == "move_path") return "移动文件";
  if (n == "run_command") {
    auto cmd = string_arg(call, {"command", "cmd"});
    return cmd ? "运行 `" + std::string(utf8_prefix(*cmd, 48)) + "`" : "运行命令";
  }
  if (n == "plan_create" || n == "plan_update") return "列出步骤";
  return "调用 `" + n + "`";
}

std::string compose_plan_preface(std::string_view message, std::string_view scope, const std::vector<ToolCall>& calls,
                                 std::string_view reply_text, const std::optional<std::string>& goal,
                                 const TurnEventSink& sink) {
  std::string_view r = turn_trim(reply_text);
  if (model_plan_is_kept(r)) return complete_plan_steps(message, r);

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
    summary = "把文件按级别分到不同的文件夹里。";
  else if (asks_about_selection(message))
    summary = "确认 Files 树当前选中了哪个文件夹。";
  else if (listed)
    summary = "删掉刚才列出的那些。";
  else if (!q.empty())
    summary = q;
  else
    summary = "完成你刚说的这件事。";

  std::vector<std::string> steps;
  if (sorting) {
    steps.push_back("查看 " + (scope == "." ? std::string("当前目录") : "`" + std::string(scope) + "`") + " 外层还剩哪些文件");
    steps.push_back("按文件名里的 Level N 创建对应文件夹");
    steps.push_back("把文件移进去，再向你汇报");
  } else if (listed) {
    steps.push_back("按上一轮清单逐个删除");
    steps.push_back("向你汇报删了哪些");
  } else {
    for (std::size_t i = 0; i < calls.size() && i < 4; ++i) {
      std::string label = preface_step_label(calls[i]);
      if (std::find(steps.begin(), steps.end(), label) == steps.end()) steps.push_back(std::move(label));
    }
    if (calls.empty()) steps.push_back(asks_about_project_files(message) ? "列出相关目录" : "确认所需信息后给出结果");
    std::string joined;
    for (const auto& s : steps) joined += s + "\n";
    if (asks_what_is_wrong(message) && !contains(joined, "问题") && !contains(joined, "搜索") && !contains(joined, "grep") &&
        !contains(joined, "错误"))
      steps.push_back("搜索日志里的错误并总结问题");
    if (wants_to_write_file(message) && !contains(joined, "写") && !contains(joined, "脚本") && !contains(joined, "写入"))
      steps.push_back("写入脚本并运行，汇报结果");
  }
  auto numbered = numbered_lines(steps, 0);
  std::string list;
  for (std::size_t i = 0; i < numbered.size(); ++i) list += (i ? "\n" : "") + numbered[i];
  std::string preface = complete_plan_steps(message, "**你想做的：** " + summary + "\n\n**我准备：**\n" + list);
  if (!preface.empty() && sink) {
    TurnEvent ev = turn_event::Preface{preface};
    sink(ev);
  }
  return preface;
}

}  // namespace wd::agent_desk
