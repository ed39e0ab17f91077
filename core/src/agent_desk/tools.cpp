#include "agent_desk/tools.hpp"

#include <glob.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "agent_desk/ip_lookup.hpp"
#include "agent_desk/mcp.hpp"
#include "agent_desk/project_context.hpp"
#include "agent_desk/rag_search.hpp"
#include "agent_desk/sandbox.hpp"
#include "agent_desk/shell_tool.hpp"
#include "agent_desk/skills.hpp"
#include "agent_desk/tool_text.hpp"
#include "agent_desk/translate.hpp"
#include "agent_desk/web_search.hpp"
#include "common/json.hpp"

namespace wd::agent_desk {

namespace fs = std::filesystem;

namespace {

// The names a command's delete targets stand for once the shell has expanded its patterns
// (`rm -rf docs/*`), relative to the project folder; a name without a pattern stands as given.
std::vector<std::string> expand_command_targets(const std::string& folder, const std::vector<std::string>& targets) {
  std::vector<std::string> out;
  auto add = [&](std::string rel) {
    if (std::find(out.begin(), out.end(), rel) == out.end()) out.push_back(std::move(rel));
  };
  const std::string base = folder.ends_with('/') ? folder : folder + "/";
  std::string pattern_base;  // the folder's own name taken literally
  for (char c : base) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') pattern_base += '\\';
    pattern_base += c;
  }
  for (const auto& given : targets) {
    // A name the shell ends with a separator (`rm -rf docs; ls`, `rm -rf docs&&ls`) is the name before it.
    std::string t = given;
    if (const auto cut = t.find_first_of(";&|"); cut != std::string::npos) t.erase(cut);
    while (!t.empty() && t.front() == '(') t.erase(t.begin());
    while (!t.empty() && t.back() == ')') t.pop_back();
    if (t.empty()) continue;
    if (t.find_first_of("*?[") == std::string::npos) {
      add(t);
      continue;
    }
    glob_t g{};
    if (::glob((pattern_base + t).c_str(), GLOB_NOSORT, nullptr, &g) == 0)
      for (std::size_t k = 0; k < g.gl_pathc; ++k) {
        std::string match = g.gl_pathv[k];
        if (match.starts_with(base)) add(match.substr(base.size()));
      }
    ::globfree(&g);
  }
  return out;
}

// The quoted names of a delete command that hold blanks (`rm -rf "my notes"`), which the shell
// removes as one name where the word split sees two.
std::vector<std::string> quoted_command_names(std::string_view command) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char q = command[i];
    if (q != '"' && q != '\'') continue;
    const std::size_t close = command.find(q, i + 1);
    if (close == std::string_view::npos) break;
    std::string name(command.substr(i + 1, close - i - 1));
    i = close;
    if (name.find_first_of(" \t") == std::string::npos || name.empty() || name[0] == '-' || name[0] == '/' ||
        name[0] == '~' || name.find("..") != std::string::npos)
      continue;
    std::replace(name.begin(), name.end(), '\\', '/');
    out.push_back(std::move(name));
  }
  return out;
}

// The shell's words of a command: blanks inside quotes or after a backslash belong to the word.
std::vector<std::string> shell_words(std::string_view command) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (quote) {
      if (c == quote) quote = 0;
      else word += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
      in_word = true;
    } else if (c == '\\' && i + 1 < command.size()) {
      word += command[++i];
      in_word = true;
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

// The names of a delete command that go up and come down again (`rm -rf docs/../docs`), as the
// project names they stand for; the word split leaves them out, as they may lead outside.
std::vector<std::string> dotted_command_names(std::string_view command) {
  std::vector<std::string> out;
  for (auto w : shell_words(command)) {
    if (const auto cut = w.find_first_of(";&|"); cut != std::string::npos) w.erase(cut);
    if (w.find("..") == std::string::npos || w.empty() || w[0] == '-' || w[0] == '/' || w[0] == '~') continue;
    std::replace(w.begin(), w.end(), '\\', '/');
    const std::string rel = fs::path(w).lexically_normal().generic_string();
    if (rel.empty() || rel == "." || rel == "./" || rel.starts_with("..")) continue;
    out.push_back(rel);
  }
  return out;
}

// The project files a command may write over without removing anything: the names a `mv` or
// `cp` command gives, and the file after a `>` or `>>` redirection. Only names of files there now
// count; a folder given to mv or cp is where things go, not what is written over.
std::vector<std::string> command_overwrite_targets(const std::string& folder, std::string_view command) {
  const std::vector<std::string> words = shell_words(command);
  const bool copies = std::any_of(words.begin(), words.end(), [](const std::string& w) { return w == "mv" || w == "cp"; });
  std::vector<std::string> out;
  auto consider = [&](std::string name) {
    while (!name.empty() && (name.front() == '"' || name.front() == '\'' || name.front() == '(')) name.erase(name.begin());
    if (const auto cut = name.find_first_of(";&|"); cut != std::string::npos) name.erase(cut);
    while (!name.empty() && (name.back() == '"' || name.back() == '\'' || name.back() == ')')) name.pop_back();
    if (name.empty() || name[0] == '-' || name[0] == '/' || name[0] == '~' || name.find("..") != std::string::npos) return;
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(fs::path(folder) / name, ec))) return;
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  };
  // `>`, `>>`, `>|` (over noclobber), `2>`, `&>`: the name follows, in the word or the next one.
  auto redirection = [](const std::string& w) {
    return w.find('>') != std::string::npos && w.find_first_not_of("0123456789&>|") == std::string::npos &&
           (w.back() == '>' || w.ends_with(">|"));
  };
  for (std::size_t k = 0; k < words.size(); ++k) {
    const std::string& w = words[k];
    if (redirection(w)) {
      if (k + 1 < words.size()) consider(words[k + 1]);
    } else if (const auto gt = w.rfind('>'); gt != std::string::npos && gt + 1 < w.size()) {
      consider(w.substr(w[gt + 1] == '|' ? gt + 2 : gt + 1));
    } else if (copies) {
      consider(w);
    }
  }
  return out;
}

// One simple command of a command line: its words with the quotes taken off, and for each word
// whether the shell expands it (a variable or a command's output, a pattern, a `~`).
struct ShellWord {
  std::string text;
  bool expands = false;  // any expansion
  bool pattern_only = false;  // its only expansions are `*`, `?` and `[`, which glob(3) reads as the shell does
};
using SimpleCommand = std::vector<ShellWord>;

// The simple commands of a command line, cut at `;`, `&`, `|`, new lines, parentheses and
// backquotes outside quotes (the text of `$( … )` and `` ` … ` `` is a command of its own).
std::vector<SimpleCommand> simple_commands(std::string_view line) {
  std::vector<SimpleCommand> out(1);
  ShellWord word;
  bool in_word = false;
  char quote = 0;
  auto end_word = [&] {
    if (in_word) out.back().push_back(std::move(word));
    word = {};
    in_word = false;
  };
  auto end_command = [&] {
    end_word();
    if (!out.back().empty()) out.emplace_back();
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote == '\'') {
      if (c == '\'') quote = 0;
      else word.text += c;
    } else if (quote == '"') {
      if (c == '"') quote = 0;
      else if (c == '\\' && i + 1 < line.size()) word.text += line[++i];
      else {
        if (c == '$' || c == '`') {
          word.expands = true;
          word.pattern_only = false;
        }
        word.text += c;
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
      in_word = true;
    } else if (c == '\\' && i + 1 < line.size()) {
      word.text += line[++i];
      in_word = true;
    } else if (c == ' ' || c == '\t') {
      end_word();
    } else if (c == ';' || c == '&' || c == '|' || c == '\n' || c == '(' || c == ')' || c == '`') {
      if (c == '`' || (c == '(' && in_word && word.text.ends_with('$'))) {
        // The word the output lands in expands; the inner text is a command of its own.
        word.expands = true;
        word.pattern_only = false;
        out.back().push_back(std::move(word));
        word = {};
        in_word = false;
        out.emplace_back();
        continue;
      }
      end_command();
    } else {
      if (c == '*' || c == '?' || c == '[') {
        word.pattern_only = !word.expands || word.pattern_only;
        word.expands = true;
      } else if (c == '$' || c == '{' || (c == '~' && !in_word)) {
        word.expands = true;
        word.pattern_only = false;
      }
      word.text += c;
      in_word = true;
    }
  }
  end_word();
  if (out.back().empty()) out.pop_back();
  return out;
}

std::string program_name(std::string word) {
  if (const auto slash = word.rfind('/'); slash != std::string::npos) word.erase(0, slash + 1);
  return tooltext::lower_ascii(word);
}

// Whether a command line may change project files that cannot be read from its text, so that only
// a copy of the whole project keeps them for a rollback: `find … -delete`, `git clean`, `sed -i`,
// a removal or move of names the shell makes (variables, patterns, absolute paths, `xargs`), a
// move or copy into a folder, and names meant for another folder than the project's (`cd`, `cwd`).
// `made` gets the new name of a file moved or copied to a name that is free now, `kept` the names
// of files a command writes over in place that no other guess keeps (truncate, shred, tee, dd's
// `of=`, the existing destination of install or rsync).
bool changes_unnamed_files(const std::string& folder, std::string_view line, bool other_cwd, std::vector<std::string>& made,
                           std::vector<std::string>& kept) {
  static constexpr std::string_view kNaming[] = {"rm", "rmdir", "unlink", "shred", "truncate", "mv", "cp", "ln", "rsync", "install"};
  static constexpr std::string_view kMoving[] = {"mv", "cp", "ln", "rsync", "install"};
  static constexpr std::string_view kGitChanging[] = {"clean", "checkout", "restore", "reset", "stash", "switch", "mv", "rm",
                                                      "apply", "am", "merge", "rebase", "pull", "cherry-pick", "revert"};
  // Wrappers, and the shell's own words before a command (`for f in *.md; do mv "$f" …; done`).
  static constexpr std::string_view kPrefixes[] = {"sudo", "command", "env",  "nohup", "time",  "exec", "nice", "builtin",
                                                   "do",   "then",    "else", "elif",  "if",    "while", "until", "!", "{"};
  auto in = [](const auto& list, const std::string& w) { return std::find(std::begin(list), std::end(list), w) != std::end(list); };
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(fs::path(folder), ec);
  auto names_project_path = [&](const std::string& w) {
    if (w.empty() || w[0] != '/') return false;
    const fs::path p = fs::weakly_canonical(fs::path(w), ec);
    auto r = root.begin();
    auto q = p.begin();
    for (; r != root.end(); ++r, ++q)
      if (q == p.end() || *q != *r) return false;
    return true;
  };
  bool changes_named = false, changes_files = false, moves_folder = false;
  std::set<std::string> made_dirs;  // folders an mkdir before on the line names
  auto option_holds = [](const ShellWord& w, std::string_view letters) {
    return w.text.size() > 1 && w.text[0] == '-' && w.text[1] != '-' && w.text.find_first_of(letters) != std::string::npos;
  };
  for (const SimpleCommand& cmd : simple_commands(line)) {
    std::size_t k = 0;
    // Variable settings and wrappers before the program.
    while (k < cmd.size() && (in(kPrefixes, cmd[k].text) ||
                              (cmd[k].text.find('=') != std::string::npos && cmd[k].text[0] != '=' && cmd[k].text[0] != '-')))
      ++k;
    if (k >= cmd.size()) continue;
    const std::string prog = program_name(cmd[k].text);
    std::vector<const ShellWord*> args;
    for (std::size_t a = k + 1; a < cmd.size(); ++a) args.push_back(&cmd[a]);
    auto any_arg = [&](auto pred) { return std::any_of(args.begin(), args.end(), [&](const ShellWord* w) { return pred(*w); }); };
    if (prog == "cd" || prog == "pushd") {
      other_cwd = true;
      continue;
    }
    if (prog == "xargs" || prog == "eval" || prog == "parallel") return true;
    // Writers of the names a file they read holds: a patch, an archive unpacked, awk in place.
    if (prog == "patch" && !any_arg([](const ShellWord& w) { return w.text == "--dry-run"; })) return true;
    if ((prog == "tar" || prog == "bsdtar") &&
        any_arg([&](const ShellWord& w) { return option_holds(w, "x") || w.text == "--extract" || w.text == "--get"; }))
      return true;
    if (prog == "tar" && !args.empty() && args[0]->text.find('x') != std::string::npos && args[0]->text[0] != '-' &&
        args[0]->text.find_first_not_of("AcdrtuxfvzjJpPkmOoSW") == std::string::npos)
      return true;  // tar xf old.tar
    if (prog == "unzip" && !any_arg([&](const ShellWord& w) { return option_holds(w, "ltvZp"); })) return true;
    if ((prog == "7z" || prog == "7za" || prog == "7zz") && !args.empty() && (args[0]->text == "x" || args[0]->text == "e"))
      return true;
    if (prog == "cpio" && any_arg([&](const ShellWord& w) { return option_holds(w, "i") || w.text == "--extract"; })) return true;
    if ((prog == "awk" || prog == "gawk") &&
        any_arg([](const ShellWord& w) { return w.text == "inplace" || w.text == "--include=inplace" || w.text == "-iinplace"; }))
      return true;
    if (prog == "mkdir") {
      for (const ShellWord* w : args)
        if (!w->text.starts_with("-")) {
          std::string d = w->text;
          while (d.size() > 1 && d.back() == '/') d.pop_back();
          made_dirs.insert(d);
        }
      continue;
    }
    if ((prog == "sh" || prog == "bash" || prog == "zsh" || prog == "dash") && any_arg([](const ShellWord& w) { return w.text == "-c"; }))
      return true;
    if (prog == "find" && any_arg([](const ShellWord& w) {
          return w.text == "-delete" || w.text == "-exec" || w.text == "-execdir" || w.text == "-ok" || w.text == "-okdir";
        }))
      return true;
    if (prog == "git") {
      for (std::size_t a = 0; a < args.size(); ++a) {
        const std::string& w = args[a]->text;
        if (w == "-C" || w.starts_with("--work-tree") || w.starts_with("--git-dir")) return true;
        if (w.starts_with("-")) continue;
        if (in(kGitChanging, w)) return true;
        break;
      }
      continue;
    }
    if (prog == "sed" || prog == "perl" || prog == "ruby") {
      if (any_arg([](const ShellWord& w) {
            return w.text.starts_with("--in-place") ||
                   (w.text.size() > 1 && w.text[0] == '-' && w.text[1] != '-' && w.text.find('i') != std::string::npos &&
                    w.text.find_first_of("/= ") == std::string::npos);
          }))
        return true;
      continue;
    }
    // A redirection into a name the shell makes.
    for (std::size_t a = 0; a < args.size(); ++a) {
      const std::string& w = args[a]->text;
      const auto gt = w.rfind('>');
      if (gt == std::string::npos) continue;
      if (gt + 1 < w.size() ? args[a]->expands : (a + 1 < args.size() && args[a + 1]->expands)) return true;
    }
    if (prog == "tee" || prog == "dd") {
      for (const ShellWord* w : args) {
        std::string name = w->text;
        if (prog == "dd") {
          if (!name.starts_with("of=")) continue;
          name.erase(0, 3);
        } else if (name.starts_with("-")) {
          continue;
        }
        if (w->expands || names_project_path(name)) return true;
        kept.push_back(name);
      }
      continue;
    }
    if (!in(kNaming, prog)) continue;
    changes_files = true;
    const bool removes = prog == "rm" || prog == "rmdir" || prog == "unlink";
    std::vector<const ShellWord*> operands;
    bool target_option = false;
    for (const ShellWord* w : args) {
      if (w->text == "-t" || w->text.starts_with("--target-directory")) target_option = true;
      if (w->text.starts_with("-")) continue;
      operands.push_back(w);
      // The patterns of a removal are expanded below the project as the shell does and kept
      // match by match (expand_command_targets).
      if ((w->expands && !(removes && w->pattern_only)) || names_project_path(w->text)) return true;
      // A link to a folder: what lies in that folder goes or is written (`rm -rf link/`, `cp a link`),
      // not the link that a checkpoint keeps.
      std::string bare = w->text;  // a trailing `/` would resolve the link itself
      while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
      if (const fs::path at = fs::path(folder) / bare; fs::is_symlink(fs::symlink_status(at, ec)) && fs::is_directory(fs::status(at, ec)))
        return true;
      if (prog == "truncate" || prog == "shred") kept.push_back(w->text);
      // A name the word guess below cuts (blanks or new lines in it) is kept as the shell reads it.
      if (removes && !w->expands) kept.push_back(w->text);
    }
    if (in(kMoving, prog)) {
      // Into a folder, names of the folder may be replaced; a folder moved or copied as a whole is
      // not named file by file.
      if (target_option || operands.size() > 2) return true;
      if (operands.size() == 2) {
        const fs::path from = fs::path(folder) / operands[0]->text, to = fs::path(folder) / operands[1]->text;
        std::string dest = operands[1]->text;
        const bool into_folder = dest.size() > 1 && dest.back() == '/';
        while (dest.size() > 1 && dest.back() == '/') dest.pop_back();
        // A folder there now, named as one, or made by an mkdir before it on the line.
        if (fs::is_directory(fs::symlink_status(to, ec)) || fs::is_directory(fs::symlink_status(from, ec)) || into_folder ||
            made_dirs.count(dest))
          moves_folder = true;
        else if (!fs::exists(fs::symlink_status(to, ec))) made.push_back(operands[1]->text);
        // (Not for a symbolic ln: a restore does not put a file back where a link stands now.)
        else if (prog != "ln" || !any_arg([&](const ShellWord& w) { return option_holds(w, "s") || w.text == "--symbolic"; }))
          kept.push_back(operands[1]->text);
      }
    }
    changes_named = true;
  }
  return moves_folder || ((changes_named || changes_files) && other_cwd);
}

}  // namespace

using json = nlohmann::ordered_json;
namespace tt = tooltext;

// ---------- parsing ----------

std::optional<ToolCall> parse_tool_call(std::string_view text) {
  auto parsed = wd::json::parse_lenient(text, wd::json::kPeerDepth);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& v = *parsed;
  auto it = v.find("tool");
  if (it == v.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  ToolCall call;
  call.name = it->get<std::string>();
  auto a = v.find("args");
  call.args = a == v.end() ? json::object() : *a;
  return call;
}

std::optional<ToolCall> parse_tool_blocks(std::string_view text) {
  std::string_view t = tt::trim(text);
  if (t.empty()) return std::nullopt;
  if (auto whole = parse_tool_call(t)) return whole;
  std::string_view content;
  std::size_t open = t.find("```json");
  if (open != std::string_view::npos) {
    if (!tt::trim(t.substr(0, open)).empty()) return std::nullopt;
    content = t.substr(open + 7);
  } else {
    if (t.rfind("```", 0) != 0) return std::nullopt;
    content = t.substr(3);
  }
  std::size_t close = content.find("```");
  if (close == std::string_view::npos) return std::nullopt;
  if (!tt::trim(content.substr(close + 3)).empty()) return std::nullopt;
  return parse_tool_call(tt::trim(content.substr(0, close)));
}

// ---------- names ----------

namespace {

struct Alias {
  std::string_view canonical;
  std::vector<std::string_view> aliases;
};

const std::vector<Alias>& alias_table() {
  static const std::vector<Alias> table = {
      {"list_files", {"ls", "dir", "glob", "list", "listdir", "list_dir", "list_directory"}},
      {"read_file", {"cat", "read", "open", "get_file", "open_file", "file_read"}},
      {"write_file", {"save", "write", "edit_file", "file_write", "create_file"}},
      {"apply_patch", {"patch", "str_replace", "search_replace"}},
      {"move_path", {"mv", "move", "rename", "move_dir", "relocate", "move_file", "rename_path"}},
      {"delete_path", {"delete", "unlink", "remove_dir", "remove_file", "remove_path"}},
      {"create_dir", {"mkdir", "mkdir_p", "make_dir", "ensure_dir"}},
      {"path_info", {"stat", "file_stat", "file_info", "file_times", "stat_files"}},
      {"grep", {"rg", "ripgrep"}},
      {"run_command", {"run", "bash", "exec", "shell", "execute", "terminal", "run_terminal_cmd"}},
      {"git_status", {"status"}},
      {"git_diff", {"diff"}},
      {"git_commit", {"commit"}},
      {"rag_search", {"find", "search", "doc_search"}},
      {"codebase_search", {"find_symbol", "symbol_search"}},
      {"web_search", {"search_web", "internet_search"}},
      {"lookup_ip", {"geoip", "geo_ip", "ip_geo", "ip_lookup", "geolocate_ip"}},
      {"translate_file", {"translate_doc", "translate_pdf", "translate_office", "office_translate"}},
      {"plan_create", {"create_plan"}},
      {"plan_update", {"update_plan"}},
      {"plan_get", {"get_plan", "show_plan"}},
      {"memory_write", {"remember", "write_memory"}},
      {"memory_read", {"recall", "read_memory"}},
      {"list_skills", {"skills", "skill_list"}},
      {"read_skill", {"get_skill", "skill_read", "load_skill"}},
      {"scaffold_project", {"scaffold", "create_project"}},
      {"mcp_call", {"call_mcp_tool"}},
      {"mcp_list_tools", {"list_mcp_tools"}},
      {"ast_rename_fn", {"rename_fn", "rename_function"}},
      {"ast_replace_fn_body", {"replace_fn_body", "replace_function_body"}},
  };
  return table;
}

}  // namespace

std::string normalize_tool_name(std::string_view name) {
  std::string_view t = tt::trim(name);
  std::size_t cut = t.find_last_of("./");
  std::string_view last = tt::trim(cut == std::string_view::npos ? t : t.substr(cut + 1));
  std::string key = tt::lower_ascii(last);
  std::replace(key.begin(), key.end(), '-', '_');
  for (const auto& row : alias_table()) {
    if (key == row.canonical) return std::string(row.canonical);
    for (auto a : row.aliases)
      if (key == a) return std::string(row.canonical);
  }
  return std::string(last);
}

bool is_parallel_tool(std::string_view name) {
  static constexpr std::string_view kParallel[] = {"grep",      "path_info",   "read_file",   "list_files",
                                                    "rag_search", "read_skill", "list_skills", "codebase_search"};
  const std::string n = normalize_tool_name(name);
  return std::find(std::begin(kParallel), std::end(kParallel), n) != std::end(kParallel);
}

// ---------- argument readers ----------

Result<std::string> arg_str(const json& args, std::string_view key) {
  if (args.is_object()) {
    auto it = args.find(std::string(key));
    if (it != args.end() && it->is_string()) return it->get<std::string>();
  }
  return fail("missing arg `" + std::string(key) + "`");
}

Result<std::string> arg_path(const json& args) {
  if (args.is_object()) {
    for (const char* k : {"path", "file", "filepath", "file_path", "dir", "directory", "target"}) {
      auto it = args.find(k);
      if (it != args.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
        return it->get<std::string>();
    }
  }
  return fail("missing arg `path`");
}

Result<std::string> arg_content(const json& args) {
  if (args.is_object()) {
    for (const char* k : {"content", "text", "body", "code", "data", "source"}) {
      auto it = args.find(k);
      if (it == args.end() || it->is_null()) continue;
      if (it->is_string()) return it->get<std::string>();
      if (it->is_array()) {
        std::string out;
        bool first = true;
        for (const auto& e : *it) {
          if (!first) out += '\n';
          first = false;
          out += e.is_string() ? e.get<std::string>() : e.dump();
        }
        return out;
      }
      return it->dump();
    }
  }
  return fail("missing arg `content`");
}

std::uint64_t arg_count(const json& args, std::string_view key, std::uint64_t fallback) {
  if (!args.is_object()) return fallback;
  auto it = args.find(std::string(key));
  if (it == args.end()) return fallback;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return fallback;
}

bool arg_flag(const json& args, std::string_view key) {
  if (!args.is_object()) return false;
  auto it = args.find(std::string(key));
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// ---------- plan and memory ----------

namespace {

AgentDeskProject* find_project(AgentDeskStore* store, std::string_view id) {
  if (!store) return nullptr;
  for (auto& p : store->projects)
    if (p.id == id) return &p;
  return nullptr;
}

std::string_view status_name(PlanStatus s) {
  switch (s) {
    case PlanStatus::pending: return "pending";
    case PlanStatus::in_progress: return "in_progress";
    case PlanStatus::done: return "done";
    case PlanStatus::cancelled: return "cancelled";
  }
  return "pending";
}

Result<AgentDeskChat*> plan_chat(ToolContext& ctx) {
  if (!ctx.chat_id) return fail("no active chat for plan");
  AgentDeskProject* p = find_project(ctx.store, ctx.project_id);
  if (!p) return fail("project not found");
  for (auto& c : p->chats)
    if (c.id == *ctx.chat_id) return &c;
  return fail("chat not found");
}

}  // namespace

std::string format_plan(const std::vector<PlanItem>& items) {
  std::string out = "plan:\n";
  for (const auto& it : items)
    out += "- [" + it.id + "] " + it.title + " (" + std::string(status_name(it.status)) + ")\n";
  return out;
}

ToolResult plan_create_tool(ToolContext& ctx, const json& args) {
  if (!ctx.chat_id) return ToolResult::failure("no active chat for plan");
  const json* items = nullptr;
  if (args.is_object()) {
    auto it = args.find("items");
    if (it != args.end() && it->is_array()) items = &*it;
  }
  if (!items) return ToolResult::failure("missing arg `items` (array of strings)");
  auto chat = plan_chat(ctx);
  if (!chat) return ToolResult::failure(chat.error());
  std::vector<PlanItem> plan;
  std::size_t n = 0;
  for (const auto& e : *items) {
    PlanItem item;
    item.id = std::to_string(++n);
    item.title = e.is_string() ? e.get<std::string>() : e.dump();
    plan.push_back(std::move(item));
  }
  (*chat)->plan = std::move(plan);
  return ToolResult::success(format_plan((*chat)->plan));
}

ToolResult plan_update_tool(ToolContext& ctx, const json& args) {
  if (!ctx.chat_id) return ToolResult::failure("no active chat for plan");
  auto id = arg_str(args, "id");
  if (!id) return ToolResult::failure(id.error());
  auto chat = plan_chat(ctx);
  if (!chat) return ToolResult::failure(chat.error());
  auto& plan = (*chat)->plan;
  auto item = std::find_if(plan.begin(), plan.end(), [&](const PlanItem& p) { return p.id == *id; });
  if (item == plan.end()) return ToolResult::failure("plan item `" + *id + "` not found");
  if (auto t = args.find("title"); t != args.end() && t->is_string()) item->title = t->get<std::string>();
  if (auto s = args.find("status"); s != args.end() && s->is_string()) {
    const std::string v = tt::lower_ascii(s->get<std::string>());
    if (v == "done" || v == "complete" || v == "completed")
      item->status = PlanStatus::done;
    else if (v == "doing" || v == "active" || v == "in_progress")
      item->status = PlanStatus::in_progress;
    else if (v == "canceled" || v == "cancelled")
      item->status = PlanStatus::cancelled;
    else
      item->status = PlanStatus::pending;
  }
  return ToolResult::success(format_plan(plan));
}

ToolResult plan_get_tool(ToolContext& ctx) {
  auto chat = plan_chat(ctx);
  if (!chat) return ToolResult::failure(chat.error());
  if ((*chat)->plan.empty()) return ToolResult::success("(no plan)");
  return ToolResult::success(format_plan((*chat)->plan));
}

ToolResult memory_write_tool(ToolContext& ctx, const json& args) {
  auto text = arg_str(args, "text");
  if (!text) text = arg_content(args);
  if (!text) return ToolResult::failure(text.error());
  bool append = true;
  if (args.is_object())
    if (auto a = args.find("append"); a != args.end() && a->is_boolean()) append = a->get<bool>();
  AgentDeskProject* p = find_project(ctx.store, ctx.project_id);
  if (!p) return ToolResult::failure("project not found");
  if (append && !p->memory_notes.empty())
    p->memory_notes += "\n" + *text;
  else
    p->memory_notes = *text;
  return ToolResult::success("memory updated (" + std::to_string(p->memory_notes.size()) + " chars)");
}

ToolResult memory_read_tool(ToolContext& ctx) {
  AgentDeskProject* p = find_project(ctx.store, ctx.project_id);
  if (!p) return ToolResult::failure("project not found");
  if (tt::trim(p->memory_notes).empty()) return ToolResult::success("(empty memory)");
  return ToolResult::success(p->memory_notes);
}

// ---------- tool servers and web search ----------

namespace {

ToolResult mcp_list_tools_tool(const std::vector<McpServer>& servers, const EnvMap& env, const json& args,
                               const McpOptions& options) {
  std::string id;
  if (args.is_object())
    if (auto it = args.find("server_id"); it != args.end() && it->is_string()) id = it->get<std::string>();
  id = std::string(tt::trim(id));
  if (id.empty()) {
    if (servers.empty()) return ToolResult::success("no MCP servers configured");
    return ToolResult::success(mcp_servers_prompt(servers));
  }
  auto server = find_mcp_server(servers, id);
  if (!server) return ToolResult::failure(server.error());
  auto tools = mcp_list_tools(**server, env, options);
  if (!tools) return ToolResult::failure(tools.error());
  const McpServer& s = **server;
  if (tools->empty()) return ToolResult::success("connected to " + s.name + " (" + s.id + "), but it published no tools");
  std::string out = "connected to " + s.name + " (" + s.id + ")";
  for (const auto& line : *tools) out += "\n" + line;
  return ToolResult::success(out);
}

ToolResult mcp_call_tool_tool(const std::vector<McpServer>& servers, const EnvMap& env, const json& args,
                              const McpOptions& options) {
  auto id = arg_str(args, "server_id");
  if (!id) return ToolResult::failure(id.error());
  auto tool = arg_str(args, "tool");
  if (!tool) return ToolResult::failure(tool.error());
  json call_args = json::object();
  if (auto it = args.find("args"); it != args.end()) call_args = *it;
  auto server = find_mcp_server(servers, *id);
  if (!server) return ToolResult::failure(server.error());
  auto reply = mcp_call_tool(**server, env, *tool, call_args.dump(), options);
  if (!reply) return ToolResult::failure(reply.error());
  return ToolResult::success(*reply);
}

ToolResult web_search_tool(bool enabled, const json& args, const EnvMap& env, const std::atomic<bool>* cancel) {
  if (!enabled) return ToolResult::failure("web_search is disabled in Preferences");
  const json* q = nullptr;
  if (args.is_object()) {
    if (auto it = args.find("query"); it != args.end())
      q = &*it;
    else if (auto it2 = args.find("q"); it2 != args.end())
      q = &*it2;
  }
  if (!q || !q->is_string()) return ToolResult::failure("missing arg `query`");
  auto r = web_search(q->get<std::string>(), arg_count(args, "max_results", 5), env, cancel);
  if (!r) return ToolResult::failure(r.error());
  return ToolResult::success(*r);
}

ToolResult not_built(const std::string& name) {
  return ToolResult::failure("tool `" + name + "` is not available in this build");
}

// The eight read-only tools, shared by both entry points.
std::optional<ToolResult> run_read_only(const std::string& name, const std::string& folder, const json& args,
                                        std::uint64_t rag_top_k, const std::atomic<bool>* cancel) {
  if (name == "list_files") return list_files_tool(folder, args);
  if (name == "path_info") return path_info_tool(folder, args);
  if (name == "read_file") return read_file_tool(folder, args);
  if (name == "grep") return grep_tool(folder, args);
  if (name == "codebase_search") {
    const json* q = nullptr;
    if (args.is_object())
      if (auto it = args.find("query"); it != args.end() && it->is_string()) q = &*it;
    if (!q) return ToolResult::failure("missing arg `query`");
    auto r = codebase_search(folder, q->get<std::string>(), arg_count(args, "max_hits", 12), cancel);
    if (!r) return ToolResult::failure(r.error());
    return ToolResult::success(*r);
  }
  if (name == "rag_search") {
    auto r = rag_search(folder, args, rag_top_k);
    if (!r) return ToolResult::failure(r.error());
    return ToolResult::success(*r);
  }
  if (name == "list_skills") return ToolResult::success(list_skills(folder));
  if (name == "read_skill") {
    auto skill = arg_str(args, "name");
    if (!skill) skill = arg_str(args, "skill");
    if (!skill) return ToolResult::failure(skill.error());
    auto r = read_skill(folder, *skill);
    if (!r) return ToolResult::failure(r.error());
    return ToolResult::success(*r);
  }
  return std::nullopt;
}

}  // namespace

std::string blocked_text(std::string_view kind) {
  return "blocked: Always allow `" + std::string(kind) + "` is off for this project. Enable it in Options → Always allow.";
}

bool is_blocked_result(std::string_view text) { return text.starts_with("blocked: Always allow `"); }

ToolResult execute_parallel_tool(const std::string& project_folder, const ToolCall& call, std::uint64_t rag_top_k) {
  const std::string name = normalize_tool_name(call.name);
  if (!is_parallel_tool(name)) return ToolResult::failure("tool `" + name + "` cannot run without full tool context");
  return *run_read_only(name, project_folder, call.args, rag_top_k, nullptr);
}

namespace {

// The checks a tool makes of its target, made before a checkpoint copies anything: a refused
// path is never snapshotted. Nothing is created.
Status check_write_target(const std::string& folder, const std::string& path) {
  auto r = resolve_project_path(folder, path, true, false);
  if (!r) return fail(r.error());
  return {};
}

// Records what a write of `path` changes: the name, and when the name is a link inside the
// project, the file it leads to, which the write replaces.
Status snapshot_write(TurnCheckpoint& checkpoint, const std::string& folder, const std::string& path) {
  if (auto s = snapshot_file(checkpoint, path); !s) return s;
  auto at = resolve_project_path(folder, path, true, false);
  std::error_code ec;
  if (!at || !fs::is_symlink(fs::symlink_status(*at, ec))) return {};
  auto root = canonical_root(folder);
  if (!root) return {};
  const fs::path target = fs::weakly_canonical(*at, ec);
  if (ec || !path_within(*root, target)) return {};
  return snapshot_file(checkpoint, target.lexically_relative(*root).generic_string());
}

// An existing entry acted on itself (deleted, moved); a missing one is left to the tool, which
// says so, unless `missing_ok` is false.
Status check_existing_target(const std::string& folder, const std::string& path, bool missing_ok = false) {
  auto r = resolve_existing_entry(folder, path);
  if (!r) {
    if (missing_ok && r.error() != "path escapes project root") return {};
    return fail(r.error());
  }
  return refuse_protected(folder, *r);
}

// The environment of a tool with a module setting standing in for a variable the environment
// does not set.
EnvMap with_setting(EnvMap env, const std::string& name, const std::string& setting) {
  if (!setting.empty() && std::string(tt::trim(lookup_env(env, name).value_or(""))).empty()) env[name] = setting;
  return env;
}

}  // namespace

ToolResult execute_tool(ToolContext& ctx, const ToolCall& call) {
  if (ctx.cancel && ctx.cancel->load()) return ToolResult::failure("cancelled");
  const std::string name = normalize_tool_name(call.name);
  AgentDeskProject* project = find_project(ctx.store, ctx.project_id);
  if (!project) return ToolResult::failure("project `" + ctx.project_id + "` not found");
  const std::string folder = project->folder;
  const std::vector<McpServer> servers = project->mcp_servers;
  const AgentDeskSettings& settings = ctx.store->settings;
  const json& args = call.args;

  // Permission of each known tool: "" none.
  static const std::vector<std::pair<std::string_view, std::string_view>> kKinds = {
      {"list_files", ""},        {"path_info", ""},       {"read_file", ""},        {"grep", ""},
      {"write_file", "filesystem"}, {"create_dir", "filesystem"}, {"delete_path", "filesystem"},
      {"move_path", "filesystem"},  {"apply_patch", "filesystem"}, {"ast_rename_fn", "filesystem"},
      {"ast_replace_fn_body", "filesystem"}, {"run_command", "shell"}, {"git_status", ""}, {"git_diff", ""},
      {"git_commit", "shell"},   {"rag_search", ""},      {"lookup_ip", ""},        {"translate_file", "filesystem"},
      {"plan_create", ""},       {"plan_update", ""},     {"plan_get", ""},         {"memory_write", ""},
      {"memory_read", ""},       {"web_search", "network"}, {"mcp_call", "mcp"},    {"mcp_list_tools", "mcp"},
      {"codebase_search", ""},   {"list_skills", ""},     {"read_skill", ""},       {"scaffold_project", "filesystem"},
  };
  auto row = std::find_if(kKinds.begin(), kKinds.end(), [&](const auto& r) { return r.first == name; });
  if (row == kKinds.end())
    return ToolResult::failure("unknown tool `" + call.name + "` (normalized: `" + name + "`). See tool catalog.");
  const std::string_view kind = row->second;
  const bool allowed = kind.empty() || (kind == "filesystem" && ctx.allow.filesystem) ||
                       (kind == "shell" && ctx.allow.shell) || (kind == "mcp" && ctx.allow.mcp) ||
                       (kind == "network" && ctx.allow.network);
  if (!allowed) return ToolResult::failure(blocked_text(kind));

  if (auto r = run_read_only(name, folder, args, settings.rag_top_k, ctx.cancel)) return *r;

  if (name == "write_file" || name == "apply_patch") {
    auto path = arg_path(args);
    if (!path) return ToolResult::failure(path.error());
    if (auto s = check_write_target(folder, *path); !s) return ToolResult::failure(s.error());
    if (ctx.checkpoint)
      if (auto s = snapshot_write(*ctx.checkpoint, folder, *path); !s) return ToolResult::failure(s.error());
    if (name == "write_file") return write_file_tool(folder, args);
    ToolResult r = apply_patch_tool(folder, args);
    if (!r.ok) r.text += "\n" + current_text_for_retry(folder, *path);
    return r;
  }
  if (name == "ast_rename_fn" || name == "ast_replace_fn_body") {
    auto path = arg_str(args, "path");
    if (!path) return ToolResult::failure(path.error());
    if (auto s = check_write_target(folder, *path); !s) return ToolResult::failure(s.error());
    if (ctx.checkpoint)
      if (auto s = snapshot_write(*ctx.checkpoint, folder, *path); !s) return ToolResult::failure(s.error());
    return name == "ast_rename_fn" ? ast_rename_fn_tool(folder, args) : ast_replace_fn_body_tool(folder, args);
  }
  if (name == "create_dir") {
    // Recorded before the folder is made, so a rollback removes it again as it does a written file.
    if (ctx.checkpoint)
      if (auto path = arg_path(args))
        if (auto s = check_write_target(folder, *path + "/.agentdesk_dir"); s) (void)snapshot_new_dir(*ctx.checkpoint, *path);
    return create_dir_tool(folder, args);
  }
  if (name == "delete_path") {
    auto path = arg_path(args);
    if (!path) return ToolResult::failure(path.error());
    bool contents = false;
    if (args.is_object())
      for (const char* k : {"contents_only", "keep_dir", "files_only"})
        if (auto it = args.find(k); it != args.end()) {
          contents = it->is_boolean() && it->get<bool>();
          break;
        }
    if (auto s = check_existing_target(folder, *path); !s) return ToolResult::failure(s.error());
    if (ctx.checkpoint)
      if (auto s = snapshot_paths(*ctx.checkpoint, *path); !s) return ToolResult::failure(s.error());
    return delete_path_tool(folder, *path, contents);
  }
  if (name == "move_path") {
    auto req = read_move_args(args);
    if (!req) return ToolResult::failure(req.error());
    if (auto s = check_existing_target(folder, req->from, true); !s) return ToolResult::failure(s.error());
    if (auto s = check_write_target(folder, req->to); !s) return ToolResult::failure(s.error());
    if (ctx.checkpoint) {
      if (auto s = snapshot_paths(*ctx.checkpoint, req->from); !s) return ToolResult::failure(s.error());
      (void)snapshot_move_destination(*ctx.checkpoint, folder, req->from, req->to);
    }
    return move_project_path(folder, req->from, req->to);
  }
  if (name == "run_command") {
    std::string command;
    bool other_cwd = false;
    if (args.is_object()) {
      auto it = args.find("command");
      if (it == args.end()) it = args.find("cmd");
      if (it == args.end()) it = args.find("shell");
      if (it != args.end() && it->is_string()) command = it->get<std::string>();
      if (auto cwd = args.find("cwd"); cwd != args.end() && cwd->is_string()) {
        const std::string c(tt::trim(cwd->get<std::string>()));
        other_cwd = !c.empty() && c != "." && c != "./";
      }
    }
    // A command whose changes cannot be read from its text: the whole project is kept first, and
    // what it made is recorded after it, so a rollback gives back every file as it was.
    std::optional<ProjectListing> whole;
    std::optional<CheckpointGuard> guard;
    if (ctx.checkpoint) {
      std::vector<std::string> made, kept_names;
      if (changes_unnamed_files(folder, command, other_cwd, made, kept_names)) {
        auto kept = snapshot_project(*ctx.checkpoint);
        if (!kept) {
          std::string why = kept.error();
          if (why.starts_with("refused: ")) why.erase(0, 9);
          return ToolResult::failure(
              "refused: this command may change files it does not name, so the whole project is kept for a rollback "
              "before it runs, and that copy cannot be made (" + why + "); the command was not run. Name each file "
              "or folder in the command, or use delete_path / move_path, which keep only what they change.");
        }
        whole = std::move(*kept);
      }
      // A file moved or copied to a free name: recorded as made, so a rollback removes it (nothing
      // is lost when that fails: the name held nothing).
      if (!whole)
        for (const auto& name : made) (void)snapshot_file(*ctx.checkpoint, name);
      // Files written over in place are kept first; what cannot be kept is not overwritten.
      if (!whole)
        for (const auto& name : kept_names)
          if (auto s = snapshot_command_target(*ctx.checkpoint, name); !s)
            return ToolResult::failure("refused: `" + name + "` could not be kept for a rollback (" + s.error() +
                                       "); the command was not run");
      // A tree too large to keep is refused before the command runs: it would be lost for good.
      auto named = command_delete_targets(command);
      if (looks_like_delete_command(command))
        for (auto* more : {&quoted_command_names, &dotted_command_names})
          for (auto& q : (*more)(command)) named.push_back(std::move(q));
      const auto targets = expand_command_targets(folder, named);
      for (const auto& p : command_overwrite_targets(folder, command))
        if (auto s = snapshot_command_target(*ctx.checkpoint, p); !s)
          return ToolResult::failure("refused: `" + p + "` could not be kept for a rollback (" + s.error() +
                                     "); the command was not run");
      for (const auto& p : targets)
        if (auto s = check_keepable(*ctx.checkpoint, p); !s) return ToolResult::failure(s.error());
      // What could not be kept is not removed: the command does not run.
      for (const auto& p : targets)
        if (auto s = snapshot_command_target(*ctx.checkpoint, p); !s)
          return ToolResult::failure("refused: `" + p + "` could not be kept for a rollback (" + s.error() +
                                     "); the command was not run");
    }
    // The checkpoints go aside last, right before the command: nothing above returns while they
    // are out of the project.
    if (whole) {
      auto kept_aside = guard_checkpoint(*ctx.checkpoint);
      if (!kept_aside) return ToolResult::failure("refused: " + kept_aside.error() + "; the command was not run");
      guard = std::move(*kept_aside);
    }
    ShellOptions options;
    options.hidden_vars = key_variable_names(*ctx.store);
    auto r = run_command(folder, ctx.env, settings, args, ctx.cancel, options);
    std::string unkept;
    // Also after a failure or a Stop: the command may have made files before it ended.
    if (guard)
      if (auto s = unguard_checkpoint(*ctx.checkpoint, *guard); !s)
        unkept += "\n(warning: the rollback copy of this turn could not be put back whole: " + s.error() + ")";
    if (whole)
      if (const std::size_t left_out = note_made_since(*ctx.checkpoint, *whole))
        unkept += "\n(note: " + std::to_string(left_out) + " files and folders this command made are more than the " +
                  "checkpoint records; a rollback does not remove them)";
    if (!r) return ToolResult::failure(r.error() + unkept);
    if (ctx.terminals) ctx.terminals->push_back(TerminalSnippet{command, parse_exit_code(*r), *r});
    return ToolResult::success(*r + unkept);
  }
  if (name == "scaffold_project") {
    auto recipe = arg_str(args, "recipe");
    if (!recipe) return ToolResult::failure(recipe.error());
    auto dir = arg_str(args, "name");
    if (!dir) dir = arg_str(args, "dir");
    if (!dir) return ToolResult::failure(dir.error());
    if (ctx.checkpoint) (void)snapshot_file(*ctx.checkpoint, *dir + "/.agentdesk_scaffold_marker");
    auto r = scaffold_project(folder, *recipe, *dir, ctx.checkpoint);
    if (!r) return ToolResult::failure(r.error());
    return ToolResult::success(*r);
  }
  if (name == "translate_file") {
    std::vector<std::string> paths;
    if (auto first = arg_path(args)) paths.push_back(*first);
    if (args.is_object())
      if (auto it = args.find("paths"); it != args.end() && it->is_array())
        for (const auto& e : *it)
          if (e.is_string() && !e.get_ref<const std::string&>().empty() &&
              std::find(paths.begin(), paths.end(), e.get<std::string>()) == paths.end())
            paths.push_back(e.get<std::string>());
    if (paths.empty()) return ToolResult::failure("missing arg `path` (or `paths`)");
    if (ctx.checkpoint)
      for (const auto& p : paths)
        if (auto at = resolve_existing_path(folder, p); at && refuse_protected(folder, *at))
          (void)snapshot_file(*ctx.checkpoint, p);
    std::optional<std::string> language;
    if (args.is_object())
      for (const char* k : {"to", "lang", "target", "language"})
        if (auto it = args.find(k); it != args.end()) {
          if (it->is_string()) language = it->get<std::string>();
          break;
        }
    // The chat's own provider, address and key, called in this process: the key reaches no
    // child's environment.
    const ChatEndpoint endpoint = ctx.endpoint ? *ctx.endpoint : endpoint_from_env(ctx.env);
    auto r = translate_files(folder, paths, language, endpoint, ctx.cancel);
    if (!r) return ToolResult::failure(r.error());
    return ToolResult::success(*r);
  }
  if (name == "lookup_ip") {
    IpLookupContext ip;
    ip.project = folder;
    ip.env = with_setting(ctx.env, "AGENTDESK_GEOIP_BASE_URL", settings.geoip_base_url);
    ip.allow_filesystem = ctx.allow.filesystem;
    ip.allow_network = ctx.allow.network;
    ip.checkpoint = ctx.checkpoint;
    ip.cancel = ctx.cancel;
    auto r = lookup_ip_tool(ip, args);
    if (!r) return ToolResult::failure(r.error());
    return ToolResult::success(*r);
  }
  if (name == "git_status") return git_tool(folder, {"status", "--short"}, ctx.cancel);
  if (name == "git_diff") {
    if (arg_flag(args, "staged")) return git_tool(folder, {"diff", "--no-ext-diff", "--no-textconv", "--staged"}, ctx.cancel);
    return git_tool(folder, {"diff", "--no-ext-diff", "--no-textconv"}, ctx.cancel);
  }
  if (name == "git_commit") return git_commit_tool(folder, settings.commit_message_style, args, ctx.cancel);
  if (name == "plan_create") return plan_create_tool(ctx, args);
  if (name == "plan_update") return plan_update_tool(ctx, args);
  if (name == "plan_get") return plan_get_tool(ctx);
  if (name == "memory_write") return memory_write_tool(ctx, args);
  if (name == "memory_read") return memory_read_tool(ctx);
  if (name == "web_search")
    return web_search_tool(settings.web_search_enabled, args,
                           with_setting(ctx.env, "AGENTDESK_SEARCH_URL", settings.web_search_url), ctx.cancel);
  if (name == "mcp_call" || name == "mcp_list_tools") {
    McpOptions options;
    options.cancel = ctx.cancel;
    options.hidden_vars = key_variable_names(*ctx.store);
    options.sessions = ctx.mcp_sessions;
    return name == "mcp_call" ? mcp_call_tool_tool(servers, ctx.env, args, options)
                              : mcp_list_tools_tool(servers, ctx.env, args, options);
  }
  return not_built(name);
}

}  // namespace wd::agent_desk
