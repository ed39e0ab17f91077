#include "agent_desk/turn_text.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "agent_desk/office_text.hpp"
#include "agent_desk/sandbox.hpp"
#include "agent_desk/tool_text.hpp"
#include "agent_desk/turn_intents.hpp"
#include "common/text.hpp"
#include "common/text_compare.hpp"

namespace wd::agent_desk {
namespace fs = std::filesystem;

std::string turn_lower(std::string_view text) { return unicode_lower(text); }
std::string turn_ascii_lower(std::string_view text) { return tooltext::lower_ascii(text); }
std::string_view turn_trim(std::string_view text) { return tooltext::trim(text); }
std::size_t turn_chars(std::string_view text) { return utf8_length(text); }

bool contains_any(std::string_view text, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys)
    if (text.find(k) != std::string_view::npos) return true;
  return false;
}

std::string erase_all(std::string text, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) text = tooltext::replace_all(std::move(text), k, "");
  return text;
}

namespace {

std::string slashes(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}


// Windows rules: "C:\", "C:/", "\\server", "//server", "\\?\" and "\\.\" are absolute.
bool windows_absolute(std::string_view s) {
  if (s.empty()) return false;
  if (s.size() >= 3 && ((s[0] | 0x20) >= 'a' && (s[0] | 0x20) <= 'z') && s[1] == ':' && (s[2] == '\\' || s[2] == '/'))
    return true;
  if (s.size() >= 2 && (s[0] == '\\' || s[0] == '/') && (s[1] == '\\' || s[1] == '/')) return true;
  return false;
}

// A path from the file-system root or the home folder: never a project path.
bool rooted(std::string_view s) { return !s.empty() && (s[0] == '/' || s[0] == '\\' || s[0] == '~'); }

}  // namespace

// ---- paths ----

std::optional<fs::path> join_relative(const fs::path& root, std::string_view rel) {
  fs::path out = root;
  std::size_t i = 0;
  while (i <= rel.size()) {
    std::size_t j = rel.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = rel.size();
    std::string_view part = rel.substr(i, j - i);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out /= fs::path(std::u8string(part.begin(), part.end()));
    i = j + 1;
  }
  return out;
}

bool project_path_exists(const fs::path& root, std::string_view rel) {
  auto p = join_relative(root, rel);
  if (!p) return false;
  std::error_code ec;
  auto st = fs::status(*p, ec);
  return !ec && fs::exists(st);
}

std::optional<std::string> read_small_text_file(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec || !fs::is_regular_file(st)) return std::nullopt;
  auto size = fs::file_size(path, ec);
  if (ec || size > 524288) return std::nullopt;
  auto text = read_project_file(path, 524288);
  if (!text || !utf8_valid(*text)) return std::nullopt;
  return std::move(*text);
}

std::string normalize_folder_arg(std::string_view text) {
  std::string_view t = turn_trim(text);
  std::size_t b = t.find_first_not_of("/\\");
  if (b == std::string_view::npos) return ".";
  std::size_t e = t.find_last_not_of("/\\");
  std::string out = slashes(t.substr(b, e - b + 1));
  if (out.empty() || out == ".") return ".";
  return out;
}

std::string merge_preface(std::string_view preface, std::string_view reply) {
  std::string_view p = turn_trim(preface), r = turn_trim(reply);
  if (p.empty()) return std::string(r);
  if (r.empty()) return std::string(p);
  if (starts_with(r, p) || r.find("**你想做的：**") != std::string_view::npos) return std::string(r);
  for (int l = 0; l < kLocaleCount; ++l)
    if (const PlanHeaders h = plan_headers(static_cast<AppLocale>(l)); !h.want.empty() && r.find(h.want) != std::string_view::npos)
      return std::string(r);
  return std::string(p) + "\n\n" + std::string(r);
}

PlanHeaders plan_headers(AppLocale lang) {
  // "**<want>** {}\n\n**<plan>**\n{}": the two headers around the first marker.
  const std::string_view t = lookup_text(lang, TextKey::what_you_want_what_i);
  const std::size_t first = t.find("{}");
  const std::size_t second = first == std::string_view::npos ? first : t.find("{}", first + 2);
  PlanHeaders h;
  if (second == std::string_view::npos) return h;
  h.want = std::string(turn_trim(t.substr(0, first)));
  h.plan = std::string(turn_trim(t.substr(first + 2, second - first - 2)));
  return h;
}

std::string_view from_plan_marker(std::string_view text) {
  for (std::string_view m : {"**我准备：**", "我准备：", "**我准备**"}) {
    std::size_t at = text.find(m);
    if (at != std::string_view::npos) return text.substr(at);
  }
  // The composed preface's own header in the other interface languages.
  for (int l = 0; l < kLocaleCount; ++l) {
    const PlanHeaders h = plan_headers(static_cast<AppLocale>(l));
    if (h.plan.empty()) continue;
    if (std::size_t at = text.find(h.plan); at != std::string_view::npos) return text.substr(at);
  }
  return text;
}

std::string mailbox_nudge_text() {
  return "本轮问的是 Outlook 收件箱或 Teams 聊天，不是项目里的文件。请先 mcp_list_tools，再只调用一次 mcp_call。"
         "查今天的邮件用 outlook.search_messages，args 为 {\"query\":\"received:today\",\"limit\":10}"
         "，不要带 folder_id。查 Teams 用清单里的 teams 工具。用返回的发件人、主题、时间用中文回答；没有匹配就说没有。"
         "禁止 list_files 和 read_file，禁止把项目文件当成邮件。";
}

std::optional<std::string> first_backticked_path(std::string_view text) {
  std::size_t a = text.find('`');
  if (a == std::string_view::npos) return std::nullopt;
  std::size_t b = text.find('`', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  std::string_view span = turn_trim(text.substr(a + 1, b - a - 1));
  if (span.empty() || span.find('\n') != std::string_view::npos) return std::nullopt;
  return normalize_folder_arg(span);
}

// ---- names, lines, blocks ----

void sort_names_ci(std::vector<std::string>& names) {
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return natural_cmp(a, b) < 0; });
}

void dedup_adjacent(std::vector<std::string>& items) {
  items.erase(std::unique(items.begin(), items.end()), items.end());
}

std::vector<std::string_view> collect_matches(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t j = text.find('\n', i);
    if (j == std::string_view::npos) j = text.size();
    std::string_view line = text.substr(i, j - i);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = turn_trim(line);
    if (!line.empty()) out.push_back(line);
    i = j + 1;
  }
  return out;
}

std::vector<std::string> numbered_lines(std::span<const std::string> items, std::size_t start) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < items.size(); ++i) out.push_back(std::to_string(start + i + 1) + ". " + items[i]);
  return out;
}

std::vector<FencedBlock> extract_fenced_blocks(std::string_view text) {
  std::vector<FencedBlock> out;
  std::size_t pos = 0;
  while (true) {
    std::size_t open = text.find("```", pos);
    if (open == std::string_view::npos) break;
    std::string_view before = turn_trim(text.substr(pos, open - pos));
    std::size_t nl = text.find('\n', open + 3);
    if (nl == std::string_view::npos) break;
    std::string_view info = turn_trim(text.substr(open + 3, nl - open - 3));
    std::size_t close = text.find("```", nl + 1);
    if (close == std::string_view::npos) break;
    std::string_view code = text.substr(nl + 1, close - nl - 1);
    {
      // trailing white space only
      std::string_view t = turn_trim(code);
      code = code.substr(0, t.empty() ? 0 : static_cast<std::size_t>(t.data() + t.size() - code.data()));
    }
    if (!code.empty()) {
      FencedBlock b;
      b.code = std::string(code);
      if (!info.empty()) b.language = turn_lower(info);
      b.text_before = std::string(before);
      out.push_back(std::move(b));
    }
    pos = close + 3;
  }
  return out;
}

bool all_lines_key_value(std::string_view text) {
  auto lines = collect_matches(text);
  if (lines.empty()) return false;
  for (std::string_view l : lines) {
    if (l.find("：") != std::string_view::npos) continue;
    if (l.find(':') != std::string_view::npos && l.find("::") == std::string_view::npos &&
        l.find("://") == std::string_view::npos)
      continue;
    return false;
  }
  return true;
}

bool looks_like_code(const std::optional<std::string>& language, std::string_view code) {
  std::string_view c = turn_trim(code);
  if (c.empty()) return false;
  if (starts_with(c, "#!")) return true;
  if (language) {
    std::string_view l = turn_trim(*language);
    for (std::string_view no : {"md", "txt", "text", "output", "markdown", "plaintext"})
      if (l == no) return false;
    if (l == "yml" || l == "yaml") return !all_lines_key_value(c);
    if (l == "json") return starts_with(c, "[") || starts_with(c, "{");
  }
  if (all_lines_key_value(c)) return false;
  std::string lo = turn_ascii_lower(c);
  if (contains_any(lo, {"import ", "from ", "def ", "class ", "async ", "await ", "function ", "const ", "let ",
                        "var ", "=>", "fn ", "pub ", "mod ", "use ", "impl ", "print(", "console.", "return ",
                        "if ", "for ", "while ", "match "}))
    return true;
  return c.find('=') != std::string_view::npos;
}

bool file_name_contains(std::string_view path, std::string_view name) {
  std::size_t cut = path.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
  return turn_lower(last).find(turn_lower(name)) != std::string::npos;
}

std::optional<std::string> script_data_format(std::string_view script) {
  std::string lo = turn_lower(script);
  if (contains_any(lo, {"import yaml", "from yaml", "import ruamel", "pyyaml", "safe_load", "safe_dump"})) return "yaml";
  if (contains_any(lo, {"import json", "json.load", "json.dump"})) return "json";
  return std::nullopt;
}

// ---- paths in messages and replies ----

std::optional<std::string> path_from_list_line(std::string_view line) {
  std::string_view t = turn_trim(line);
  if (!t.empty() && (t[0] == '-' || t[0] == '*')) t = turn_trim(t.substr(1));
  if (std::size_t dot = t.find(". "); dot != std::string_view::npos && dot > 0) {
    std::string_view num = t.substr(0, dot);
    if (std::all_of(num.begin(), num.end(), [](char c) { return c >= '0' && c <= '9'; }))
      t = turn_trim(t.substr(dot + 2));
  }
  std::string_view cand;
  std::size_t a = t.find('`');
  std::size_t b = a == std::string_view::npos ? a : t.find('`', a + 1);
  if (b != std::string_view::npos) cand = turn_trim(t.substr(a + 1, b - a - 1));
  if (cand.empty()) {
    std::string_view w = t;
    while (!w.empty() && w.front() == '`') w.remove_prefix(1);
    while (!w.empty() && w.back() == '`') w.remove_suffix(1);
    cand = turn_trim(w);
  }
  if (cand.empty() || rooted(cand)) return std::nullopt;
  if (ends_with(cand, "/") || cand.find("..") != std::string_view::npos || cand.find("**") != std::string_view::npos ||
      starts_with(cand, "(") || cand.find("：") != std::string_view::npos || cand.find("你想") != std::string_view::npos ||
      cand.find("我准备") != std::string_view::npos || cand.size() > 240 || windows_absolute(cand) ||
      cand.find(":\\") != std::string_view::npos || cand.find(":/") != std::string_view::npos ||
      cand.find_first_of("./\\") == std::string_view::npos)
    return std::nullopt;
  return slashes(cand);
}

std::vector<std::string> backticked_folder_paths(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (true) {
    std::size_t a = text.find('`', pos);
    if (a == std::string_view::npos) break;
    std::size_t b = text.find('`', a + 1);
    if (b == std::string_view::npos) break;
    pos = b + 1;
    std::string_view span = turn_trim(text.substr(a + 1, b - a - 1));
    if ((!ends_with(span, "/") && !ends_with(span, "\\")) || rooted(span)) continue;
    while (!span.empty() && span.back() == '/') span.remove_suffix(1);
    while (!span.empty() && span.back() == '\\') span.remove_suffix(1);
    span = turn_trim(span);
    if (span.empty() || span.find("..") != std::string_view::npos || span.find('\n') != std::string_view::npos ||
        windows_absolute(span) || span.find(":\\") != std::string_view::npos)
      continue;
    out.push_back(slashes(span));
  }
  sort_names_ci(out);
  dedup_adjacent(out);
  return out;
}

ReplyPaths paths_from_last_reply(std::span<const MessageView> history) {
  ReplyPaths r;
  const MessageView* last = nullptr;
  for (auto it = history.rbegin(); it != history.rend(); ++it)
    if (it->role == MessageRole::assistant) {
      last = &*it;
      break;
    }
  if (!last) return r;
  auto take_lines = [&](std::string_view text) {
    std::size_t i = 0;
    while (i <= text.size()) {
      std::size_t j = text.find('\n', i);
      if (j == std::string_view::npos) j = text.size();
      if (auto p = path_from_list_line(text.substr(i, j - i))) r.paths.push_back(std::move(*p));
      i = j + 1;
    }
  };
  for (const auto& block : extract_fenced_blocks(last->content)) take_lines(block.code);
  if (r.paths.empty()) take_lines(last->content);
  sort_names_ci(r.paths);
  dedup_adjacent(r.paths);
  if (r.paths.empty()) {
    r.paths = backticked_folder_paths(last->content);
    r.from_folders = !r.paths.empty();
  }
  return r;
}

std::optional<std::string> goal_path_from_context(std::string_view message, std::span<const MessageView> history,
                                                  const std::optional<SelectionView>& selection) {
  if (selection && !selection->is_dir && !selection->path.empty()) return selection->path;
  std::string lo = turn_lower(user_words(message));
  const bool run = contains_any(lo, {"运行", "执行", "沙箱", "run ", "run it"});
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    if (it->role != MessageRole::assistant) continue;
    std::vector<std::string> spans;
    std::string_view text = it->content;
    std::size_t pos = 0;
    while (true) {
      std::size_t a = text.find('`', pos);
      if (a == std::string_view::npos) break;
      std::size_t b = text.find('`', a + 1);
      if (b == std::string_view::npos) break;
      pos = b + 1;
      std::string_view s = turn_trim(text.substr(a + 1, b - a - 1));
      if (s.empty() || rooted(s) || s.find('\n') != std::string_view::npos || s.size() > 240 ||
          s.find("://") != std::string_view::npos || s.find_first_of("./\\") == std::string_view::npos)
        continue;
      spans.push_back(slashes(s));
    }
    if (spans.empty()) continue;
    if (run)
      for (auto s = spans.rbegin(); s != spans.rend(); ++s) {
        std::string l = turn_ascii_lower(*s);
        for (std::string_view ext : {".rb", ".py", ".js", ".ts", ".sh", ".ps1", ".bat", ".cmd"})
          if (ends_with(l, ext)) return *s;
      }
    return spans.back();
  }
  return std::nullopt;
}

}  // namespace wd::agent_desk
