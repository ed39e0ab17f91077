/*
 * Finds the project's skill handbooks, parses them, and writes starter projects. scan_skills walks
 * the two skill folders, reads each SKILL.md through the project's link checks and has parse_skill
 * split it into name, description and body. list_skills and read_skill work on a fresh scan, so
 * nothing is cached between calls. match_tokens and truncate_skill_text are the text tools for
 * matching and shortening. scaffold_project stands apart: recipe_files builds the files in memory,
 * and they are written only after the recipe, the name and the target folder have passed their
 * checks.
 */
#include "agent_desk/skills.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <fstream>
#include <set>
#include <sstream>

#include "agent_desk/checkpoints.hpp"
#include "agent_desk/office_text.hpp"
#include "agent_desk/sandbox.hpp"
#include "agent_desk/tool_text.hpp"
#include "agent_desk/tools.hpp"

namespace wd::agent_desk {

namespace tt = tooltext;

// Collects a word and a run of ideographs side by side; starting one closes the other, and any
// other character closes both. "Fix a 登录页" gives "fix", "登录" and "录页": the one-letter word is
// dropped, and the run yields its overlapping pairs.
std::vector<std::string> match_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  std::string word;
  std::size_t word_chars = 0;
  std::vector<char32_t> run;
  auto complete = [&] {
    // Counts characters, not bytes, so a single accented letter is dropped like a single ASCII
    // one.
    if (word_chars >= 2) tokens.push_back(word);
    word.clear();
    word_chars = 0;
  };
  auto flush = [&] {
    // A lone ideograph has no partner and becomes a token by itself; the pair loop below then adds
    // nothing, as 0 + 1 is not below 1.
    if (run.size() == 1) {
      std::string t;
      utf8_append(t, run[0]);
      tokens.push_back(std::move(t));
    }
    for (std::size_t i = 0; i + 1 < run.size(); ++i) {
      std::string t;
      utf8_append(t, run[i]);
      utf8_append(t, run[i + 1]);
      tokens.push_back(std::move(t));
    }
    run.clear();
  };
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = tt::next_char(text, i);
    // Tested before the letter branch, so that ideographs in this range form pairs and never join
    // a word.
    if (c >= 0x4E00 && c <= 0x9FFF) {
      complete();
      run.push_back(c);
    } else if (c == '_' || c == '-' || (c < 0x80 && std::isalnum(static_cast<int>(c))) ||
               (c >= 0x80 && (is_alphabetic(c) || is_numeric(c)))) {
      flush();
      utf8_append(word, c >= 'A' && c <= 'Z' ? c + 32 : c);
      ++word_chars;
    } else {
      complete();
      flush();
    }
  }
  complete();
  flush();
  return tokens;
}

// Stops after `limit` characters and adds the ellipsis only if input is left: with a limit of 3,
// "abc" stays whole and "abcd" becomes "abc…", one character over the limit.
std::string truncate_skill_text(std::string_view text, std::size_t limit) {
  std::size_t i = 0, n = 0;
  while (i < text.size() && n < limit) {
    tt::next_char(text, i);
    ++n;
  }
  if (i >= text.size()) return std::string(text);
  return std::string(text.substr(0, i)) + "…";
}

// ---------- skills ----------

std::string unquote_value(std::string_view text) {
  std::string_view t = tt::trim(text);
  // At least two characters are needed, or a single quote mark would count as both ends of a pair.
  if (t.size() >= 2 && ((t.front() == '\'' && t.back() == '\'') || (t.front() == '"' && t.back() == '"')))
    t = t.substr(1, t.size() - 2);
  return std::string(t);
}

namespace {

// Reads the header line by line, not as full YAML. skill.path must be set beforehand, since the
// fallback name comes from its folder. Without an opening "---" and a closing one, the whole text
// is the body and the description stays empty.
bool parse_skill(std::string text, Skill& skill) {
  while (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  std::string body = text;
  std::optional<std::string> name, description;
  if (text.rfind("---", 0) == 0) {
    std::string_view rest = std::string_view(text).substr(3);
    if (!rest.empty() && rest.front() == '\r') rest.remove_prefix(1);
    if (!rest.empty() && rest.front() == '\n') rest.remove_prefix(1);
    std::size_t close = rest.find("\n---");
    if (close != std::string_view::npos) {
      std::string_view front = rest.substr(0, close);
      // Skips the four characters of the newline and the closing dashes.
      std::string_view after = rest.substr(close + 4);
      if (!after.empty() && after.front() == '\r') after.remove_prefix(1);
      if (!after.empty() && after.front() == '\n') after.remove_prefix(1);
      body = std::string(after);
      std::size_t s = 0;
      while (s <= front.size()) {
        std::size_t nl = front.find('\n', s);
        std::string_view line = front.substr(s, nl == std::string_view::npos ? std::string_view::npos : nl - s);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string_view t = tt::trim(line);
        if (t.empty() || t.front() == '#') {
        } else if (t.rfind("name:", 0) == 0) {
          name = unquote_value(t.substr(5));
        } else if (t.rfind("description:", 0) == 0) {
          std::string_view v = tt::trim(t.substr(12));
          // A block marker leaves the description empty so that the first indented line after it
          // can fill it; later lines find it filled and are passed over. "description: >" followed
          // by "  Makes reports" gives "Makes reports".
          description = (v == "|" || v == ">") ? std::string() : unquote_value(v);
        } else if (description && description->empty() && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
          description = std::string(t);
        }
        if (nl == std::string_view::npos) break;
        s = nl + 1;
      }
    }
  }
  skill.body = std::string(tt::trim(body));
  skill.description = description.value_or("");
  if (name && !name->empty())
    skill.name = *name;
  else {
    std::string folder = skill.path.parent_path().filename().string();
    skill.name = folder.empty() ? "skill" : tt::lossy_utf8(folder);
  }
  return true;
}

}  // namespace

namespace {
constexpr std::uint64_t kSkillReadBytes = 4u << 20;
}  // namespace

std::vector<Skill> scan_skills(const fs::path& project, std::vector<std::string>* left_out) {
  std::vector<Skill> out;
  std::set<std::string> seen;
  // This order decides duplicates: a name found under .agentdesk/skills hides the same name under
  // .cursor/skills.
  for (const char* folder : {".agentdesk/skills", ".cursor/skills"}) {
    const fs::path dir = project / folder;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) continue;
    fs::directory_iterator it(dir, ec), end;
    if (ec) continue;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      std::error_code e2;
      if (!it->is_directory(e2)) continue;
      Skill skill;
      skill.path = it->path() / "SKILL.md";
      // symlink_status looks at the link itself, so a link with a missing or outside target still
      // reaches the read, where an outside one can be refused and reported.
      if (!fs::exists(fs::symlink_status(skill.path, e2))) continue;
      // Read as the file tools read: a skill folder or SKILL.md that is a link leading outside
      // the project is left out (and named by the caller).
      auto text = read_file_inside(project, skill.path, kSkillReadBytes);
      if (!text) {
        // Just this refusal is reported; a skill that cannot be read for another reason, or that
        // is not UTF-8, is skipped silently.
        if (left_out && is_outside_link_refusal(text.error()))
          left_out->push_back(skill.path.lexically_relative(project).generic_string());
        continue;
      }
      if (!utf8_valid(*text)) continue;
      parse_skill(std::move(*text), skill);
      if (!seen.insert(tt::lower_ascii(skill.name)).second) continue;
      out.push_back(std::move(skill));
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Skill& a, const Skill& b) { return natural_less(a.name, b.name); });
  return out;
}

std::string skills_left_out_text(const std::vector<std::string>& left_out) {
  if (left_out.empty()) return {};
  std::string names;
  for (const auto& n : left_out) names += (names.empty() ? "`" : ", `") + n + "`";
  return "(left out: " + names + (left_out.size() == 1 ? " is a symbolic link" : " are symbolic links") +
         " leading outside the project)";
}

std::string list_skills(const fs::path& project) {
  std::vector<std::string> left_out;
  auto skills = scan_skills(project, &left_out);
  const std::string left = skills_left_out_text(left_out);
  if (skills.empty())
    return "no skills found under `.agentdesk/skills/` or `.cursor/skills/`" + (left.empty() ? "" : "\n" + left);
  std::string lines;
  for (const auto& s : skills) {
    std::string where;
    if (path_within(project, s.path)) {
      where = s.path.lexically_relative(project).generic_string();
      std::replace(where.begin(), where.end(), '\\', '/');
    } else {
      where = s.path.string();
    }
    std::string_view d = tt::trim(s.description);
    if (!lines.empty()) lines += '\n';
    lines += "- `" + s.name + "` — " + (d.empty() ? std::string("(no description)") : std::string(d)) + " (`" + where + "`)";
  }
  return std::to_string(skills.size()) + " skill(s):\n" + lines + (left.empty() ? "" : "\n" + left);
}

// Compares the trimmed name, without regard to ASCII case, with the names that scan_skills kept;
// on a miss the error lists those names, so the caller can pick one of them.
Result<std::string> read_skill(const fs::path& project, std::string_view name) {
  std::string_view wanted = tt::trim(name);
  if (wanted.empty()) return fail("missing skill name");
  auto skills = scan_skills(project);
  const std::string key = tt::lower_ascii(wanted);
  for (const auto& s : skills)
    if (tt::lower_ascii(s.name) == key)
      return "# " + s.name + "\n\n" + s.description + "\n\n---\npath: " + s.path.string() + "\n\n" + s.body;
  std::string names;
  for (const auto& s : skills) names += (names.empty() ? "" : ", ") + s.name;
  return fail("skill `" + std::string(name) + "` not found; available: " + names);
}

// ---------- scaffolds ----------

namespace {

struct ScaffoldFile {
  std::string path;
  std::string text;
};

// Returns the files of one recipe, with paths below the new project folder; an empty list means an
// unknown recipe. The name goes unescaped into TOML, JSON and source text, so the caller must
// check it with valid_scaffold_name before it writes anything.
std::vector<ScaffoldFile> recipe_files(std::string_view recipe, const std::string& name) {
  // Python module names cannot contain '-', so "My-App" becomes "my_app" for the package folder
  // and the import.
  std::string ident = name;
  std::replace(ident.begin(), ident.end(), '-', '_');
  ident = tt::lower_ascii(ident);
  const std::string cargo = "[package]\nname = \"" + name + "\"\nversion = \"0.1.0\"\nedition = \"2021\"\n\n[dependencies]\n";
  const std::string readme = "# " + name + "\n";
  if (recipe == "rust-bin")
    return {{"Cargo.toml", cargo},
            {"src/main.rs", "fn main() {\n    println!(\"Hello from " + name + "!\");\n}\n"},
            {".gitignore", "/target\n"},
            {"README.md", readme}};
  if (recipe == "rust-lib")
    return {{"Cargo.toml", cargo},
            {"src/lib.rs",
             "pub fn add(left: u64, right: u64) -> u64 {\n    left + right\n}\n\n#[cfg(test)]\nmod tests {\n    use super::*;\n\n"
             "    #[test]\n    fn adds() {\n        assert_eq!(add(2, 2), 4);\n    }\n}\n"},
            {".gitignore", "/target\n"},
            {"README.md", readme}};
  if (recipe == "python-pkg")
    return {{"pyproject.toml", "[build-system]\nrequires = [\"setuptools>=61\"]\nbuild-backend = \"setuptools.build_meta\"\n\n"
                               "[project]\nname = \"" + name + "\"\nversion = \"0.1.0\"\nrequires-python = \">=3.8\"\n\n"
                               "[tool.setuptools.packages.find]\nwhere = [\"src\"]\n"},
            {"src/" + ident + "/__init__.py", "__version__ = \"0.1.0\"\n\n\ndef hello() -> str:\n    return \"Hello from " + name + "!\"\n"},
            {"src/" + ident + "/__main__.py", "from . import hello\n\nif __name__ == \"__main__\":\n    print(hello())\n"},
            {"tests/test_" + ident + ".py", "from " + ident + " import hello\n\n\ndef test_hello():\n    assert \"" + name + "\" in hello()\n"},
            {".gitignore", "__pycache__/\n*.egg-info/\n.venv/\n"},
            {"README.md", readme}};
  // npm wants lower-case package names; the greeting and the README keep the name as given.
  if (recipe == "node-ts")
    return {{"package.json", "{\n  \"name\": \"" + tt::lower_ascii(name) + "\",\n  \"version\": \"0.1.0\",\n  \"private\": true,\n"
                             "  \"scripts\": {\n    \"build\": \"tsc -p .\",\n    \"start\": \"node dist/index.js\"\n  },\n"
                             "  \"devDependencies\": {\n    \"typescript\": \"^5.0.0\"\n  }\n}\n"},
            {"tsconfig.json", "{\n  \"compilerOptions\": {\n    \"target\": \"ES2020\",\n    \"module\": \"commonjs\",\n"
                              "    \"strict\": true,\n    \"outDir\": \"dist\",\n    \"rootDir\": \"src\",\n    \"types\": []\n  },\n"
                              "  \"include\": [\"src\"]\n}\n"},
            {"src/index.ts", "export function greet(name: string): string {\n  return `Hello, ${name}!`;\n}\n\n"
                             "console.log(greet(\"" + name + "\"));\n"},
            {".gitignore", "node_modules/\ndist/\n"},
            {"README.md", readme}};
  if (recipe == "empty") return {{"README.md", readme}};
  return {};
}

// The leading letter and the absence of '.' and '/' keep the name one plain path component. The
// casts are needed because std::isalpha and std::isalnum are undefined for negative char values.
bool valid_scaffold_name(std::string_view n) {
  if (n.empty() || n.size() > 64 || !std::isalpha(static_cast<unsigned char>(n[0]))) return false;
  return std::all_of(n.begin(), n.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; });
}

}  // namespace

Result<std::string> scaffold_project(const fs::path& project, std::string_view recipe, std::string_view name,
                                     TurnCheckpoint* checkpoint) {
  const std::string r(tt::trim(recipe));
  const std::string n(tt::trim(name));
  auto files = recipe_files(r, n);
  if (files.empty()) {
    std::string names;
    for (const auto& [name, description] : scaffold_recipes()) names += (names.empty() ? "" : ", ") + std::string(name);
    return fail("unknown recipe `" + r + "`; recipes: " + names);
  }
  if (!valid_scaffold_name(n))
    return fail("invalid name `" + n + "`: use a letter, then letters, digits, '-' or '_' (at most 64)");
  std::error_code ec;
  const fs::path dir = project / n;
  // symlink_status also sees a link whose target is missing, so that counts as existing; an empty
  // folder is accepted.
  if (fs::exists(fs::symlink_status(dir, ec)) && !(fs::is_directory(dir, ec) && fs::is_empty(dir, ec)))
    return fail("`" + n + "` already exists and is not empty");
  std::string listing;
  // Each file is recorded, resolved and written before the next one. The first failure returns at
  // once, and files written earlier stay.
  for (const auto& f : files) {
    const std::string rel = n + "/" + f.path;
    if (checkpoint)
      if (auto s = snapshot_file(*checkpoint, rel); !s) return fail(s.error());
    auto target = resolve_project_path(project, rel, true);
    if (!target) return fail(target.error());
    if (auto s = write_project_file(*target, f.text); !s) return fail("write " + rel + " failed: " + s.error());
    listing += "\n- " + rel;
  }
  return "scaffolded " + r + " project `" + n + "`:" + listing;
}

}  // namespace wd::agent_desk
