#include "agent_desk/turn_intents.hpp"

#include <algorithm>
#include <span>

#include "agent_desk/turn_text.hpp"
#include "common/text.hpp"
#include "common/text_compare.hpp"

namespace wd::agent_desk {

namespace {

std::string lo_words(std::string_view message) { return turn_lower(user_words(message)); }



constexpr std::string_view kDeleteWords[] = {
    "删掉", "删除", "删了", "去掉", "移除", "delete these", "delete them", "delete those", "remove these", "remove them",
    "delete the files"};
constexpr std::string_view kSelectionWords[] = {
    "它", "这个", "那个", "该文件夹", "该目录", "所选", "选中", "当前", "this folder", "this directory", "the selected"};

bool contains_list(std::string_view text, std::span<const std::string_view> keys) {
  for (auto k : keys)
    if (contains(text, k)) return true;
  return false;
}

std::string erase_list(std::string text, std::span<const std::string_view> keys) {
  for (auto k : keys) {
    std::string out;
    std::size_t pos = 0, at;
    while ((at = text.find(k, pos)) != std::string::npos) {
      out.append(text, pos, at - pos);
      pos = at + k.size();
    }
    out.append(text, pos, std::string::npos);
    text = std::move(out);
  }
  return text;
}

}  // namespace

std::string user_words(std::string_view message) {
  std::string_view u = message;
  for (std::string_view marker : {"[Files selection]", "[system constraint]"})
    if (std::size_t at = u.find(marker); at != std::string_view::npos) u = u.substr(0, at);
  return std::string(turn_trim(u));
}

// ---- the whole request ----

bool mentions_files(std::string_view text) {
  if (!contains(text, "文件")) return false;
  std::string rest = erase_all(std::string(text), {"文件夹", "folders", "folder"});
  return contains_any(rest, {"文件", "file"});
}

bool is_short_non_ui_request(std::string_view message) {
  std::string u = user_words(message);
  if (turn_chars(u) > 80) return false;
  return !contains_any(turn_ascii_lower(u),
                       {"界面", "视图", "页签", "网页", "index.html", ".html", ".css", "localstorage"});
}

bool wants_sort_into_folders(std::string_view message) {
  if (!is_short_non_ui_request(message)) return false;
  std::string u = user_words(message);
  return !contains_any(u, {"删除", "删掉"}) &&
         contains_any(u, {"分到", "分类", "整理", "归入", "放到", "放进", "移到", "移动到", "按级别", "按等级", "按单元"}) &&
         contains_any(u, {"文件夹", "目录", "folder", "目录里"});
}

bool mentions_project_root(std::string_view message) {
  return contains_any(user_words(message), {"根目录", "项目根", "仓库根"});
}

bool asks_to_delete(std::string_view message) { return contains_list(lo_words(message), kDeleteWords); }

bool wants_to_write_file(std::string_view message) {
  const std::string lo = lo_words(message);
  const bool files = mentions_files(lo);
  if (!(files || contains(lo, "脚本") || contains(lo, "script")) && contains_any(lo, {"文件夹", "目录", "folder", "directory"}) &&
      contains_any(lo, {"创建", "新建", "建一个", "建个", "mkdir", "create"}))
    return false;
  if (contains_any(lo, {"写脚本", "写一个脚本", "写个脚本", "帮我写", "帮我创建", "创建脚本", "生成脚本", "编写脚本",
                        "write a script", "create a script", "write file", "create file", "生成一个", "做一个脚本",
                        "新建文件", "创建文件"}))
    return true;
  if (contains(lo, "脚本") && contains_any(lo, {"写", "创建", "生成"})) return true;
  return files && (contains(lo, "写") || contains(lo, "创建"));
}

bool asks_what_is_wrong(std::string_view message) {
  return contains_any(lo_words(message), {"什么问题", "有什么问题", "有没有问题", "有哪些问题", "哪些问题", "能发现什么",
                                          "发现问题", "有问题吗", "报错", "异常", "故障", "what's wrong", "any issues",
                                          "any errors"});
}

bool mentions_whole_project(std::string_view text) {
  return contains_any(turn_lower(text), {"整个项目", "全项目", "项目里", "项目中", "项目下", "项目内", "工作区", "仓库里",
                                         "whole project", "entire project"});
}

bool asks_about_project_files(std::string_view message) {
  if (wants_to_write_file(message) || asks_about_selection(message) || refers_to_listed_items(message)) return false;
  if (asks_to_delete_folder(message)) return true;
  if (wants_sort_into_folders(message)) return true;
  const std::string lo = lo_words(message);
  if (asks_to_list_folders(lo) || asks_if_summary_exists(lo)) return true;
  if (contains_any(lo, {"几个文件", "多少文件", "多少个文件", "有哪些文件", "什么文件", "文件列表", "列出文件", "列出目录",
                        "目录结构", "项目里", "项目中有", "项目下", "项目内", "how many file", "list file", "what files",
                        "project files", "文件数", "有哪些脚本", "有什么文件", "我有几个", "我有哪些", "有几个文件",
                        "有多少文件", "几个总结", "有几个总结", "哪些总结", "几篇总结"}))
    return true;
  const bool files = mentions_files(lo);
  if (files && contains_any(lo, {"几个", "多少", "哪些", "什么", "列出", "有没有", "我有"})) return true;
  return contains_any(lo, {"项目", "目录", "文件夹"}) && (files || contains_any(lo, {"几个", "多少", "哪些", "列出", "有没有"}));
}

bool asks_what_items(std::string_view text) {
  if (!contains(text, "什么")) return false;
  return !contains_any(text, {"是什么", "什么是"}) || mentions_files(text) ||
         contains_any(text, {"文档", "哪些", "几个", "几份", "列出"});
}

bool asks_about_mailbox(std::string_view message) {
  const std::string lo = lo_words(message);
  return !mentions_files(lo) && !contains_any(lo, {"文档", "项目", "脚本", "file", "document", ".docx", ".eml", ".msg"}) &&
         contains_any(lo, {"邮件", "收件", "inbox", "outlook", "email", "e-mail", "teams"});
}

bool wants_script_result(std::string_view message) {
  return wants_to_write_file(message) &&
         contains_any(lo_words(message), {"算", "告诉我", "多少行", "有多大", "多少大", "什么时候创", "运行", "结果"});
}

bool refers_to_selection(std::string_view text) { return contains_list(turn_lower(text), kSelectionWords); }

std::vector<std::string> formats_in_order(std::string_view text) {
  const std::string lo = turn_lower(text);
  std::vector<std::pair<std::size_t, std::string>> found;
  for (std::string_view f : {"yaml", "json"})
    if (std::size_t at = lo.find(f); at != std::string::npos) found.emplace_back(at, std::string(f));
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

std::optional<std::string> delete_target_in_message(std::string_view message) {
  const std::string u = user_words(message);
  if (!asks_to_delete(u) || refers_to_listed_items(u)) return std::nullopt;
  // A path that starts at the file-system root or the home folder is never a project path.
  if (std::size_t a = u.find('`'); a != std::string::npos) {
    std::string_view span = turn_trim(std::string_view(u).substr(a + 1));
    if (!span.empty() && (span.front() == '/' || span.front() == '\\' || span.front() == '~')) return std::nullopt;
  }
  auto p = first_backticked_path(u);
  if (!p || p->empty() || *p == "." || p->find("..") != std::string::npos) return std::nullopt;
  return p;
}

bool is_bare_delete_request(std::string_view message) {
  std::string rest = erase_list(lo_words(message), kDeleteWords);
  rest = erase_list(std::move(rest), kSelectionWords);
  std::size_t left = 0;
  std::size_t i = 0;
  while (i < rest.size()) {
    char32_t c = utf8_next(rest, i);
    const bool ascii_punct = c < 0x80 && !((c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'));
    const bool space = c == 0xA0 || c == 0x3000 || (c >= 0x2000 && c <= 0x200B) || c == 0x2028 || c == 0x2029;
    // General punctuation, CJK symbols and punctuation, full-width forms of ASCII punctuation.
    const bool wide_punct = (c >= 0x2010 && c <= 0x205E) || (c >= 0x3001 && c <= 0x303F) ||
                            (c >= 0xFF01 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF20) ||
                            (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFF65);
    if (!ascii_punct && !space && !wide_punct) ++left;
  }
  return asks_to_delete(message) && left <= 4;
}

// ---- counting, document content, deletion claims ----

bool asks_counting_question(std::string_view text) {
  const std::string lo = turn_lower(text);
  return contains_any(lo, {"几个", "几份", "几篇", "几本", "多少", "哪些"}) || asks_what_items(lo) ||
         contains_any(lo, {"有没有", "列出", "是不是", "算不算", "属于", "which", "how many"});
}

bool asks_semantic_type_filter(std::string_view message) {
  const std::string u = user_words(message);
  if (!asks_counting_question(u)) return false;
  return !(asks_about_mailbox(message) || asks_to_list_folders(message) || asks_if_summary_exists(message) ||
           asks_about_document_content(message) || asks_to_list_files(message) || mentions_file_kinds(u));
}

bool asks_about_document_content(std::string_view message) {
  const std::string lo = lo_words(message);
  if (asks_file_size_or_date(lo) || asks_to_list_folders(lo) || asks_to_list_files(lo) || mentions_file_kinds(lo))
    return false;
  if (asks_which_apis(lo)) return true;
  return contains_any(lo, {"参会", "出席", "几个人", "多少人", "几位", "谁参加", "谁出席", "与会", "参加人", "出席人",
                           "attendee", "participants", "议程", "决议", "结论", "讨论了", "说了什么", "写了什么", "讲了什么",
                           "主要内容", "要点", "决定了", "达成了", "纪要里", "文档里", "正文", "内容是什么", "内容是"}) ||
         contains_any(lo, {"分别", "各自"});
}

bool wants_sort_or_refers_to_listed(std::string_view message) {
  return wants_sort_into_folders(message) || refers_to_listed_items(message);
}

bool reply_claims_deletion(std::string_view reply) {
  return contains_any(turn_lower(reply),
                      {"已删除", "已经删除", "已经删", "删掉了", "删除成功", "已移除", "deleted ", "has been deleted"});
}

std::string read_first_nudge_text(std::string_view message) {
  if (asks_which_apis(message))
    return "本轮问的是某个产品/模块里有哪些**接口**（路径、方法、名称），不是有几个接口文件。请 `read_file` "
           "打开相关 API 文档正文再列出接口；禁止只报文件名，也禁止照抄「几个接口文件」的答案。";
  if (asks_about_document_content(message))
    return "你还没有打开任何文件。本轮问的是文档**正文内容**（如参会人数、议程、结论等），不是大小或日期。请对相关 "
           "`.docx` / `.md` 逐个调用 `read_file`，根据正文作答；**禁止复述上一轮的大小或时间列表**。";
  return "你还没有打开任何文件。用户在按语义类型筛选/计数：请先对候选文件逐个调用 read_file "
         "阅读正文，根据内容判断是否属于该类型，再给出数量与路径。禁止只根据文件名或扩展名作答；不要假设类型名单已经写死"
         "——以用户本轮说的类型为准。";
}

// ---- files, folders and selection ----

bool mentions_file_kinds(std::string_view text) {
  const std::string lo = turn_lower(text);
  return contains_any(lo, {"脚本", "源码", "文本文件", "纯文本", "txt文件", "txt 文件", "text file", "text files"}) ||
         contains_any(lo, {".py", ".js", ".ts", ".tsx", ".jsx", ".rs", ".go", ".java", ".kt", ".c", ".cpp", ".h",
                           ".sh", ".bash", ".json", ".csv", ".xlsx", ".xls", ".pdf", ".png", ".jpg", ".jpeg", ".gif",
                           ".webp", ".svg", ".md", ".docx", ".doc", ".txt", ".toml", ".yaml", ".yml", ".html", ".css",
                           "markdown", "excel"});
}

bool asks_which_apis(std::string_view message) {
  const std::string lo = lo_words(message);
  return !contains_any(lo, {"文件", "文档", "file", "doc"}) &&
         contains_any(lo, {"哪些接口", "什么接口", "接口有哪些", "有哪些api", "哪些 api", "which api", "what api",
                           "what endpoints", "which endpoints"});
}

bool asks_file_size_or_date(std::string_view text) {
  const std::string lo = turn_lower(text);
  return contains_any(lo, {"多大", "大小", "size", "创建", "修改", "啥时候", "什么时候", "何时", "日期", "时间"}) &&
         !contains_any(lo, {"参会", "议程", "决议"});
}

bool refers_to_listed_items(std::string_view message) {
  if (!is_short_non_ui_request(message)) return false;
  const std::string u = user_words(message);
  if (first_backticked_path(u) || !asks_to_delete(u)) return false;
  if (contains_any(turn_lower(u), {"这几个", "这些", "这批", "那些", "刚才", "刚刚", "上面", "them", "these", "those"}))
    return true;
  std::string squeezed;
  std::size_t i = 0;
  while (i < u.size()) {
    std::size_t start = i;
    char32_t c = utf8_next(u, i);
    const bool space = (c >= 9 && c <= 13) || c == ' ' || c == 0x85 || c == 0xA0 || c == 0x1680 ||
                       (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
                       c == 0x3000;
    if (space || c == '!' || c == '.' || c == U'。' || c == U'！') continue;
    squeezed.append(u, start, i - start);
  }
  for (std::string_view b : {"删掉", "删除", "删了", "delete", "remove"})
    if (squeezed == b) return true;
  return false;
}

bool asks_about_selection(std::string_view message) {
  const std::string u = user_words(message);
  return !contains_any(u, {"删除", "删掉", "移动", "重命名", "复制", "新建"}) &&
         contains_any(u, {"选择", "选中", "所选", "有选"}) &&
         (contains_any(u, {"文件夹", "目录"}) || mentions_files(u) || contains_any(u, {"folder", "file"})) &&
         contains_any(u, {"哪个", "哪一个", "吗", "有没有", "是不是", "有选择", "有选中"});
}

bool asks_to_list_files(std::string_view message) {
  std::string t = erase_all(lo_words(message),
                            {"我", "请", "帮", "一下", "吗", "呢", "啊", "呀", "吧", "的", "了", "在", "里", "中", "下",
                             "内", "有", "项目", "目录", "文件夹", "工作区", "仓库", "当前", "这个", "那个", "它", "其",
                             "该", "所选", "选中", "一共", "总共", "共", " ", "\t", "？", "?", "！", "!", "，", ",", "。",
                             ".", "：", ":", "`", "/", "\\"});
  for (std::string_view p : {"几个文件", "多少文件", "哪些文件", "什么文件", "列出文件", "全部文件", "文件列表",
                             "howmanyfiles", "多少个文件", "文件数", "listfiles", "whatfiles", "allfiles"})
    if (ends_with(t, p)) return true;
  return false;
}

bool asks_to_list_folders(std::string_view message) {
  if (asks_about_selection(message) || wants_sort_into_folders(message)) return false;
  const std::string lo = lo_words(message);
  return !mentions_files(lo) && contains_any(lo, {"文件夹", "folder", "目录", "directories", "directory"}) &&
         (asks_counting_question(lo) || contains_any(lo, {"目录结构", "列出目录", "列出文件夹"}));
}

bool asks_to_delete_folder(std::string_view message) {
  const std::string u = user_words(message);
  return !first_backticked_path(u) && !refers_to_listed_items(u) && asks_to_delete(u) &&
         contains_any(u, {"文件夹", "目录", "folder", "directory"}) && !mentions_files(u);
}

bool asks_name_contains(std::string_view message) {
  const std::string u = user_words(message);
  return contains(u, "文件名") && contains_any(u, {"包含", "含有", "带「", "带\""});
}

bool asks_if_summary_exists(std::string_view message) {
  if (wants_to_write_file(message)) return false;
  const std::string lo = lo_words(message);
  if (!contains_any(lo, {"总结", "summary", "summaries", "readme", "changelog", "license"})) return false;
  if (!(asks_counting_question(lo) || contains(lo, "有没有") || (contains(lo, "有") && contains_any(lo, {"吗", "么", "没"}))))
    return false;
  const bool topic_docs = contains_any(lo, {"会议", "meeting", "接口", "api"}) && contains_any(lo, {"文档", "文件"});
  return !topic_docs || contains_any(lo, {"总结", "summary"});
}

}  // namespace wd::agent_desk
