// The agent's grep: rg when it can run, else a built-in search over the project walk with RE2.
#include <re2/re2.h>

#include <algorithm>

#include <sys/stat.h>

#include "agent_desk/office_text.hpp"
#include "agent_desk/sandbox.hpp"
#include "agent_desk/tool_text.hpp"
#include "agent_desk/tools.hpp"
#include "platform/platform.hpp"

namespace wd::agent_desk {

using json = nlohmann::ordered_json;
namespace tt = tooltext;

namespace {

constexpr std::string_view kGrepExtensions[] = {"rs",  "py",   "js",   "ts",  "tsx", "jsx", "json", "toml",
                                                 "yaml", "yml", "md",   "txt", "sql", "html", "css", "sh",
                                                 "bash", "docx", "vue", "svelte", "go", "java", "kt", "c",
                                                 "cpp",  "h",    "hpp", "cs",  "rb",  "php", "xml"};

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (nl == std::string_view::npos) {
      if (!line.empty()) lines.push_back(line);
      break;
    }
    lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

std::string strip_stars(std::string_view s) {
  std::size_t b = s.find_first_not_of('*');
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of('*');
  return std::string(s.substr(b, e - b + 1));
}

bool filter_keeps(std::string_view rel, std::string_view filter) {
  if (rel.find(strip_stars(filter)) != std::string_view::npos) return true;
  std::string g(filter);
  std::replace(g.begin(), g.end(), '\\', '/');
  if (g.size() > 1 && g.rfind("*.", 0) == 0) {
    std::string_view suffix = std::string_view(g).substr(2);
    return rel.size() >= suffix.size() && rel.substr(rel.size() - suffix.size()) == suffix;
  }
  return rel.find(strip_stars(g)) != std::string_view::npos;
}

Result<std::string> builtin_grep(const fs::path& root, const std::string& pattern,
                                 const std::optional<std::string>& filter, bool ci, std::size_t limit) {
  RE2::Options opts;
  opts.set_case_sensitive(!ci);
  opts.set_log_errors(false);
  RE2 re(pattern, opts);
  if (!re.ok()) return fail("invalid regex: " + re.error());
  // One pass over a whole file first: in multi-line mode every line match is also a match of the
  // whole text, so a file without one is passed over without splitting it into lines.
  RE2 whole("(?m)(?:" + pattern + ")", opts);
  std::vector<std::string> hits;
  walk_project(root, [&](const WalkEntry& e) {
    if (e.error || !fs::is_regular_file(e.status)) return true;
    std::string rel = e.path.lexically_relative(root).generic_string();
    if (rel.empty() || rel.rfind("..", 0) == 0) rel = e.path.generic_string();
    std::replace(rel.begin(), rel.end(), '\\', '/');
    if (filter && !filter_keeps(rel, *filter)) return true;
    const std::string name = e.path.filename().string();
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return true;
    const std::string ext = tt::lower_ascii(name.substr(dot + 1));
    if (std::find(std::begin(kGrepExtensions), std::end(kGrepExtensions), ext) == std::end(kGrepExtensions))
      return true;
    auto text = read_document_text(e.path);
    if (!text) return true;
    if (whole.ok() && text->find('\r') == std::string::npos && !RE2::PartialMatch(*text, whole)) return true;
    const auto lines = split_lines(*text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (!RE2::PartialMatch(lines[i], re)) continue;
      hits.push_back(rel + ":" + std::to_string(i + 1) + ":" + std::string(lines[i]));
      if (hits.size() >= limit) return false;
    }
    return true;
  });
  if (hits.empty()) return std::string("no matches");
  std::string out = "(" + std::to_string(hits.size()) + " hits)";
  for (const auto& h : hits) out += "\n" + h;
  return out;
}

}  // namespace

std::string grep_text_extensions_joined() {
  std::string s;
  for (auto e : kGrepExtensions) s += (s.empty() ? "" : ",") + std::string(e);
  return s;
}

Result<std::string> grep_project(const fs::path& root, const std::string& pattern,
                                 const std::optional<std::string>& filter, bool ci, std::size_t limit, bool use_rg) {
  if (pattern.empty()) return fail("pattern must not be empty");
  auto base = canonical_root(root);
  if (!base) return fail(base.error());
  if (use_rg && platform::find_program("rg")) {
    platform::ProcessSpec spec;
    // --no-config keeps a RIPGREP_CONFIG_PATH file from adding options such as --pre; the
    // pattern follows -e so that it is never read as an option.
    spec.argv = {"rg", "--no-config", "--line-number", "--no-heading", "--color", "never", "--max-count",
                 std::to_string(limit)};
    if (ci) spec.argv.push_back("-i");
    if (filter) spec.argv.push_back("--glob=" + *filter);
    for (auto n : kWalkSkipNames) spec.argv.push_back("--glob=!" + std::string(n) + "/**");
    spec.argv.push_back("-e");
    spec.argv.push_back(pattern);
    spec.argv.push_back("--");
    spec.argv.push_back(".");
    spec.cwd = *base;
    spec.env_remove = {"RIPGREP_CONFIG_PATH"};
    auto r = platform::run_process(spec);
    if (r) {
      if (r->exit_code == 0 || !r->out.empty()) {
        std::string out = std::string(tt::trim(tt::lossy_utf8(r->out)));
        if (out.empty()) return std::string("no matches");
        auto lines = split_lines(out);
        if (lines.size() > limit) lines.resize(limit);
        std::string res = "(" + std::to_string(lines.size()) + " hits via rg)";
        for (auto l : lines) res += "\n" + std::string(l);
        return res;
      }
      if (r->exit_code == 1) return std::string("no matches");
    }
  }
  return builtin_grep(*base, pattern, filter, ci, limit);
}

ToolResult grep_tool(const std::string& root, const json& args) {
  const json* pat = nullptr;
  if (args.is_object())
    for (const char* k : {"pattern", "query", "q"})
      if (auto it = args.find(k); it != args.end()) {
        pat = &*it;
        break;
      }
  if (!pat || !pat->is_string()) return ToolResult::failure("missing arg `pattern`");
  std::optional<std::string> filter;
  if (args.is_object())
    for (const char* k : {"path", "glob"})
      if (auto it = args.find(k); it != args.end()) {
        if (it->is_string()) filter = it->get<std::string>();
        break;
      }
  if (filter) {
    // The filter narrows the files of this project: one that names a place outside it is refused
    // as every tool refuses such a path, and an absolute one inside is read relative to the root.
    auto absolute = absolute_in_project(root, *filter);
    if (!absolute) return ToolResult::failure(absolute.error());
    if (*absolute) {
      auto base = canonical_root(root);
      if (!base) return ToolResult::failure(base.error());
      const fs::path& target = **absolute;
      const std::string rel = target.lexically_relative(*base).generic_string();
      // A folder narrows to the files below it, for rg's glob as for the built-in test.
      std::error_code ec;
      filter = rel == "." ? std::string("*") : fs::is_directory(target, ec) ? rel + "/**" : rel;
    } else {
      std::string text = *filter;
      std::replace(text.begin(), text.end(), '\\', '/');
      const fs::path given(text);
      int depth = 0;
      for (const auto& part : given) {
        if (part == "..") {
          if (--depth < 0) return ToolResult::failure("path escapes project root");
        } else if (!part.empty() && part != ".") {
          ++depth;
        }
      }
    }
  }
  // A filter that names something that is no file nor folder (a named pipe, a socket, a device)
  // is named: grep reads none of them, and "no matches" would say it read it.
  if (filter && filter->find_first_of("*?[") == std::string::npos) {
    if (auto base = canonical_root(root)) {
      const fs::path at = *base / *filter;
      struct stat st {};
      if (::lstat(at.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
        const char* what = S_ISFIFO(st.st_mode) ? "a named pipe" : S_ISSOCK(st.st_mode) ? "a socket" : "a device";
        return ToolResult::failure("`" + *filter + "` is " + std::string(what) + ", not a file: grep reads files only");
      }
    }
  }
  std::uint64_t n = arg_count(args, "max_hits", 50);
  const std::size_t limit = n == 0 ? 1 : std::min<std::uint64_t>(n, 500);
  auto r = grep_project(root, pat->get<std::string>(), filter, arg_flag(args, "case_insensitive"), limit);
  if (!r) return ToolResult::failure(r.error());
  return ToolResult::success(*r);
}

}  // namespace wd::agent_desk
