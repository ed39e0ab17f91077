#include "agent_desk/turn_actions.hpp"

#include <algorithm>
#include <system_error>

#include "agent_desk/office_text.hpp"
#include "agent_desk/tool_text.hpp"
#include "agent_desk/turn_intents.hpp"
#include "common/text.hpp"
#include "common/text_compare.hpp"

namespace wd::agent_desk {
namespace fs = std::filesystem;

namespace {

bool is_root_scope(std::string_view scope) { return scope.empty() || scope == "."; }

std::string fenced_list(std::span<const std::string> names) {
  std::string out = "\n```\n";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? "\n" : "") + names[i];
  out += "\n```";
  return out;
}

std::vector<std::string_view> listing_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t j = text.find('\n', i);
    if (j == std::string_view::npos) j = text.size();
    std::string_view line = text.substr(i, j - i);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    i = j + 1;
  }
  return out;
}

// The first word of a trimmed line: up to the first white-space character.
std::string_view first_word(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t at = i;
    char32_t c = utf8_next(line, i);
    if (tooltext::is_unicode_space(c)) return line.substr(0, at);
  }
  return line;
}

}  // namespace

// ---- "Level N" reorganisation ----

std::vector<std::string> level_unit_file_names(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    auto st = it->symlink_status(sec);
    if (sec || !fs::is_regular_file(st)) continue;  // folders, links and junctions are left alone
    auto u8 = it->path().filename().u8string();
    std::string name = tooltext::lossy_utf8(std::string_view(reinterpret_cast<const char*>(u8.data()), u8.size()));
    if (contains(name, "Level") && contains(name, "Unit")) out.push_back(std::move(name));
  }
  return out;
}

std::vector<std::string> list_level_unit_files(const fs::path& project_folder, std::string_view scope) {
  auto dir = is_root_scope(scope) ? std::optional<fs::path>(project_folder) : join_relative(project_folder, scope);
  if (!dir) return {};
  auto names = level_unit_file_names(*dir);
  sort_names_ci(names);
  return names;
}

std::vector<ToolCall> plan_level_moves(std::string_view scope, std::span<const std::string> names) {
  std::vector<std::string> folders;
  std::vector<std::pair<std::string, std::string>> moves;
  const bool root = is_root_scope(scope);
  for (const auto& name : names) {
    std::size_t at = name.find("Level");
    if (at == std::string::npos) continue;
    std::string_view rest = turn_trim(std::string_view(name).substr(at + 5));
    std::uint64_t number = 0;
    std::size_t digits = 0;
    bool too_large = false;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
      number = number * 10 + static_cast<std::uint64_t>(rest[digits] - '0');
      if (number > 4294967295ull) too_large = true;
      if (too_large) number = 4294967296ull;  // stays above the limit without overflowing
      ++digits;
    }
    if (digits == 0 || too_large) continue;
    std::string folder = root ? "Level " + std::to_string(number) : std::string(scope) + "/Level " + std::to_string(number);
    std::string from = root ? name : std::string(scope) + "/" + name;
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    moves.emplace_back(std::move(from), folder + "/" + name);
  }
  sort_names_ci(folders);
  std::vector<ToolCall> calls;
  for (const auto& f : folders) {
    ToolCall c{"create_dir", nlohmann::ordered_json::object()};
    c.args["path"] = f;
    calls.push_back(std::move(c));
  }
  for (auto& [from, to] : moves) {
    ToolCall c{"move_path", nlohmann::ordered_json::object()};
    c.args["from"] = from;
    c.args["to"] = to;
    calls.push_back(std::move(c));
  }
  return calls;
}

std::string level_leftover_nudge(std::string_view scope, std::span<const std::string> names) {
  std::string examples;
  for (std::size_t i = 0; i < names.size() && i < 6; ++i) {
    if (i) examples += "、";
    examples += scope == "." ? "`" + names[i] + "`" : "`" + std::string(scope) + "/" + names[i] + "`";
  }
  return "`" + std::string(scope) + "` 外层还剩 **" + std::to_string(names.size()) + "** 个应按级别归类的文件（例如 " +
         examples +
         "）。请继续 create_dir（缺目录时）并对剩余文件 `move_path` 进对应 Level 文件夹。外层这些文件还在时禁止声称已经移动完成。";
}

// ---- listing prompts and answers ----

std::string listing_followup_prompt(std::string_view message, std::string_view scope, bool root_only) {
  const std::string q(utf8_prefix(user_words(message), 120));
  const std::string s(scope);
  if (wants_sort_into_folders(message)) {
    std::string where = scope == "." ? "按 list_files 里的真实相对路径操作。" : "在 `" + s + "` 下操作，不要动项目根其它文件。";
    return "上面是 list_files 的真实结果。用户要整理文件：「" + q + "」。" + where +
           "先 `create_dir` 建目标文件夹，再对每个仍在外层的文件 `move_path`。外层不再留下待归类文件才算完成；禁止只建空文件夹就说已移动。";
  }
  const bool delete_folder = asks_to_delete_folder(message);
  std::string head;
  if (delete_folder)
    head = "上面是 list_files 的真实结果。用户本轮整句是：「" + q + "」，但没有给出要删的路径。";
  else if (asks_about_project_files(message) && !wants_to_write_file(message))
    head = "上面是 list_files 的真实结果。用户本轮整句是：「" + q +
           "」。整句就是在问项目里已有的文件/文件夹，根据列表直接作答（数量+匹配项）。忽略对话里上一轮其它类别的答案，不要照抄。";
  else
    head = "上面是 list_files 的真实结果。用户本轮整句是：「" + q +
           "」。按**整句**做完所有事，不要抽出「几个/脚本/文件」改成盘点或按文件名筛选。忽略对话里上一轮其它类别的答案，不要照抄。";
  std::string rule_a;
  if (root_only)
    rule_a = "- **只看项目根目录外层**，路径里带 `/` 的子文件夹文件不要算进去；上一轮若问过根目录，本轮继续只答根目录；\n";
  else if (scope != ".")
    rule_a = "- **只统计 `" + s + "`**（list_files 开头 `(N files, M dirs under " + s +
             ")` 的 N 就是文件数），不要把项目根下其它路径算进去；\n";
  std::string rule_b;
  if (delete_folder)
    rule_b = "- 用户要删文件夹但没给出路径：根据列表只报以 `/` 结尾的目录，问要删哪一个（路径用反引号）。禁止向用户要 JSON / "
             "绝对路径，禁止未确认就 `delete_path`；\n";
  else if (asks_to_list_folders(message))
    rule_b = "- 本轮问的是**文件夹/目录**：只根据 list_files 里以 `/` 结尾的项回答（含 `(empty)`）；有就列出路径并说有；没有就说没有。"
             "**不要列出 .docx/.md 等普通文件**，**不要复述上一轮**的会议/接口/总结等答案；\n";
  std::string rule_c;
  if (asks_semantic_type_filter(message))
    rule_c = "- 用户按**语义类型**筛选/计数（会议、接口、合同、设计、报告…任意类别，不限于已知标签）：**禁止只凭文件名或扩展名判断**。"
             "必须对候选文件逐个 `read_file` 读正文（开头与关键段落即可），用正文是否符合用户所说的类型来决定计入与否；"
             "名字像但内容不像 → 不计入；名字不像但内容像 → 计入。读完后再报数量与路径；\n";
  else if (rule_b.empty())
    rule_c = "- 若后续要把文件归入某种语义类型，必须 `read_file` 看正文，禁止只靠文件名；\n";
  return head + "\n规则：\n" + rule_a + rule_b + rule_c +
         "- 整句里若还有创建/改写/运行，继续调用工具做完，列表只是其中一步；\n"
         "- 仅当整句就是在问已有文件的几个/哪些/有没有时，才直接根据列表作答；\n"
         "- 用户若只问某一类，不要复述整库其它文件；\n"
         "- **每个文件/文件夹路径必须用反引号包起来**（如 `docs/a.docx`、`scripts/`），不要用纯文本列表；\n"
         "- 问大小 → 只用人类可读单位（如 2.12 MB），不要顺带日期；\n"
         "- 问「创建/啥时候创建」→ **只写创建时间**，不要附带修改时间；问修改时间才写修改时间；问什么答什么；\n"
         "- Skill 名称与路径整段各用一对反引号，例如 `meeting-summary`、`.agentdesk/skills/meeting-summary`，禁止写成 "
         "`.`agentdesk/...`.` 这种拆开的反引号；\n"
         "- 禁止反问「想做什么」；不必再次 list_files（除非列表明显不完整）。语义类型分类时必须先 read_file，不要仅凭列表作答。";
}

std::string format_folder_listing(std::string_view listing) {
  auto lines = collect_matches(listing);
  if (lines.empty()) return "当前目录下没有找到文件。";
  std::string out = "根据目录扫描，当前项目中的文件/文件夹如下：\n\n";
  for (auto l : lines) out += "- " + std::string(l) + "\n";
  return out;
}

std::string selection_answer_hint(const std::optional<SelectionView>& selection) {
  if (!selection) return "本轮问的是 Files 树里当前有没有选中。当前**没有选中**任何文件或文件夹。直接说没有；禁止列出项目里的目录。";
  if (selection->is_dir)
    return "本轮问的是 Files 树里**当前有没有选中**，不是项目里有哪些文件夹。当前选中目录：`" + selection->path +
           "`。只答有或没有以及该路径；禁止列出其它目录。";
  return "本轮问的是 Files 树里**当前有没有选中**。当前选中文件：`" + selection->path + "`。只答有或没有以及该路径；禁止列出项目目录。";
}

std::string answer_name_matches(std::string_view listing, std::string_view words, bool root_only) {
  const std::string lo = turn_lower(user_words(words));
  std::string keyword;
  for (std::string_view k : {"总结", "summary", "summaries", "readme", "changelog", "license"})
    if (contains(lo, k)) {
      keyword = std::string(k);
      break;
    }
  if (keyword.empty()) return {};
  bool in_files = !contains(listing, "--- files ---");
  std::vector<std::string> names;
  for (std::string_view raw : listing_lines(listing)) {
    std::string_view line = turn_trim(raw);
    if (line.empty() || starts_with(line, "(")) continue;
    if (line == "--- files ---") {
      in_files = true;
      continue;
    }
    if (line == "--- directories ---") {
      in_files = false;
      continue;
    }
    if (starts_with(line, "---") || !in_files) continue;
    if (std::size_t note = line.find("  ("); note != std::string_view::npos) line = turn_trim(line.substr(0, note));
    if (line.empty() || ends_with(line, "/")) continue;
    if (!file_name_contains(line, keyword)) continue;
    if (root_only && line.find_first_of("/\\") != std::string_view::npos) continue;
    names.emplace_back(line);
  }
  sort_names_ci(names);
  dedup_adjacent(names);
  const std::string scope_word = root_only ? "项目根目录下" : "项目里";
  if (names.empty()) return "没有。" + scope_word + "没有文件名含「" + keyword + "」的文件。";
  std::string out = scope_word + "共 **" + std::to_string(names.size()) + "** 个文件名含「" + keyword + "」：" + fenced_list(names);
  if (contains_any(words, {"哪些", "什么", "列出", "包含"})) return out;
  return "有。" + out;
}

std::vector<std::string_view> folder_lines(std::string_view listing) {
  std::vector<std::string_view> out;
  for (std::string_view raw : listing_lines(listing)) {
    std::string_view line = turn_trim(raw);
    if (line.empty()) continue;
    if (ends_with(first_word(line), "/") || contains(line, "(empty)")) out.push_back(line);
  }
  return out;
}

std::string answer_folder_list(std::string_view listing) {
  auto lines = folder_lines(listing);
  if (lines.empty()) return "当前项目下没有文件夹。";
  std::string out = "有，共 **" + std::to_string(lines.size()) + "** 个文件夹：\n\n";
  for (auto line : lines) {
    std::string word(first_word(line));
    if (!ends_with(word, "/")) word += "/";
    out += "- `" + word + "`" + (contains(line, "(empty)") ? "（空）" : "") + "\n";
  }
  return out;
}

std::string local_listing_answer(std::string_view message, std::string_view listing, bool root_only) {
  if (asks_to_list_folders(message) || asks_to_delete_folder(message)) return answer_folder_list(listing);
  if (asks_name_contains(message)) {
    std::string a = answer_name_matches(listing, user_words(message), root_only);
    if (!a.empty()) return a;
  }
  return format_folder_listing(listing);
}

ToolCall listing_call(std::string_view scope) {
  ToolCall c{"list_files", nlohmann::ordered_json::object()};
  c.args["path"] = std::string(scope);
  c.args["recursive"] = true;
  return c;
}

// ---- deletions ----

std::vector<ToolCall> delete_calls_for(std::span<const std::string> paths) {
  std::vector<ToolCall> calls;
  for (const auto& p : paths) {
    ToolCall c{"delete_path", nlohmann::ordered_json::object()};
    c.args["path"] = p;
    calls.push_back(std::move(c));
  }
  return calls;
}

ToolCall delete_call(std::string_view path) {
  ToolCall c{"delete_path", nlohmann::ordered_json::object()};
  c.args["path"] = std::string(path);
  c.args["contents_only"] = false;
  return c;
}

std::string format_delete_report(std::span<const std::string> names, std::size_t deleted, std::size_t failed,
                                 bool folders) {
  const std::string thing = folders ? "文件夹" : "文件";
  if (names.empty()) return "上一轮没有列出具体" + thing + "，所以没有删除任何东西。请指出要删的路径。";
  if (failed > 0)
    return "删除了 **" + std::to_string(deleted) + "** 个" + thing + "，失败 **" + std::to_string(failed) + "** 个：" +
           fenced_list(names);
  return "已删除 **" + std::to_string(deleted) + "** 个" + thing + "：" + fenced_list(names);
}

std::string pending_delete_report(std::string_view path, bool ok, std::string_view output) {
  if (ok) return "已删除文件夹 `" + std::string(path) + "`。";
  return "删除 `" + std::string(path) + "` 失败：" + std::string(output);
}

bool path_is_dir_below(const fs::path& project_folder, std::string_view rel) {
  auto p = join_relative(project_folder, rel);
  std::error_code ec;
  return p && fs::is_directory(*p, ec);
}

// ---- scripts from code blocks ----

std::optional<std::string> data_format_word(std::string_view text) {
  const std::string lo = turn_lower(text);
  if (contains(lo, "yaml")) return "yaml";
  if (contains(lo, "json")) return "json";
  return std::nullopt;
}

std::vector<FencedBlock> select_script_blocks(std::string_view words, std::span<const FencedBlock> blocks) {
  if (blocks.empty()) return {};
  const auto formats = formats_in_order(words);
  const std::string lo = turn_lower(words);
  std::optional<std::size_t> limit;
  if (contains_any(lo, {"2个", "两个", "二个", "写2"}))
    limit = 2;
  else if (contains_any(lo, {"3个", "三个"}))
    limit = 3;
  else if (contains_any(lo, {"1个", "一个"}))
    limit = 1;
  else if (!formats.empty())
    limit = formats.size();
  const bool shell = contains_any(lo, {"bash", "shell", " sh", "sh脚本", "shell脚本"});
  std::vector<FencedBlock> kept;
  for (const auto& b : blocks) {
    if (!shell && b.language && (*b.language == "sh" || *b.language == "zsh" || *b.language == "bash" || *b.language == "shell"))
      continue;
    kept.push_back(b);
  }
  auto cut = [&](std::vector<FencedBlock> v) {
    if (limit && v.size() > *limit) v.resize(*limit);
    return v;
  };
  if (formats.size() >= 2) {
    std::vector<FencedBlock> by_format;
    std::vector<std::string> seen;
    for (const auto& b : kept) {
      auto f = script_data_format(b.code);
      if (!f) f = data_format_word(b.text_before);
      if (!f || std::find(seen.begin(), seen.end(), *f) != seen.end()) continue;
      seen.push_back(*f);
      by_format.push_back(b);
    }
    if (by_format.size() >= formats.size()) return cut(std::move(by_format));
  }
  return cut(std::move(kept));
}

std::string script_path_for(std::string_view message, const std::optional<std::string>& language, std::string_view code,
                            std::string_view text_before, std::size_t index, std::span<const std::string> formats,
                            std::set<std::string>& used) {
  // 1. A path the message names. The Files selection block is left out: a selected data or
  // source file is never the place to write a new script over.
  std::string scanned(message);
  if (std::size_t sel = scanned.find("[Files selection]"); sel != std::string::npos) {
    std::size_t end = scanned.find("[system constraint]", sel);
    scanned.erase(sel, end == std::string::npos ? std::string::npos : end - sel);
  }
  message = scanned;
  std::size_t i = 0;
  while (i < message.size()) {
    std::size_t start = i;
    std::size_t end = i;
    while (end < message.size()) {
      std::size_t next = end;
      char32_t c = utf8_next(message, next);
      const bool token = c == '-' || c == '.' || c == '/' || c == '_' || is_alphabetic(c) || is_numeric(c);
      if (!token) break;
      end = next;
    }
    if (end > start) {
      std::string_view tok = message.substr(start, end - start);
      if (contains(tok, ".") && contains(tok, "/") && tok.size() > 3 && !starts_with(tok, "http")) return std::string(tok);
      i = end;
    } else {
      utf8_next(message, i);
    }
  }
  // 2. A data format.
  std::optional<std::string> fmt = script_data_format(code);
  if (!fmt) fmt = data_format_word(text_before);
  if (!fmt && index < formats.size() && formats[index].size() == 4) fmt = formats[index];
  std::string base;
  if (fmt == "yaml")
    base = "yaml_rw";
  else if (fmt == "json")
    base = "json_rw";
  else {
    // 3. What the request is about.
    const std::string lo = turn_lower(user_words(message));
    if (contains_any(lo, {"日志", "log.txt", "log "}) && contains_any(lo, {"行", "大小", "统计", "算", "创建", "count", "size"}))
      base = "count_log";
    else if (contains(lo, "hello"))
      base = "hello";
    else
      base = "script";
    if (index > 0) base += "_" + std::to_string(index + 1);
  }
  // 4. The extension.
  std::string ext = "py";
  if (language) {
    const std::string& l = *language;
    if (l == "py" || l == "js" || l == "ts" || l == "rs" || l == "sh")
      ext = l;
    else if (l == "rust")
      ext = "rs";
    else if (l == "bash" || l == "shell")
      ext = "sh";
    else if (l == "javascript")
      ext = "js";
    else if (l == "typescript")
      ext = "ts";
  }
  // 5. A name not handed out yet.
  std::string path = "scripts/" + base + "." + ext;
  for (int k = 2; used.count(path); ++k) path = "scripts/" + base + "_" + std::to_string(k) + "." + ext;
  used.insert(path);
  return path;
}

std::vector<ToolCall> script_write_calls(std::string_view message, std::string_view reply) {
  auto blocks = select_script_blocks(user_words(message), extract_fenced_blocks(reply));
  const auto formats = formats_in_order(message);
  std::set<std::string> used;
  std::vector<ToolCall> calls;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const auto& b = blocks[i];
    ToolCall c{"write_file", nlohmann::ordered_json::object()};
    c.args["path"] = script_path_for(message, b.language, b.code, b.text_before, i, formats, used);
    c.args["content"] = b.code;
    calls.push_back(std::move(c));
  }
  return calls;
}

// ---- running the turn's own calls ----

LevelSortOutcome run_level_sort(const fs::path& project_folder, std::string_view scope, const AutoCallRunner& run,
                                const CancelCheck& cancelled) {
  LevelSortOutcome out;
  const auto names = list_level_unit_files(project_folder, scope);
  out.waiting_before = names.size();
  for (const auto& call : plan_level_moves(scope, names)) {
    if (cancelled && cancelled()) {
      out.cancelled = true;
      return out;
    }
    AutoCallResult r = run(call);
    out.all_ok = out.all_ok && r.ok;
    if (call.name == "move_path") ++(r.ok ? out.moved : out.failed);
  }
  out.after = list_level_unit_files(project_folder, scope);
  return out;
}

std::string level_sort_report_message(std::string_view scope, const LevelSortOutcome& o) {
  return "已自动按文件名里的 Level N 整理 `" + std::string(scope) + "`：外层原有 " + std::to_string(o.waiting_before) +
         " 个待归类文件，成功移动 " + std::to_string(o.moved) + " 个，失败 " + std::to_string(o.failed) + " 个，现在外层还剩 " +
         std::to_string(o.after.size()) + " 个。请用简体中文向用户汇报结果。不要再逐个 create_dir / move_path。";
}

namespace {
// "", ".", "./", "/" and the like name the project folder itself.
bool names_project_root(std::string_view path) { return normalize_folder_arg(path) == "."; }
}  // namespace

SelfDeleteOutcome delete_named_path(const fs::path& project_folder, std::string_view path, std::optional<bool> is_dir,
                                    const AutoCallRunner& run) {
  SelfDeleteOutcome out;
  out.is_dir = is_dir ? *is_dir : path_is_dir_below(project_folder, path);
  if (names_project_root(path)) {
    out.call = {"refused: the project folder itself is never deleted", false};
  } else {
    out.call = run(delete_call(path));
    out.ran = true;
  }
  out.still_exists = project_path_exists(project_folder, path);
  out.all_ok = out.call.ok && !out.still_exists;
  out.report = delete_result_text(path, out.is_dir, out.still_exists, out.call.ok ? std::string_view() : out.call.output);
  return out;
}

ListedDeleteOutcome delete_listed_items(std::span<const MessageView> history, const AutoCallRunner& run,
                                        const CancelCheck& cancelled) {
  ListedDeleteOutcome out;
  out.listed = paths_from_last_reply(history);
  for (const auto& call : delete_calls_for(out.listed.paths)) {
    if (cancelled && cancelled()) {
      out.cancelled = true;
      return out;
    }
    // The project folder itself is never handed to the tool (its checkpoint copy alone could be huge).
    AutoCallResult r = names_project_root(call.args["path"].get<std::string>()) ? AutoCallResult{} : run(call);
    out.all_ok = out.all_ok && r.ok;
    ++(r.ok ? out.deleted : out.failed);
  }
  out.report = format_delete_report(out.listed.paths, out.deleted, out.failed, out.listed.from_folders);
  return out;
}

// ---- course corrections ----

std::string repeated_call_label(std::string_view signature) { return "nudge: repeated `" + std::string(signature) + "`"; }

std::string repeated_call_text(std::string_view last_tool, std::string_view last_output) {
  return "不要重复同一调用。上次 `" + std::string(last_tool) + "` 输出：\n" + std::string(last_output) +
         "\n请换参数、换工具，或根据结果用中文给出最终答复。";
}

std::optional<std::string> round_failure_hint(bool command_failed, bool patch_missed, bool file_tool_failed,
                                              bool rounds_left, std::string_view message) {
  if (!rounds_left) return std::nullopt;
  if (command_failed) return "命令未成功。根据上面的 stdout/stderr 自行 apply_patch 或改命令后重试，不要向用户确认。";
  if (patch_missed)
    return "apply_patch 未命中。用工具返回的当前文件片段里的原文作为 old 重试；可一次传 hunks。不要改用 write_file 覆盖整份源码。";
  if (file_tool_failed && !wants_sort_into_folders(message))
    return "上一步文件工具失败（常见原因：路径猜错）。请立刻 list_files path=\".\"（不要 recursive），只用返回列表里的真实相对路径重试 "
           "read_file。在 read_file 成功之前不要 write_file，也不要告诉用户已经完成总结。";
  return std::nullopt;
}

std::optional<std::string> hidden_view_nudge(const fs::path& project_folder, std::span<const std::string> edited_paths,
                                             bool rounds_left, CorrectionCounters& counters) {
  if (!rounds_left || counters.view_nudges >= 2) return std::nullopt;
  auto report = check_html_views(project_folder, edited_paths);
  if (!report) return std::nullopt;
  ++counters.view_nudges;
  return "刚写入的页面里，这些样式给视图设了 display，会盖过 HTML 的 hidden，页签切换后其它视图仍留在页面上：" + *report +
         "。请把 display 写在 `:not([hidden])` 上，或加上 `[hidden] { display: none !important; }`。改完再核对每个页签只显示当前视图，不要停在有问题的样式上。";
}

bool reply_on_wrong_topic(std::string_view message, std::string_view reply) {
  if (wants_sort_into_folders(message)) return false;
  const std::string r = turn_lower(reply);
  const auto lines = listing_lines(reply);
  if (asks_about_selection(message)) {
    int bullets = 0;
    for (auto l : lines) {
      std::string_view t = turn_trim(l);
      if (!t.empty() && (t[0] == '-' || t[0] == '*')) ++bullets;
    }
    if (bullets >= 2) return true;
    return contains(r, "个文件夹") && contains(r, "共");
  }
  const std::string lo = turn_lower(user_words(message));
  const bool list_folders = asks_to_list_folders(message);
  if (mentions_files(lo) && !list_folders) {
    if (!contains_any(lo, {"几个", "多少", "文件数", "how many"})) return false;
    return contains_any(r, {"子目录", "子文件夹", "没有目录", "无子目录", "没有子目录"}) &&
           !contains_any(r, {"个文件", "份文件", "files"});
  }
  if (!list_folders) return false;
  const bool no_folder_words = !contains_any(r, {"文件夹", "目录", "folder", "(empty)", "没有文件夹", "无文件夹"});
  bool dir_listed = false;
  for (auto l : lines) {
    std::string_view t = turn_trim(l);
    std::size_t a = t.find('`');
    std::size_t b = a == std::string_view::npos ? a : t.find('`', a + 1);
    std::string_view shown = b != std::string_view::npos ? t.substr(a + 1, b - a - 1) : t;
    if (b != std::string_view::npos) {
      if (ends_with(shown, "/") || contains(shown, "/  (empty)") || ends_with(shown, "/ (empty)")) dir_listed = true;
    } else if (ends_with(t, "/") || contains(t, "/  (empty)")) {
      dir_listed = true;
    }
    if (dir_listed) break;
  }
  if (contains_any(r, {".docx", ".md", "会议文件"})) return !dir_listed;
  return !dir_listed && (no_folder_words || contains(r, "接口文档"));
}

namespace {

ReplyDecision nudge(std::string_view label, std::string text) {
  ReplyDecision d;
  d.step = ReplyStep::nudge;
  d.label = std::string(label);
  d.text = std::move(text);
  return d;
}
ReplyDecision hint(std::string text) {
  ReplyDecision d;
  d.step = ReplyStep::hint;
  d.text = std::move(text);
  d.append_reply = true;
  return d;
}
ReplyDecision end_with(std::string text) {
  ReplyDecision d;
  d.step = ReplyStep::end;
  d.text = std::move(text);
  return d;
}
ReplyDecision end_summary(bool limit) {
  ReplyDecision d;
  d.step = ReplyStep::end_summary;
  d.limit_reached = limit;
  return d;
}

}  // namespace

ReplyDecision check_reply(const ReplyCheckInput& in, CorrectionCounters& counters, const AutoCallRunner& run,
                          const CancelCheck& cancelled) {
  const std::string_view q = in.message;
  const bool project_files = asks_about_project_files(q);

  // 0. A files question answered without any listing.
  if (project_files && !in.trace_has_file_change) {
    bool listed = false;
    for (const auto& e : in.trace) {
      const std::string s = turn_lower(e.summary);
      if (contains(s, "list_files") || contains(s, " ls ") || starts_with(s, "ls ")) listed = true;
    }
    if (!listed) {
      ReplyDecision d;
      d.step = ReplyStep::run_listing;
      d.calls.push_back(listing_call(in.scope));
      return d;
    }
  }
  // 1. Asking back.
  if (project_files && !in.last_output.empty() && reply_asks_back(in.reply_text)) {
    if (in.rounds_left) return hint("不要反问。" + listing_followup_prompt(q, in.scope, in.root_only));
    if (asks_semantic_type_filter(q)) return end_with("未能在打开文件阅读正文后完成文档类型判定。请再试一次，或提高最大轮次。");
    if (asks_to_list_folders(q)) return end_with(answer_folder_list(in.last_output));
    if (asks_name_contains(q)) {
      std::string a = answer_name_matches(in.last_output, user_words(q), in.root_only);
      return end_with(a.empty() ? format_folder_listing(in.last_output) : a);
    }
    if (!in.reply_text.empty()) return end_with(std::string(in.reply_text));
    return end_with(format_folder_listing(in.last_output));
  }
  // 2. Wrong inventory topic.
  const bool selection_question = asks_about_selection(q);
  if (in.rounds_left && reply_on_wrong_topic(q, in.reply_text) &&
      (selection_question || (project_files && !in.last_output.empty())))
    return nudge(kNudgeWrongTopic, "答错对象了。" + (selection_question ? selection_answer_hint(in.selection)
                                                                        : listing_followup_prompt(q, in.scope, in.root_only)));
  // 3. Unfinished reorganisation: the turn moves the files itself; it stops sending the model back
  // once the waiting files no longer grow fewer (a file it can never place stays waiting).
  const std::size_t waiting =
      in.rounds_left && wants_sort_into_folders(q) ? list_level_unit_files(in.project_folder, in.scope).size() : 0;
  if (waiting > 0 && (!counters.reorg_waiting || waiting < *counters.reorg_waiting)) {
    LevelSortOutcome o = run_level_sort(in.project_folder, in.scope, run, cancelled);
    if (o.cancelled) {
      ReplyDecision d;
      d.step = ReplyStep::cancelled;
      return d;
    }
    counters.reorg_waiting = o.after.size();
    return nudge(kNudgeReorgFinished, o.after.empty()
                                          ? std::string("剩余应按级别归类的文件已自动移完。请向用户汇报完成，不要再调用 move_path。")
                                          : level_leftover_nudge(in.scope, o.after));
  }
  // 4-7. Reading before answering, endpoints, classification, mail.
  if (in.rounds_left && asks_about_document_content(q) &&
      (reply_states_size_or_date(in.reply_text) || !in.trace_has_read_file))
    return nudge(kNudgeDocContent, read_first_nudge_text(q));
  if (asks_which_apis(q) && reply_counts_api_docs(in.reply_text) && in.rounds_left)
    return nudge(kNudgeEndpoints, read_first_nudge_text(q));
  if (asks_semantic_type_filter(q) && !in.trace_has_read_file && !in.trace_has_lookup && in.rounds_left)
    return nudge(kNudgeClassify, read_first_nudge_text(q));
  if (asks_about_mailbox(q) && !counters.mailbox_nudged && !in.trace_has_lookup && in.rounds_left) {
    counters.mailbox_nudged = true;
    return nudge(kNudgeMailbox, mailbox_nudge_text());
  }
  // 8. A script asked for but not written.
  if (wants_to_write_file(q) && !in.trace_has_patch_edit &&
      std::none_of(in.trace.begin(), in.trace.end(), [](const TraceLineView& e) { return contains(e.summary, "write_file"); })) {
    auto calls = script_write_calls(q, in.reply_text);
    if (!calls.empty()) {
      ReplyDecision d;
      d.step = ReplyStep::save_scripts;
      d.calls = std::move(calls);
      return d;
    }
    if (!counters.write_nudged) {
      counters.write_nudged = true;
      return nudge(kNudgeWriteFile,
                   "请调用 write_file，把可运行的完整脚本写入项目（例如 scripts/count_log.py）。路径要能看出用途，禁止 script_a.py / "
                   "foo.py。不要把统计结果或说明文字写进 .py；写盘后用 run_command 执行，把 stdout 写进最终回复。");
    }
  }

  const std::string final(turn_trim(in.reply_content));
  if (in.rounds_left) {
    // 9. The check after the edits still fails.
    if (in.last_verify_failed && (final.empty() || has_placeholders(final))) {
      if (counters.verify_nudges < 2) {
        ++counters.verify_nudges;
        return hint("项目验证仍未通过。根据 stderr 用 apply_patch 修好后再继续；禁止空回复，禁止把说明文字当成脚本，禁止声称已完成。");
      }
      return end_summary(false);
    }
    // 10. The script was written but not run.
    if (wants_script_result(q) && in.trace_mentions_write &&
        !(in.last_verify_failed || in.trace_has_user_command || (!final.empty() && !has_placeholders(final)))) {
      if (counters.script_nudges <= 1) {
        ++counters.script_nudges;
        return hint("脚本已写入。现在用 run_command 执行它，把 stdout 里的行数/大小/时间写进最终回复；禁止占位符，禁止只说请自行运行。");
      }
      return end_summary(false);
    }
    // 11. Problems in logs.
    if (asks_what_is_wrong(q) && !(in.trace_has_search && reply_reports_problems(final))) {
      const bool searched = in.trace_has_search;
      if (counters.log_nudges < 2) {
        ++counters.log_nudges;
        return hint(searched ? "已经搜过日志。最终回复必须写出发现了什么问题（或明确写没有异常）；不要只报行数和大小。路径用反引号。"
                             : "用户还问了日志/文件里有什么问题。请对相关日志 grep（error、exception、fail、traceback、错误、异常），"
                               "再 read 命中附近正文，在最终回复里总结发现了什么（或明确写没有异常）。禁止只交行数、大小、创建时间就结束。");
      }
      std::string note = searched ? "（日志已搜索，但回复里还没有写出发现了什么问题。回复「继续」可补上。）"
                                  : "（尚未根据日志正文总结问题。回复「继续」可再查。）";
      return end_with(final.empty() ? note : final + "\n\n" + note);
    }
    // 12. A deletion claimed but not done.
    if (asks_to_delete(q) && reply_claims_deletion(final) && !in.trace_has_real_delete) {
      if (auto target = delete_target_in_message(q)) {
        ReplyDecision d;
        d.step = ReplyStep::delete_target;
        d.target = *target;
        return d;
      }
      if (!counters.delete_nudged) {
        counters.delete_nudged = true;
        return nudge(kNudgeDeleteClaimed,
                     "正文写了已删除，但本轮没有成功的 delete_path，文件还在。请对真实相对路径调用 delete_path。在工具成功之前禁止声称已删除。");
      }
      return end_with("没有执行删除，文件还在。请指出要删的路径。");
    }
  }
  // Closing rule.
  if (!final.empty()) return end_with(final);
  if (!in.trace.empty()) return end_summary(!in.rounds_left);
  return end_with("（模型未返回内容）");
}

}  // namespace wd::agent_desk
