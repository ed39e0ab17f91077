/*
 * Builds two kinds of text from a project folder: its rule files joined under a character budget,
 * and a ranked answer to a symbol search. A search first refreshes the stored index:
 * `update_code_index` loads the old entries, walks the folder, reuses the symbols of files whose
 * time and size match and runs `extract_symbols` on the rest. `score_index` then ranks the
 * entries, and `codebase_search` reads the indexed files again to list where the found names
 * occur. Hits hold pointers into the entry list, so that list must outlive them unchanged.
 */
#include "agent_desk/project_context.hpp"

#include <algorithm>
#include <map>
#include <regex>
#include <system_error>

#include "agent_desk/agent_lists.hpp"
#include "agent_desk/checkpoints.hpp"
#include "agent_desk/sandbox.hpp"
#include "common/json.hpp"
#include "common/store.hpp"
#include "common/text.hpp"

namespace wd::agent_desk {

namespace fs = std::filesystem;
using json::Json;

namespace {

// The three escaped bytes are one UTF-8 character, an ellipsis, so the marker counts as 13
// characters.
constexpr std::string_view kCut = "\n\xE2\x80\xA6[truncated]";
// Compared with a folder's bare name, case included, at each depth of the walk and not just at the
// top.
const char* const kSkippedFolders[] = {".git", ".agentdesk", ".venv", "target", "__pycache__", "node_modules", "build", "dist"};

// Counts characters, not bytes, so a multi-byte character is never split. The marker comes on top
// of the `n` characters kept.
std::string cut_chars(std::string_view text, std::size_t n) {
  if (utf8_length(text) <= n) return std::string(text);
  std::string out(utf8_prefix(text, n));
  out += kCut;
  return out;
}

// Folds ASCII letters only. The bytes of other UTF-8 characters pass through unchanged, so names
// that differ in the case of accented letters stay different.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

struct Language {
  std::vector<std::string> extensions;
  // Tried in order; the first pattern that matches a line decides it.
  std::vector<std::regex> patterns;  // group 1 is the defined name
};

// The patterns are compiled once, on first use, since building a std::regex is costly. The list
// never changes afterwards, so the pointers `language_of` hands out stay valid.
const std::vector<Language>& languages() {
  static const std::vector<Language> langs = [] {
    auto re = [](const char* p) { return std::regex(p, std::regex::ECMAScript | std::regex::optimize); };
    std::vector<Language> l;
    // The second pattern finds functions. It must start in column 0 and allows no ";" after the
    // parenthesis, so `int main() {` gives `main`, while an indented call or a prototype ending in
    // ";" gives nothing. A column-0 `if (x) {` also fits it, which is why `reserved` filters the
    // names.
    l.push_back({{".c", ".h", ".cc", ".cpp", ".cxx", ".hpp", ".hh", ".hxx"},
                 {re(R"(^\s*(?:template\s*<[^>]*>\s*)?(?:class|struct|union|enum(?:\s+class)?|namespace)\s+([A-Za-z_]\w*))"),
                  re(R"(^(?:[A-Za-z_][\w:<>,*&\s]*[\s*&])?([A-Za-z_][\w:~]*)\s*\([^;]*$)"),
                  re(R"(^\s*#\s*define\s+([A-Za-z_]\w*))")}});
    l.push_back({{".py"}, {re(R"(^\s*(?:async\s+)?(?:def|class)\s+([A-Za-z_]\w*))")}});
    l.push_back({{".rs"},
                 {re(R"(^\s*(?:pub(?:\([^)]*\))?\s+)?(?:async\s+|const\s+|unsafe\s+|extern\s+"[^"]*"\s+)*(?:fn|struct|enum|trait|mod|type|union|macro_rules!)\s*([A-Za-z_]\w*))")}});
    // The second pattern takes a variable only when an arrow function is assigned to it: `const
    // add = (a, b) =>` gives `add`, `const size = 3` gives nothing.
    l.push_back({{".js", ".jsx", ".mjs", ".cjs", ".ts", ".tsx"},
                 {re(R"(^\s*(?:export\s+)?(?:default\s+)?(?:declare\s+)?(?:abstract\s+)?(?:async\s+)?(?:function\*?|class|interface|type|enum)\s+([A-Za-z_$][\w$]*))"),
                  re(R"(^\s*(?:export\s+)?(?:const|let|var)\s+([A-Za-z_$][\w$]*)\s*=\s*(?:async\s*)?(?:\([^)]*\)|[A-Za-z_$][\w$]*)\s*=>)")}});
    l.push_back({{".go"}, {re(R"(^func\s+(?:\([^)]*\)\s*)?([A-Za-z_]\w*))"), re(R"(^type\s+([A-Za-z_]\w*))")}});
    l.push_back({{".java", ".kt", ".kts", ".cs", ".scala", ".swift"},
                 {re(R"(^\s*(?:(?:public|private|protected|internal|static|final|abstract|sealed|open|data|override|partial|async|virtual)\s+)*(?:class|interface|enum|record|struct|object|fun|func|trait)\s+([A-Za-z_]\w*))"),
                  re(R"(^\s*(?:(?:public|private|protected|internal|static|final|abstract|override|async|virtual|synchronized)\s+)+[\w<>\[\],.?\s]+\s+([A-Za-z_]\w*)\s*\()")}});
    l.push_back({{".rb"}, {re(R"(^\s*(?:def\s+(?:self\.)?|class\s+|module\s+)([A-Za-z_]\w*[?!]?))")}});
    l.push_back({{".php"}, {re(R"(^\s*(?:(?:public|private|protected|static|abstract|final)\s+)*(?:function|class|interface|trait)\s+([A-Za-z_]\w*))")}});
    l.push_back({{".sh", ".bash"}, {re(R"(^\s*(?:function\s+)?([A-Za-z_][\w-]*)\s*\(\)\s*\{?)")}});
    l.push_back({{".lua"}, {re(R"(^\s*(?:local\s+)?function\s+([\w.:]+))")}});
    return l;
  }();
  return langs;
}

const Language* language_of(std::string_view path) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // A dot before the last slash belongs to a folder: `v1.2/Makefile` has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return nullptr;
  std::string ext = lower(path.substr(dot));
  for (const auto& l : languages())
    if (std::find(l.extensions.begin(), l.extensions.end(), ext) != l.extensions.end()) return &l;
  return nullptr;
}

bool reserved(const std::string& name) {
  static const char* const kWords[] = {"if", "for", "while", "switch", "return", "sizeof", "catch", "else", "do", "new", "delete"};
  return std::find(std::begin(kWords), std::end(kWords), name) != std::end(kWords);
}

// Nanoseconds on the file clock, whose epoch need not be that of the system clock. Use the value
// only to compare it with another one from here.
std::int64_t mtime_of(const fs::directory_entry& e) {
  std::error_code ec;
  auto t = e.last_write_time(ec);
  if (ec) return 0;
  // Nanoseconds: a file rewritten within the same second with the same size is still seen.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The keys must stay the same as those `read_index` asks for, or stored entries will no longer
// load.
Json index_json(const std::vector<IndexEntry>& entries) {
  Json files = Json::array();
  for (const auto& e : entries) {
    Json syms = Json::array();
    for (const auto& s : e.symbols) syms.push_back(Json{{"name", s.name}, {"line", s.line}});
    files.push_back(Json{{"path", e.path}, {"mtime", e.mtime}, {"size", e.size}, {"symbols", std::move(syms)}});
  }
  return Json{{"version", 1}, {"files", std::move(files)}};
}

// The index as stored; an unreadable one is started afresh.
std::map<std::string, IndexEntry> read_index(const fs::path& file) {
  std::map<std::string, IndexEntry> out;
  auto text = store::read_file(file);
  if (!text) return out;
  auto doc = json::parse_strict(*text, json::kStoreDepth);
  if (!doc || !doc->is_object() || !doc->contains("files") || !(*doc)["files"].is_array()) return out;
  for (const auto& f : (*doc)["files"]) {
    IndexEntry e;
    json::Reader r(f, "IndexEntry");
    r.required("path", e.path).field("mtime", e.mtime).field("size", e.size).with("symbols", [&](const Json& v) {
      if (!v.is_array()) return std::string("expected a list");
      for (const auto& s : v) {
        IndexSymbol sym;
        json::Reader sr(s, "IndexSymbol");
        sr.required("name", sym.name).field("line", sym.line);
        if (!sr.ok()) return sr.error();
        e.symbols.push_back(std::move(sym));
      }
      return std::string();
    });
    // A malformed entry is dropped alone, so its file looks new to `update_code_index` and is read
    // again. std::move is only a cast here, so `e.path` is still whole when it is used as the key.
    if (r.ok()) out[e.path] = std::move(e);
  }
  return out;
}

// `src/plan_pane.hpp` gives `src`, `plan`, `pane`, `hpp`. Empty pieces are dropped, and a change
// of case inside a name does not split it.
std::vector<std::string> path_tokens(std::string_view path) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : path) {
    if (c == '/' || c == '.' || c == '_' || c == '-' || c == ' ') {
      if (!cur.empty()) out.push_back(lower(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(lower(cur));
  return out;
}

// Finds `word` only where no ASCII letter, digit or underscore touches it. For `cat` in `concat
// cat` the hit at 3 fails on its left side, and the search goes on from 4 to the hit at 7.
bool word_in(std::string_view text, std::string_view word) {
  auto is_word = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; };
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    bool left = at == 0 || !is_word(text[at - 1]);
    bool right = at + word.size() >= text.size() || !is_word(text[at + word.size()]);
    if (left && right) return true;
  }
  return false;
}

}  // namespace

namespace {
// A rules file is read whole up to this size (only its first kRuleFileChars characters are used).
constexpr std::uint64_t kRuleFileReadBytes = 4u << 20;
}  // namespace

std::string load_project_rules(const fs::path& project) {
  std::vector<std::pair<std::string, fs::path>> files;
  std::error_code ec;
  // symlink_status looks at the link itself, so even a link whose target is gone is passed on to
  // `read_file_inside`, which decides about it.
  if (fs::exists(fs::symlink_status(project / "AGENTS.md", ec))) files.emplace_back("AGENTS.md", project / "AGENTS.md");
  std::vector<std::pair<std::string, fs::path>> rules;
  // With no rules folder `ec` is set and the loop does not run. Subfolders are not entered.
  for (fs::directory_iterator it(project / ".agentdesk" / "rules", ec), end; !ec && it != end; it.increment(ec)) {
    auto name = it->path().filename().string();
    std::error_code kind;
    if (!it->is_directory(kind) && name.size() > 3 && lower(name.substr(name.size() - 3)) == ".md")
      rules.emplace_back(".agentdesk/rules/" + name, it->path());
  }
  // Directory order is unspecified, so sorting keeps the prompt stable. AGENTS.md is held apart
  // from this list so that it stays first.
  std::sort(rules.begin(), rules.end(), [](const auto& a, const auto& b) { return natural_less(a.first, b.first); });
  files.insert(files.end(), rules.begin(), rules.end());
  std::string out;
  // Characters of `out` so far, headings and blank lines between sections included.
  std::size_t used = 0;
  // Read as the file tools read: a link leading outside the project brings nothing in, and is
  // named once at the end so the model (and a reader of the prompt) knows the rule is missing.
  std::vector<std::string> left_out;
  for (const auto& [rel, path] : files) {
    auto text = read_file_inside(project, path, kRuleFileReadBytes);
    if (!text) {
      if (is_outside_link_refusal(text.error())) left_out.push_back(rel);
      continue;
    }
    auto body = trim(*text);
    if (body.empty()) continue;
    std::string section = "# " + rel + "\n" + cut_chars(body, kRuleFileChars);
    std::string joined = (out.empty() ? "" : "\n\n") + section;
    std::size_t len = utf8_length(joined);
    // With 8,000 characters in AGENTS.md, its heading makes 8,012. A second full file named
    // `.agentdesk/rules/a.md` adds 8,026 with separator and heading, which passes 16,000, so its
    // first 7,988 characters are kept and the loop ends.
    if (used + len > kRulesChars) {
      out += cut_chars(joined, kRulesChars - used);
      break;
    }
    out += joined;
    used += len;
  }
  // Added after the budget is spent, so the note itself is never cut.
  if (!left_out.empty()) {
    std::string names;
    for (const auto& n : left_out) names += (names.empty() ? "`" : ", `") + n + "`";
    out += (out.empty() ? "" : "\n\n") + std::string("(left out: ") + names +
           (left_out.size() == 1 ? " is a symbolic link" : " are symbolic links") + " leading outside the project)";
  }
  return out;
}

std::vector<IndexSymbol> extract_symbols(std::string_view path, std::string_view text) {
  std::vector<IndexSymbol> out;
  const Language* lang = language_of(path);
  if (!lang) return out;
  std::uint32_t line_no = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    std::string line(text.substr(start, (nl == std::string_view::npos ? text.size() : nl) - start));
    // On the last line `start` becomes the text's size, which ends the loop. A final newline
    // therefore adds no empty line.
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    ++line_no;
    // Skipped lines have been counted already, so later line numbers stay right. The length limit,
    // in bytes, keeps the backtracking regex away from very long lines such as minified code.
    if (line.size() > 400 || trim(line).empty()) continue;
    for (const auto& re : lang->patterns) {
      std::smatch m;
      if (std::regex_search(line, m, re) && m.size() > 1 && m[1].matched) {
        std::string name = m[1].str();
        // A qualified name is indexed by its last part: `Foo::~Foo` becomes `~Foo`.
        auto colons = name.rfind("::");
        if (colons != std::string::npos) name = name.substr(colons + 2);
        if (!name.empty() && !reserved(name)) out.push_back({name, line_no});
        // Leaves after the first matching pattern even if the name was refused, so a line gives at
        // most one symbol.
        break;
      }
    }
  }
  return out;
}

Result<IndexUpdate> update_code_index(const fs::path& project, const std::atomic<bool>* cancel) {
  std::error_code ec;
  if (!fs::is_directory(project, ec)) return fail("project folder not found: " + project.string());
  fs::path file = project / ".agentdesk" / "index.json";
  // Entries are taken out of `old` as their files are met; what remains after the walk has no
  // current entry.
  auto old = read_index(file);
  IndexUpdate up;
  bool changed = false;
  fs::recursive_directory_iterator it(project, fs::directory_options::skip_permission_denied, ec), end;
  if (ec) return fail(project.string() + ": " + ec.message());
  for (; it != end && up.entries.size() < kIndexMaxFiles; it.increment(ec)) {
    if (ec) break;
    if (cancel && cancel->load()) return fail("cancelled");
    const auto& entry = *it;
    // Must come before the two type checks below, which follow links. No linked file is indexed.
    if (entry.is_symlink(ec)) continue;
    if (entry.is_directory(ec)) {
      auto name = entry.path().filename().string();
      if (std::find(std::begin(kSkippedFolders), std::end(kSkippedFolders), name) != std::end(kSkippedFolders))
        it.disable_recursion_pending();
      continue;
    }
    if (!entry.is_regular_file(ec)) continue;
    std::string rel = fs::relative(entry.path(), project, ec).generic_string();
    if (ec || !language_of(rel)) continue;
    std::uint64_t size = entry.file_size(ec);
    if (ec || size > kIndexFileBytes) continue;
    IndexEntry e;
    e.path = rel;
    e.size = size;
    e.mtime = mtime_of(entry);
    auto prev = old.find(rel);
    // Both time and size must match for the stored symbols to be moved over without opening the
    // file.
    if (prev != old.end() && prev->second.mtime == e.mtime && prev->second.size == e.size) {
      e.symbols = std::move(prev->second.symbols);
      old.erase(prev);
    } else {
      auto text = store::read_file(entry.path());
      // A file that cannot be read gets no entry. Its previous one stays in `old`, so the stored
      // index loses it too.
      if (!text) continue;
      e.symbols = extract_symbols(rel, *text);
      ++up.reread;
      changed = true;
      if (prev != old.end()) old.erase(prev);
    }
    up.entries.push_back(std::move(e));
  }
  // The walk's order is unspecified. Sorting by path gives the stored file a stable order, and
  // ties between hits are settled by it.
  std::sort(up.entries.begin(), up.entries.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  if (!old.empty()) changed = true;  // files that went away
  // The second test also writes an index for a project without code files, where nothing counts as
  // changed.
  if (changed || !fs::exists(file, ec)) {
    // Through no link: a `.agentdesk` that is one is refused and named.
    if (auto s = write_agent_file(project, "index.json", json::to_compact(index_json(up.entries))); !s) return fail(s.error());
  }
  return up;
}

// The returned hits point into `entries`; the caller must keep that vector alive and unmodified
// while using them.
std::vector<SearchHit> score_index(const std::vector<IndexEntry>& entries, std::string_view query_raw) {
  std::vector<SearchHit> hits;
  std::string query(trim(query_raw));
  if (query.empty()) return hits;
  std::string q = lower(query);
  for (const auto& e : entries) {
    SearchHit best;
    best.entry = &e;
    for (const auto& s : e.symbols) {
      std::int32_t score = 0;
      std::string name = lower(s.name);
      if (s.name == query) score = 100;
      else if (name == q) score = 80;
      else if (name.starts_with(q)) score = 50;
      else if (name.find(q) != std::string::npos) score = 30;
      // Strictly greater, so the first of several equally good symbols is kept. For the query
      // `Plan`, the symbols `plan`, `PlanPane` and `Plan` score 80, 50 and 100, and the last one
      // wins.
      if (score > best.score) {
        best.score = score;
        best.symbol = &s;
      }
    }
    // Symbol matches start at 30, so the path is tried only when no symbol matched. The whole
    // query must equal one token: `pane` finds `plan_pane.hpp`, but `plan_pane` does not.
    if (best.score < 20) {
      auto tokens = path_tokens(e.path);
      if (std::find(tokens.begin(), tokens.end(), q) != tokens.end()) {
        best.score = 20;
        best.symbol = nullptr;
      }
    }
    if (best.score > 0) hits.push_back(best);
  }
  sort_search_hits(hits);
  return hits;
}

std::vector<std::string> take_other_paths(const std::vector<std::string>& paths, std::string_view own, std::size_t n) {
  std::vector<std::string> out;
  for (const auto& p : paths) {
    if (out.size() >= n) break;
    if (p != own) out.push_back(p);
  }
  return out;
}

Result<std::string> codebase_search(const fs::path& project, std::string_view query, std::size_t limit,
                                    const std::atomic<bool>* cancel) {
  std::string q(trim(query));
  if (q.empty()) return fail("empty query");
  // Lives until the function returns, because the hits point into its entries.
  auto index = update_code_index(project, cancel);
  if (!index) return fail(index.error());
  auto hits = score_index(index->entries, q);
  if (hits.empty())
    return "No matches for `" + q + "` in " + std::to_string(index->entries.size()) + " indexed code files.";
  if (limit == 0) limit = 10;
  if (hits.size() > limit) hits.resize(limit);
  // Where each hit's symbol is mentioned elsewhere: one pass over the indexed files.
  std::map<std::string, std::vector<std::string>> used_in;
  // Creates an empty list per distinct name, so hits that share a name share one list. Path
  // matches have no symbol and add none; with path matches alone the files are not read again.
  for (const auto& h : hits)
    if (h.symbol) used_in[h.symbol->name];
  if (!used_in.empty()) {
    for (const auto& e : index->entries) {
      if (cancel && cancel->load()) return fail("cancelled");
      auto text = store::read_file(project / e.path);
      if (!text) continue;
      // Seven paths are enough: six are shown, and the hit's own file may take one place. The
      // match is by case-sensitive text, so a mention in a comment counts as well.
      for (auto& [name, paths] : used_in)
        if (paths.size() < 7 && word_in(*text, name)) paths.push_back(e.path);
    }
  }
  std::string out = std::to_string(hits.size()) + " result(s) for `" + q + "`:";
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const auto& h = hits[i];
    out += "\n" + std::to_string(i + 1) + ". " + h.entry->path;
    if (h.symbol) out += ":" + std::to_string(h.symbol->line) + "  " + h.symbol->name;
    out += " (score " + std::to_string(h.score) + ")";
    if (h.symbol) {
      auto others = take_other_paths(used_in[h.symbol->name], h.entry->path, 6);
      if (!others.empty()) {
        out += "\n   used in: ";
        for (std::size_t k = 0; k < others.size(); ++k) out += (k ? ", " : "") + others[k];
      }
    }
  }
  return out;
}

}  // namespace wd::agent_desk
