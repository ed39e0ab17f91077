// The agent's patch tool and the tolerant text matching behind it.
#include <algorithm>
#include <fstream>

#include "agent_desk/sandbox.hpp"
#include "agent_desk/tool_text.hpp"
#include "agent_desk/tools.hpp"

namespace wd::agent_desk {

using json = nlohmann::ordered_json;
namespace tt = tooltext;

namespace {

// Counts matches that do not overlap, so "aa" is found twice in "aaaa". The needle must not be
// empty, or pos would never advance; apply_search_replace turns an empty old text away.
std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t n = 0, pos = 0;
  while ((pos = text.find(needle, pos)) != std::string_view::npos) {
    ++n;
    pos += needle.size();
  }
  return n;
}

std::string too_many(std::size_t n) {
  return "old text matched " + std::to_string(n) + " places; set replace_all or add more surrounding lines";
}

// An error with an empty message means "no match here, try the next way"; a message with text is
// final. replace_by_lines follows the same rule and apply_search_replace relies on it.
Result<std::string> replace_exact(std::string_view text, std::string_view old_text, std::string_view new_text,
                                  bool replace_all) {
  const std::size_t n = count_of(text, old_text);
  if (n == 0) return fail("");
  if (n > 1 && !replace_all) return fail(too_many(n));
  std::string out(text);
  if (replace_all) return tt::replace_all(out, old_text, new_text);
  out.replace(out.find(old_text), old_text.size(), new_text);
  return out;
}

// Both views point into the text handed to lines_of, which must outlive them.
struct Line {
  std::string_view body;  // without its line end
  std::string_view end;   // "\n", "\r\n" or ""
};

// Joining all bodies and ends gives back the text exactly, which lets replace_by_lines copy
// untouched lines unchanged. "a\r\nb" gives "a" with end "\r\n" and "b" with an empty end; a final
// line break adds no extra empty line.
std::vector<Line> lines_of(std::string_view text) {
  std::vector<Line> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back({text.substr(start), {}});
      break;
    }
    std::size_t body_end = (nl > start && text[nl - 1] == '\r') ? nl - 1 : nl;
    out.push_back({text.substr(start, body_end - start), text.substr(body_end, nl + 1 - body_end)});
    start = nl + 1;
  }
  return out;
}

std::string_view indent_of(std::string_view line) {
  std::size_t n = line.find_first_not_of(" \t");
  return line.substr(0, n == std::string_view::npos ? line.size() : n);
}

// Whole lines matched with outer blanks ignored; the new lines moved by the indentation the
// file's first matched line has beyond the old text's first line.
Result<std::string> replace_by_lines(std::string_view text, std::string_view old_text, std::string_view new_text,
                                     bool replace_all) {
  // Blank lines around the old text are dropped before matching; if nothing is left there is
  // nothing to search for, and the empty error passes the case on.
  auto old_lines = lines_of(old_text);
  while (!old_lines.empty() && tt::trim(old_lines.front().body).empty()) old_lines.erase(old_lines.begin());
  while (!old_lines.empty() && tt::trim(old_lines.back().body).empty()) old_lines.pop_back();
  if (old_lines.empty()) return fail("");
  const auto file = lines_of(text);
  std::vector<std::size_t> starts;
  // Adding on the left avoids an unsigned wrap when the old text has more lines than the file.
  // After a match the search skips past it, so matches never overlap.
  for (std::size_t i = 0; i + old_lines.size() <= file.size();) {
    bool same = true;
    for (std::size_t k = 0; k < old_lines.size() && same; ++k)
      same = tt::trim(file[i + k].body) == tt::trim(old_lines[k].body);
    if (same) {
      starts.push_back(i);
      i += old_lines.size();
    } else {
      ++i;
    }
  }
  if (starts.empty()) return fail("");
  if (starts.size() > 1 && !replace_all) return fail(too_many(starts.size()));
  const std::string_view eol = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::string out;
  std::size_t next = 0;
  for (std::size_t s : starts) {
    for (; next < s; ++next) out.append(file[next].body).append(file[next].end);
    const std::string_view have = indent_of(file[s].body), want = indent_of(old_lines.front().body);
    auto new_lines = lines_of(new_text);
    for (std::size_t k = 0; k < new_lines.size(); ++k) {
      std::string_view body = new_lines[k].body;
      std::string line;
      if (!tt::trim(body).empty()) {
        // Example: the file line is indented by 8 and the old text by 4, so new lines get the 4
        // extra blanks in front. With 2 against 6, up to 4 are cut, never more than the line's own
        // indentation. Only lengths are compared, and a tab counts as one.
        if (have.size() >= want.size()) {
          line = std::string(have.substr(want.size())) + std::string(body);
        } else {
          std::size_t drop = std::min(want.size() - have.size(), indent_of(body).size());
          line = std::string(body.substr(drop));
        }
      }
      out += line;
      const bool last = k + 1 == new_lines.size();
      // Inner lines take the file's style; the last takes the end of the last matched line, so a
      // file without a final line break stays without one.
      out.append(last ? file[s + old_lines.size() - 1].end : eol);
    }
    if (new_lines.empty()) {
      // Replacing by nothing removes the lines with their ends.
    }
    next = s + old_lines.size();
  }
  for (; next < file.size(); ++next) out.append(file[next].body).append(file[next].end);
  return out;
}

std::string numbered(const std::vector<Line>& lines, std::size_t from, std::size_t to) {
  std::string out;
  char buf[32];
  for (std::size_t i = from; i < to && i < lines.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%6zu|", i + 1);
    out.append(buf).append(lines[i].body).append("\n");
  }
  return out;
}

std::string not_found(std::string_view text, std::string_view old_text) {
  std::string msg = "old text not found in file\nRead the file again and copy `old` from the current contents.";
  const auto file = lines_of(text);
  if (file.empty()) return msg;
  // The closest place: the file line sharing the longest trimmed prefix with the old text's
  // first non-blank line.
  std::string_view probe;
  for (const auto& l : lines_of(old_text))
    if (!tt::trim(l.body).empty()) {
      probe = tt::trim(l.body);
      break;
    }
  // If no line shares a first character with the probe, best stays 0 and the start of the file is
  // shown. On ties the earliest line wins.
  std::size_t best = 0, best_len = 0;
  for (std::size_t i = 0; i < file.size(); ++i) {
    std::string_view t = tt::trim(file[i].body);
    std::size_t n = 0;
    while (n < t.size() && n < probe.size() && t[n] == probe[n]) ++n;
    if (n > best_len) {
      best_len = n;
      best = i;
    }
  }
  const std::size_t from = best >= 5 ? best - 5 : 0;
  msg += "\n--- nearby file (for retry; copy exact text into old) ---\n" + numbered(file, from, best + 6);
  return msg;
}

}  // namespace

// Goes from strict to lenient: exact text, then with line ends adapted, then whole lines ignoring
// outer blanks. The first success ends the search, and so does an ambiguous match, which a looser
// way would not make clearer.
Result<std::string> apply_search_replace(std::string_view text, std::string_view old_text, std::string_view new_text,
                                         bool replace_all) {
  if (old_text.empty()) return fail("`old` must not be empty");
  if (auto r = replace_exact(text, old_text, new_text, replace_all); r || !r.error().empty()) return r;
  // Line ends unified to the file's own.
  const bool crlf = text.find("\r\n") != std::string_view::npos;
  // To "\n" first, so that a "\r\n" already there does not become "\r\r\n".
  auto unify = [&](std::string_view s) {
    std::string lf = tt::replace_all(std::string(s), "\r\n", "\n");
    return crlf ? tt::replace_all(lf, "\n", "\r\n") : lf;
  };
  const std::string old_u = unify(old_text), new_u = unify(new_text);
  if (old_u != old_text)
    if (auto r = replace_exact(text, old_u, new_u, replace_all); r || !r.error().empty()) return r;
  if (auto r = replace_by_lines(text, old_text, new_text, replace_all); r || !r.error().empty()) return r;
  return fail(not_found(text, old_text));
}

// Hunks apply in order, each to the result of those before it, so a later old text must match what
// earlier hunks left. One failure discards everything, since only the local copy has changed.
Result<std::string> apply_patch_hunks(std::string_view text, const std::vector<Hunk>& hunks, bool replace_all) {
  if (hunks.empty()) return fail("no hunks");
  std::string cur(text);
  for (std::size_t i = 0; i < hunks.size(); ++i) {
    auto r = apply_search_replace(cur, hunks[i].old_text, hunks[i].new_text, replace_all);
    if (!r)
      return fail("hunk " + std::to_string(i + 1) + "/" + std::to_string(hunks.size()) + " failed:\n" + r.error());
    cur = std::move(*r);
  }
  return cur;
}

// Checks path and protection before reading, patches in memory, and writes once at the end, so a
// failure up to then leaves the file as it was. Hunks take precedence; an empty hunks array falls
// through to the single old and new pair.
ToolResult apply_patch_tool(const std::string& root, const json& args) {
  auto rel = arg_path(args);
  if (!rel) return ToolResult::failure(rel.error());
  const bool all = arg_flag(args, "replace_all");
  auto path = resolve_existing_path(root, *rel);
  if (!path) return ToolResult::failure(path.error());
  if (auto s = refuse_protected(root, *path); !s) return ToolResult::failure(s.error());
  auto text = read_text_file(*path);
  if (!text) return ToolResult::failure(text.error());
  Result<std::string> patched;
  std::size_t count = 1;
  const json* hunks = nullptr;
  if (auto it = args.find("hunks"); it != args.end() && it->is_array() && !it->empty()) hunks = &*it;
  if (hunks) {
    std::vector<Hunk> list;
    std::size_t n = 0;
    for (const auto& e : *hunks) {
      ++n;
      // The second name counts only if the first is absent: a non-string "old" is reported missing
      // even if "search" is there.
      auto pick = [&](const char* a, const char* b) -> const json* {
        if (!e.is_object()) return nullptr;
        auto it = e.find(a);
        if (it == e.end()) it = e.find(b);
        return it != e.end() && it->is_string() ? &*it : nullptr;
      };
      const json* o = pick("old", "search");
      if (!o) return ToolResult::failure("hunk " + std::to_string(n) + " missing `old`");
      const json* nw = pick("new", "replace");
      if (!nw) return ToolResult::failure("hunk " + std::to_string(n) + " missing `new`");
      list.push_back({o->get<std::string>(), nw->get<std::string>()});
    }
    count = list.size();
    patched = list.size() == 1 ? apply_search_replace(*text, list[0].old_text, list[0].new_text, all)
                               : apply_patch_hunks(*text, list, all);
  } else {
    std::string old_text;
    // Unlike in a hunk, an "old" that is not a string still lets "search" stand in; for the new
    // text the first name present decides.
    if (auto it = args.find("old"); it != args.end() && it->is_string())
      old_text = it->get<std::string>();
    else if (auto s = arg_str(args, "search"))
      old_text = *s;
    else
      return ToolResult::failure(s.error());
    auto it = args.find("new");
    if (it == args.end()) it = args.find("replace");
    if (it == args.end() || !it->is_string()) return ToolResult::failure("missing arg `new` (or hunks[])");
    patched = apply_search_replace(*text, old_text, it->get<std::string>(), all);
  }
  if (!patched) return ToolResult::failure(patched.error());
  // Catches cases such as old and new being equal, and leaves the file unwritten.
  if (*patched == *text) return ToolResult::failure("patch made no changes");
  if (auto s = write_project_file(*path, *patched); !s) return ToolResult::failure("write failed: " + s.error());
  // count is the number of hunks, not of places: replace_all over five places still reports 1
  // hunk.
  return ToolResult::success("patched " + *rel + " (" + std::to_string(count) + " hunk" + (count == 1 ? "" : "s") + ")");
}

// A path that does not resolve or a file that cannot be read gives an empty string rather than an
// error. At most 80 lines are shown, with an ellipsis when there are more.
std::string current_text_for_retry(const std::string& root, std::string_view rel) {
  auto path = resolve_existing_path(root, rel);
  if (!path) return {};
  auto text = read_text_file(*path);
  if (!text) return {};
  const auto lines = lines_of(*text);
  std::string out = "--- current `" + std::string(rel) + "` (copy exact text into old) ---\n" + numbered(lines, 0, 80);
  if (lines.size() > 80) out += "…\n";
  return out;
}

namespace {

Status write_whole(const fs::path& path, std::string_view text) {
  if (auto s = write_project_file(path, text); !s) return fail("write failed: " + s.error());
  return {};
}

}  // namespace

// Arguments are checked before the path is resolved, and the edit happens on text in memory; the
// file is written only after ast_rename_fn has succeeded.
ToolResult ast_rename_fn_tool(const std::string& root, const json& args) {
  auto rel = arg_str(args, "path");
  if (!rel) return ToolResult::failure(rel.error());
  auto old_name = arg_str(args, "old");
  if (!old_name) return ToolResult::failure(old_name.error());
  auto new_name = arg_str(args, "new");
  if (!new_name) return ToolResult::failure(new_name.error());
  auto path = resolve_existing_path(root, *rel);
  if (!path) return ToolResult::failure(path.error());
  if (auto s = refuse_protected(root, *path); !s) return ToolResult::failure(s.error());
  auto text = read_text_file(*path);
  if (!text) return ToolResult::failure(text.error());
  auto edited = ast_rename_fn(*text, *old_name, *new_name);
  if (!edited) return ToolResult::failure(edited.error());
  if (auto s = write_whole(*path, *edited); !s) return ToolResult::failure(s.error());
  return ToolResult::success("renamed `" + *old_name + "` → `" + *new_name + "` in " + *rel);
}

// Same order as ast_rename_fn_tool: arguments, path, protection, read, edit, write. An error from
// ast_replace_fn_body is passed on and the file is not written.
ToolResult ast_replace_fn_body_tool(const std::string& root, const json& args) {
  auto rel = arg_str(args, "path");
  if (!rel) return ToolResult::failure(rel.error());
  auto name = arg_str(args, "function");
  if (!name) return ToolResult::failure(name.error());
  auto body = arg_str(args, "body");
  if (!body) return ToolResult::failure(body.error());
  auto path = resolve_existing_path(root, *rel);
  if (!path) return ToolResult::failure(path.error());
  if (auto s = refuse_protected(root, *path); !s) return ToolResult::failure(s.error());
  auto text = read_text_file(*path);
  if (!text) return ToolResult::failure(text.error());
  auto edited = ast_replace_fn_body(*text, *name, *body);
  if (!edited) return ToolResult::failure(edited.error());
  if (auto s = write_whole(*path, *edited); !s) return ToolResult::failure(s.error());
  return ToolResult::success("updated `" + *name + "` in " + *rel);
}

}  // namespace wd::agent_desk
