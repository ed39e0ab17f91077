#include "agent_desk/reply_checks.hpp"

#include <algorithm>

#include "agent_desk/turn_intents.hpp"
#include "agent_desk/turn_text.hpp"
#include "common/text.hpp"
#include "common/text_compare.hpp"

namespace wd::agent_desk {
namespace fs = std::filesystem;

namespace {


std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (true) {
    std::size_t j = text.find(sep, i);
    if (j == std::string_view::npos) {
      out.push_back(text.substr(i));
      return out;
    }
    out.push_back(text.substr(i, j - i));
    i = j + 1;
  }
}


}  // namespace

// ---- the model's reply ----

std::string reply_text(const ChatReply& reply) {
  std::string_view c = turn_trim(reply.content);
  if (!c.empty()) return std::string(c);
  if (reply.thinking) return std::string(turn_trim(*reply.thinking));
  return {};
}

bool is_numbered_item(std::string_view line) {
  std::string_view t = turn_trim(line);
  std::size_t i = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  if (i == 0) return false;
  std::string_view rest = t.substr(i);
  return starts_with(rest, ".") || starts_with(rest, "、") || starts_with(rest, ")");
}

bool reply_reports_problems(std::string_view reply) {
  std::string_view t = turn_trim(reply);
  std::string_view body = t;
  if (contains(t, "我准备")) {
    std::size_t start = std::string_view::npos;
    for (std::string_view m : {"**我准备：**", "我准备："})
      if (std::size_t at = t.find(m); at != std::string_view::npos) {
        start = at + m.size();
        break;
      }
    if (start != std::string_view::npos) {
      body = {};
      std::size_t i = start;
      while (i <= t.size()) {
        std::size_t j = t.find('\n', i);
        if (j == std::string_view::npos) j = t.size();
        std::string_view line = t.substr(i, j - i);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string_view tl = turn_trim(line);
        const bool skip = tl.empty() || is_numbered_item(tl) || (utf8_length(tl) > 1 && starts_with(tl, "**"));
        if (!skip) {
          body = turn_trim(t.substr(i));
          break;
        }
        i = j + 1;
      }
    }
  }
  if (body.empty()) return false;
  return contains_any(turn_lower(body), {"错误", "报错", "异常", "故障", "失败", "error", "exception", "traceback",
                                         "没有发现", "未发现", "未见异常", "没有问题", "无异常", "发现问题", "主要问题"});
}

bool plan_mentions_search(std::string_view steps, AppLocale lang) {
  return contains_any(steps, {"问题", "搜索", "grep", "错误"}) || contains(steps, lookup_text(lang, TextKey::search_the_project)) ||
         contains(steps, lookup_text(lang, TextKey::search_the_logs_for_errors));
}

bool plan_mentions_write(std::string_view steps, AppLocale lang) {
  const std::string_view write = lookup_text(lang, TextKey::write);  // "Write `{}`"
  const std::string_view verb = turn_trim(write.substr(0, write.find('`')));
  return contains_any(steps, {"写", "脚本", "写入"}) || (!verb.empty() && contains(steps, verb)) ||
         contains(steps, lookup_text(lang, TextKey::write_the_file)) ||
         contains(steps, lookup_text(lang, TextKey::write_a_script_run_it));
}

std::string complete_plan_steps(std::string_view message, std::string_view reply, AppLocale lang) {
  std::string_view t = turn_trim(reply);
  if (t.empty()) return {};
  std::string_view tail = from_plan_marker(t);
  std::vector<std::string_view> missing;
  if (asks_what_is_wrong(message) && !plan_mentions_search(tail, lang))
    missing.push_back(lookup_text(lang, TextKey::search_the_logs_for_errors));
  if (wants_to_write_file(message) && !plan_mentions_write(tail, lang))
    missing.push_back(lookup_text(lang, TextKey::write_a_script_run_it));
  if (missing.empty()) return std::string(t);
  std::size_t n = 0;
  for (std::string_view line : split(tail, '\n'))
    if (is_numbered_item(line)) ++n;
  std::string out(t);
  if (out.back() != '\n') out += '\n';
  for (std::size_t i = 0; i < missing.size(); ++i)
    out += std::to_string(n + i + 1) + ". " + std::string(missing[i]) + "\n";
  return out;
}

bool has_placeholders(std::string_view text) { return contains_any(text, {"<行数>", "<大小>", "请自行运行"}); }

bool reply_asks_back(std::string_view text) {
  std::string_view t = turn_trim(text);
  if (t.empty()) return false;
  const std::string lo = turn_lower(t);
  if (contains_any(lo, {"想做什么", "想对这些", "请说明", "请告诉我", "具体需求", "例如查看", "例如：", "你想要", "需要我帮你",
                        "语义类型", "哪种语义", "想筛选哪种", "项目的路径", "相对路径或绝对路径", "what would you like",
                        "what do you want"}))
    return true;
  const bool question = contains(t, "？") || contains(t, "?");
  if (contains_any(t, {"`", ".docx", ".md", ".py", "/", "\\"})) return false;
  if (contains(lo, "共")) {
    if (!question || contains(lo, "个")) return false;
  } else if (!question) {
    return false;
  }
  return utf8_length(t) < 200;
}

bool reply_counts_api_docs(std::string_view text) {
  const std::string lo = turn_lower(text);
  return contains_any(lo, {"接口文件", "api 文档", "api文档", "接口文档"}) && contains_any(lo, {"共有", "共 **", "属于", "类型"});
}

bool reply_states_size_or_date(std::string_view text) {
  const std::string lo = turn_lower(text);
  const bool size = contains_any(lo, {"mb", "kb", "字节", "gib"}) && contains_any(lo, {"docx", "`", "文件", "|", "大小"});
  const bool date = contains_any(lo, {"2026-", "2025-", "2024-"}) && contains_any(lo, {":", "创建", "修改"});
  const bool meeting_words = contains_any(lo, {"参会", "出席", "议程", "决议", "结论", "讨论", "与会"});
  const bool people = contains_any(lo, {"人", "位"}) && contains_any(lo, {"共", "名", "个", "：", ":"});
  return (size || date) && !meeting_words && !people;
}

// ---- CSS ----

std::vector<CssRule> parse_css_rules(std::string_view css) {
  std::string clean;
  clean.reserve(css.size());
  std::size_t i = 0;
  while (i < css.size()) {
    if (css[i] == '/' && i + 1 < css.size() && css[i + 1] == '*') {
      std::size_t end = css.find("*/", i + 2);
      i = end == std::string_view::npos ? css.size() : end + 2;
      continue;
    }
    clean += css[i++];
  }
  std::vector<CssRule> rules;
  parse_css_block(clean, rules);
  return rules;
}

void parse_css_block(std::string_view text, std::vector<CssRule>& rules) {
  std::size_t p = 0;
  while (true) {
    while (p < text.size()) {
      std::size_t q = p;
      char32_t c = utf8_next(text, q);
      if (!((c >= 9 && c <= 13) || c == ' ' || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
            c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000))
        break;
      p = q;
    }
    if (p >= text.size()) return;
    std::size_t stop = text.find_first_of(";{", p);
    if (stop == std::string_view::npos) return;
    if (text[stop] == ';') {
      p = stop + 1;
      continue;
    }
    std::string_view selector = turn_trim(text.substr(p, stop - p));
    std::size_t body_start = stop + 1;
    std::size_t k = body_start;
    int depth = 1;
    for (; k < text.size(); ++k) {
      if (text[k] == '{') ++depth;
      if (text[k] == '}' && --depth == 0) break;
    }
    std::string_view body = text.substr(body_start, k - body_start);
    p = k < text.size() ? k + 1 : text.size();
    if (selector.empty()) continue;
    if (selector.front() == '@') {
      parse_css_block(body, rules);
      continue;
    }
    rules.push_back({std::string(selector), std::string(body)});
  }
}

namespace {

// Property and lower-cased value of each declaration of a body.
std::vector<std::pair<std::string, std::string>> declarations(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::string_view d : split(body, ';')) {
    std::size_t colon = d.find(':');
    std::string_view prop = turn_trim(colon == std::string_view::npos ? d : d.substr(0, colon));
    std::string value = colon == std::string_view::npos ? std::string() : turn_lower(turn_trim(d.substr(colon + 1)));
    out.emplace_back(turn_ascii_lower(prop), std::move(value));
  }
  return out;
}

bool view_class_in(std::string_view sel) {
  std::size_t at = 0;
  while ((at = sel.find(".view", at)) != std::string_view::npos) {
    std::size_t after = at + 5;
    if (after >= sel.size()) return true;
    char c = sel[after];
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!word) return true;
    at = after;
  }
  return false;
}

}  // namespace

bool css_has_hidden_rule(std::span<const CssRule> rules) {
  for (const auto& r : rules) {
    bool hidden_sel = false;
    for (std::string_view item : split(r.selector, ',')) {
      std::string it = turn_ascii_lower(turn_trim(item));
      if (ends_with(it, "[hidden]")) hidden_sel = true;
    }
    if (!hidden_sel) continue;
    for (const auto& [prop, value] : declarations(r.body))
      if (prop == "display" && contains(value, "none") && contains(value, "!important")) return true;
  }
  return false;
}

bool has_hidden_views(std::string_view html) {
  const std::string lo = turn_ascii_lower(html);
  return contains_any(lo, {"data-view", "id=\"view-", "id='view-'", "class=\"view\"", "class='view'", "class=\"view ",
                           "class='view "}) &&
         contains_any(lo, {" hidden", "\thidden", "\nhidden"});
}

std::optional<std::string> check_html_views(const fs::path& project_folder, std::span<const std::string> edited_paths) {
  std::vector<std::string> pages;
  bool any_web = false;
  for (const auto& raw : edited_paths) {
    if (raw.empty()) continue;
    std::string path = raw;
    std::replace(path.begin(), path.end(), '\\', '/');
    const std::string lo = turn_ascii_lower(path);
    if (ends_with(lo, ".html") || ends_with(lo, ".htm")) {
      any_web = true;
      pages.push_back(path);
    } else if (ends_with(lo, ".css")) {
      any_web = true;
      std::size_t cut = path.rfind('/');
      std::string page = cut == std::string::npos ? "index.html" : path.substr(0, cut + 1) + "index.html";
      auto full = join_relative(project_folder, page);
      std::error_code ec;
      if (full && fs::is_regular_file(*full, ec)) pages.push_back(page);
    }
  }
  if (!any_web) return std::nullopt;
  std::sort(pages.begin(), pages.end());
  dedup_adjacent(pages);

  std::vector<std::string> reports;
  for (const auto& page : pages) {
    auto full = join_relative(project_folder, page);
    if (!full) continue;
    auto html = read_small_text_file(*full);
    if (!html || !has_hidden_views(*html)) continue;
    // Stylesheet links, as written and once each.
    const std::string lo = turn_ascii_lower(*html);
    std::vector<std::string> links;
    std::size_t at = 0;
    while ((at = lo.find("href=", at)) != std::string::npos) {
      at += 5;
      if (at >= lo.size()) break;
      char q = lo[at];
      if (q != '"' && q != '\'') continue;
      std::size_t end = lo.find(q, at + 1);
      if (end == std::string::npos) break;
      std::string value = html->substr(at + 1, end - at - 1);
      std::string vlo = turn_ascii_lower(value);
      at = end + 1;
      if (!ends_with(vlo, ".css") || contains(value, "..") || contains(vlo, "://")) continue;
      if (std::find(links.begin(), links.end(), value) == links.end()) links.push_back(value);
    }
    std::size_t cut = page.rfind('/');
    const std::string page_dir = cut == std::string::npos ? std::string() : page.substr(0, cut + 1);
    std::string css;
    for (const auto& link : links) {
      std::string rel = link.front() == '/' ? link : page_dir + link;
      std::replace(rel.begin(), rel.end(), '\\', '/');
      auto file = join_relative(project_folder, rel);
      if (!file) continue;
      if (auto text = read_small_text_file(*file)) {
        css += *text;
        css += '\n';
      }
    }
    auto rules = parse_css_rules(css);
    if (css_has_hidden_rule(rules)) continue;
    std::vector<std::string> offending;
    for (const auto& r : rules) {
      for (const auto& [prop, value] : declarations(r.body)) {
        if (prop != "display") continue;
        const std::string sel = turn_ascii_lower(r.selector);
        if (!contains(sel, "[hidden]") && (contains(sel, "#view-") || contains(sel, "[data-view") || view_class_in(sel))) {
          std::string shown(utf8_prefix(r.selector, 80));
          if (std::find(offending.begin(), offending.end(), shown) == offending.end()) offending.push_back(shown);
        }
        break;
      }
    }
    if (offending.empty()) continue;
    std::string joined;
    for (std::size_t i = 0; i < offending.size(); ++i) joined += (i ? "、" : "") + offending[i];
    reports.push_back(page + "：" + joined);
  }
  if (reports.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < reports.size(); ++i) out += (i ? "；" : "") + reports[i];
  return out;
}

// ---- end texts ----

namespace {

bool entry_mentions_write(std::string_view summary) {
  const std::string lo = turn_ascii_lower(summary);
  return contains(lo, "write_file") || contains(lo, "wrote ");
}

const TraceLineView* newest_verify(std::span<const TraceLineView> trace) {
  for (auto it = trace.rbegin(); it != trace.rend(); ++it)
    if (contains(turn_ascii_lower(it->summary), "verify:")) return &*it;
  return nullptr;
}

}  // namespace

std::string turn_end_text(std::span<const TraceLineView> trace, std::string_view last_result, bool limit_reached) {
  // 1. The newest tool-server call.
  for (auto it = trace.rbegin(); it != trace.rend(); ++it) {
    const std::string lo = turn_ascii_lower(it->summary);
    if (!starts_with(lo, "mcp_call") && !starts_with(lo, "mcp_list")) continue;
    if (it->output || limit_reached) {
      std::string out = limit_reached ? "这一轮没有把邮件或聊天整理成回答。最近一次 MCP 调用：\n" : "最近一次 MCP 调用：\n";
      out += std::string(turn_trim(it->summary)) + "\n";
      if (it->output) out += std::string(utf8_prefix(*it->output, 1500));
      return out;
    }
    break;
  }
  // 2. A failed check.
  const TraceLineView* verify = newest_verify(trace);
  if (verify && verify->ok == false) {
    std::string out = limit_reached ? "写入后的验证未通过，已达轮次上限。\n\n" : "写入后的验证未通过，没有得到可运行的脚本。\n\n";
    out += std::string(verify->summary) + "\n";
    if (verify->output) out += std::string(utf8_prefix(*verify->output, 800)) + "\n";
    if (limit_reached) out += "\n如需继续修复，再发一条「继续」即可。";
    return out;
  }
  // 3. Files written.
  std::vector<std::string_view> written;
  for (const auto& e : trace)
    if (entry_mentions_write(e.summary)) written.push_back(e.summary);
  if (!written.empty()) {
    std::string out = limit_reached ? "已完成主要写入（达到工具轮次上限，未再输出长说明）。\n\n写入：\n" : "已写入：\n";
    for (auto s : written) out += "- " + std::string(s) + "\n";
    if (limit_reached) out += "\n如需继续（补漏文件或润色），再发一条「继续」即可。";
    return out;
  }
  // 4. The trace itself.
  std::string out = limit_reached ? "已达轮次上限。工具调用记录：\n" : "工具调用记录：\n";
  for (const auto& e : trace) out += std::string(e.summary) + "\n";
  out += "\n最近一次工具结果：\n";
  std::string_view last = turn_trim(last_result);
  out += last.empty() ? std::string("（无输出）") : std::string(last);
  return out;
}

std::string delete_result_text(std::string_view path, bool is_folder, bool still_exists, std::string_view error) {
  const std::string p(path);
  if (still_exists) {
    std::string_view e = turn_trim(error);
    if (e.empty()) return "`" + p + "` 还在，没有删掉。";
    return "`" + p + "` 还在，没有删掉：" + std::string(e);
  }
  return is_folder ? "已删除文件夹 `" + p + "`。" : "已删除 `" + p + "`。";
}

}  // namespace wd::agent_desk
