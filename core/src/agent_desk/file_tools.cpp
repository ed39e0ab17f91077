// The agent's file tools: reading, listing, path information, writing, folders, deletion, moves.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <sstream>

#include "agent_desk/office_text.hpp"
#include "agent_desk/sandbox.hpp"
#include "agent_desk/tool_text.hpp"
#include "agent_desk/tools.hpp"

namespace wd::agent_desk {

using json = nlohmann::ordered_json;
namespace tt = tooltext;

namespace {

// Directories are refused before the read, so their message is fixed here. The oversize case is
// recognised by the words "is larger than" in the error from read_project_file. If that wording
// changes, the error still comes back, but in its own words.
Result<std::string> read_bytes(const fs::path& p) {
  std::error_code ec;
  if (fs::is_directory(p, ec)) return fail("Is a directory (os error 21)");
  auto bytes = read_project_file(p);
  if (!bytes && bytes.error().find("is larger than") != std::string::npos)
    return fail("file is larger than 64 MiB; not read whole");
  return bytes;
}

}  // namespace

// The check covers the whole content once it has been read, so a caller gets either complete valid
// text or an error, never part of a file.
Result<std::string> read_text_file(const fs::path& p) {
  auto bytes = read_bytes(p);
  if (!bytes) return bytes;
  if (!utf8_valid(*bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

// ---------- read_file ----------

ToolResult read_file_tool(const std::string& root, const json& args) {
  auto rel = arg_path(args);
  if (!rel) return ToolResult::failure(rel.error());
  auto path = resolve_existing_path(root, *rel);
  if (!path) return ToolResult::failure(path.error());
  auto text = read_document_text(*path);
  if (!text) return ToolResult::failure(text.error());
  // The limit counts characters, not bytes, and is forced into range: a max_chars of 100 acts as
  // 500, and 1000000 acts as 120000.
  const std::uint64_t limit = std::clamp<std::uint64_t>(arg_count(args, "max_chars", 12000), 500, 120000);
  std::size_t count = 0, i = 0, cut = std::string::npos;
  // The walk goes on past the limit because the truncation note gives the total. `cut` takes the
  // byte offset of the first character beyond the limit, so the text is never cut inside a
  // multi-byte character. With a limit of 500 and 501 characters, `cut` is set when count is 500,
  // and count ends at 501.
  while (i < text->size()) {
    if (count == limit) cut = i;
    tt::next_char(*text, i);
    ++count;
  }
  // A text of exactly `limit` characters leaves `cut` unset and is returned whole. Below this line
  // `cut` holds a real offset.
  if (count <= limit) return ToolResult::success(*text);
  std::string out = text->substr(0, cut);
  out += "\n\n…[truncated: showing " + std::to_string(limit) + " of " + std::to_string(count) +
         " characters; pass a larger max_chars to read more]";
  return ToolResult::success(out);
}

// ---------- list_files ----------

ToolResult list_files_tool(const std::string& root, const json& args) {
  auto given = arg_path(args);
  // The path is optional here: when arg_path gives an error, the listing falls back to "." instead
  // of failing.
  const std::string p = given ? *given : ".";
  auto dir = resolve_existing_path(root, p);
  if (!dir) return ToolResult::failure(dir.error());
  if (!arg_flag(args, "recursive")) {
    std::vector<std::string> lines;
    std::error_code ec;
    fs::directory_iterator it(*dir, ec);
    if (ec) return ToolResult::failure(error_text(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return ToolResult::failure(error_text(ec));
      std::error_code sec;
      // The entry itself is examined, not what it points to, so a link to a folder is listed
      // without the trailing slash. File names may hold bytes that are not UTF-8, hence the
      // conversion below.
      auto st = it->symlink_status(sec);
      if (sec) return ToolResult::failure(error_text(sec));
      lines.push_back(tt::lossy_utf8(it->path().filename().string()) + (fs::is_directory(st) ? "/" : ""));
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops before its
    // own check can run. Without this test a partial listing would pass for a complete one.
    if (ec) return ToolResult::failure(error_text(ec));
    std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return natural_less(a, b); });
    if (lines.empty()) return ToolResult::success("(0 entries in " + p + ")");
    std::string out = "(" + std::to_string(lines.size()) + " entries in " + p + ")";
    for (const auto& l : lines) out += "\n" + l;
    return ToolResult::success(out);
  }
  std::vector<std::string> dirs, files;
  std::string walk_error;
  // An error is kept in walk_error and the callback returns false. The text is tested after the
  // walk, so a reported error fails the whole listing instead of shortening it.
  walk_project(*dir, [&](const WalkEntry& e) {
    if (e.error) {
      walk_error = error_text(e.error);
      return false;
    }
    // Keeps the starting folder out of its own listing and out of the directory count.
    if (e.path == *dir) return true;
    std::string rel = e.path.lexically_relative(*dir).generic_string();
    if (rel.empty()) rel = e.path.generic_string();
    rel = tt::lossy_utf8(rel);
    if (fs::is_directory(e.status)) {
      std::error_code ec;
      // Opened only to see whether there is a first entry. The mark depends on the disk, not on
      // what the walk reports, and a folder that cannot be opened is listed without it, since its
      // contents are unknown.
      fs::directory_iterator it(e.path, ec);
      if (!ec && it == fs::directory_iterator())
        dirs.push_back(rel + "/  (empty)");
      else
        dirs.push_back(rel + "/");
    } else {
      files.push_back(rel);
    }
    return true;
  });
  if (!walk_error.empty()) return ToolResult::failure(walk_error);
  auto by_name = [](const auto& a, const auto& b) { return natural_less(a, b); };
  std::stable_sort(dirs.begin(), dirs.end(), by_name);
  std::stable_sort(files.begin(), files.end(), by_name);
  std::string body;
  auto join = [](const std::vector<std::string>& v) {
    std::string s;
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? "\n" : "") + v[i];
    return s;
  };
  // Section headings appear only when there are directories. With files alone the body is the bare
  // list, and the counts in the first line tell the reader what it holds.
  if (!dirs.empty()) {
    body = "--- directories ---\n" + join(dirs) + "\n";
    if (!files.empty()) body += "--- files ---\n" + join(files);
  } else if (!files.empty()) {
    body = join(files);
  } else {
    body = "(no files or dirs)";
  }
  return ToolResult::success("(" + std::to_string(files.size()) + " files, " + std::to_string(dirs.size()) +
                             " dirs under " + p + ")\n" + body);
}

// ---------- path_info ----------

std::string format_local_time(std::time_t t) {
  // localtime_r fills this function's own tm, where localtime would use one static buffer shared
  // between threads. With a four-digit year the text has 19 characters, so 32 bytes hold it.
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// A comma goes before a digit when the digits left, itself included, are a multiple of three. For
// 1234567 that is at i = 1 and i = 4, giving 1,234,567. The test on i prevents a leading comma for
// a number such as 123456.
static std::string group_thousands(std::uint64_t n) {
  std::string d = std::to_string(n), out;
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (i && (d.size() - i) % 3 == 0) out += ',';
    out += d[i];
  }
  return out;
}

// Units are steps of 1024, and the exact count follows in brackets, because the rounded figure
// loses digits: 1536 becomes "1.5 KB (1,536 bytes)".
std::string format_size_text(std::uint64_t n) {
  char buf[64];
  if (n < 1024)
    std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(n));
  else if (n < 1048576ull)
    std::snprintf(buf, sizeof buf, "%.1f KB", static_cast<double>(n) / 1024.0);
  else if (n < 1073741824ull)
    std::snprintf(buf, sizeof buf, "%.2f MB", static_cast<double>(n) / 1048576.0);
  else
    std::snprintf(buf, sizeof buf, "%.2f GB", static_cast<double>(n) / 1073741824.0);
  return std::string(buf) + " (" + group_thousands(n) + " bytes)";
}

// Answers for several paths in one text, with a blank line between blocks. A path that cannot be
// resolved or read gets an ERROR line in its own block and the rest go on. The call counts as a
// success when at least one path could be read.
ToolResult path_info_tool(const std::string& root, const json& args) {
  std::vector<std::string> paths;
  if (args.is_object())
    if (auto it = args.find("paths"); it != args.end() && it->is_array())
      for (const auto& e : *it)
        if (e.is_string()) {
          std::string t(tt::trim(e.get_ref<const std::string&>()));
          if (!t.empty()) paths.push_back(t);
        }
  if (paths.empty()) {
    // `path` is consulted only when `paths` gave no usable string, as with a list of blanks. If
    // arg_path rejects it but it is a string, the raw text goes on, so the loop below can report
    // on it by name.
    if (auto p = arg_path(args))
      paths.push_back(*p);
    else if (args.is_object() && args.contains("path") && args["path"].is_string())
      paths.push_back(args["path"].get<std::string>());
    else
      return ToolResult::failure("missing arg `path` or `paths`");
  }
  bool f_type = true, f_created = true, f_modified = true, f_size = true;
  std::vector<std::string> unknown;  // asked for, but not a field of this tool: named, never dropped
  if (args.is_object())
    if (auto it = args.find("fields"); it != args.end() && it->is_array() &&
                                       std::any_of(it->begin(), it->end(), [](const json& e) { return e.is_string(); })) {
      // All four fields are on by default, and a list with at least one string narrows them to
      // those named. An empty list keeps all four, while ["size", "owner"] prints the size and a
      // line saying that owner is not given.
      f_type = f_created = f_modified = f_size = false;
      for (const auto& e : *it) {
        if (!e.is_string()) continue;
        const std::string w = tt::lower_ascii(tt::trim(e.get_ref<const std::string&>()));
        if (w == "type" || w == "kind") f_type = true;
        if (w == "created" || w == "create" || w == "creation" || w == "ctime") f_created = true;
        if (w == "modified" || w == "mtime" || w == "updated" || w == "mod") f_modified = true;
        const bool size = w == "size" || w == "bytes" || w == "length";
        if (size) f_size = true;
        const bool known = w == "type" || w == "kind" || w == "created" || w == "create" || w == "creation" ||
                           w == "ctime" || w == "modified" || w == "mtime" || w == "updated" || w == "mod" || size;
        if (!known) unknown.push_back(std::string(tt::trim(e.get_ref<const std::string&>())));
      }
    }
  std::string out;
  bool any_good = false;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& p = paths[i];
    if (i) out += "\n\n";
    auto resolved = resolve_existing_path(root, p);
    if (!resolved) {
      out += p + "\n  ERROR: " + resolved.error();
      continue;
    }
    struct statx sx{};
    // statx can return a creation time, which plain stat has no field for. With flags of 0 a final
    // symbolic link is followed, so type, times and size belong to its target.
    if (::statx(AT_FDCWD, resolved->c_str(), 0, STATX_ALL, &sx) != 0) {
      out += p + "\n  ERROR: " + std::string(std::strerror(errno));
      continue;
    }
    any_good = true;
    out += p;
    const bool is_dir = S_ISDIR(sx.stx_mode), is_file = S_ISREG(sx.stx_mode);
    const char* other = S_ISFIFO(sx.stx_mode)  ? "other (a named pipe)"
                        : S_ISSOCK(sx.stx_mode) ? "other (a socket)"
                        : S_ISCHR(sx.stx_mode) || S_ISBLK(sx.stx_mode) ? "other (a device)"
                                                                        : "other";
    if (f_type) out += std::string("\n  type: ") + (is_dir ? "dir" : is_file ? "file" : other);
    if (f_created) {
      // Not every filesystem records a creation time, and the mask tells whether it was filled in.
      // Otherwise the inode change time is printed, which also moves when permissions or the name
      // change.
      std::time_t t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec;
      out += "\n  created: " + format_local_time(t);
    }
    if (f_modified) out += "\n  modified: " + format_local_time(sx.stx_mtime.tv_sec);
    // A directory's own size says nothing about the files in it, so a dash stands in its place.
    if (f_size) out += "\n  size: " + (is_dir ? std::string("—") : format_size_text(sx.stx_size));
    for (const auto& u : unknown)
      out += "\n  " + u + ": not given (path_info gives type, created, modified and size" +
             (is_file || is_dir ? std::string(")") : std::string("; this is not a regular file, whose bytes could be read)"));
  }
  return any_good ? ToolResult::success(out) : ToolResult::failure(out);
}

// ---------- write_file and create_dir ----------

ToolResult write_file_tool(const std::string& root, const json& args) {
  auto rel = arg_path(args);
  if (!rel) return ToolResult::failure(rel.error());
  // The content is checked before the path is resolved, so a call without it ends before any work
  // on the disk.
  auto content = arg_content(args);
  if (!content) return ToolResult::failure(content.error());
  auto path = resolve_project_path(root, *rel, true);
  if (!path) return ToolResult::failure(path.error());
  std::error_code ec;
  if (fs::is_directory(*path, ec)) return ToolResult::failure("`" + *rel + "` is a directory");
  if (auto s = write_project_file(*path, *content); !s) return ToolResult::failure(s.error());
  // The figure is in bytes, not characters: a single "é" in UTF-8 counts as 2.
  return ToolResult::success("wrote " + std::to_string(content->size()) + " bytes to " + *rel +
                             "\nfull path: " + path->string());
}

ToolResult create_dir_tool(const std::string& root, const json& args) {
  auto rel = arg_path(args);
  if (!rel) return ToolResult::failure(rel.error());
  const std::string folder = normalize_rel_path(*rel);
  if (folder.empty() || folder == ".") return ToolResult::failure("cannot create project root");
  // An absolute path names that place, never a folder below the project: outside the project it
  // escapes, inside it is refused as every new path that is absolute is.
  {
    // The result has two layers: an error, a set value for an absolute path inside the project, or
    // an unset value for a relative path, the only case that goes on. It tests the argument as
    // given, not the normalised `folder`.
    auto absolute = absolute_in_project(root, *rel);
    if (!absolute) return ToolResult::failure(absolute.error());
    if (*absolute) return ToolResult::failure("absolute paths are not allowed");
  }
  // Checked before resolution creates anything.
  {
    // Folding ".." first exposes the real target: a folder of "src/../.git/x" becomes ".git/x" and
    // is refused. Whole parts are compared, so ".github" passes.
    fs::path lexical = fs::path(folder).lexically_normal();
    for (const auto& part : lexical)
      if (part == ".git" || part == ".agentdesk")
        return ToolResult::failure("refused: `" + folder + "` lies in .git or .agentdesk, which tools do not change");
  }
  // The marker name only makes a file path whose parent is the wanted folder. This function never
  // writes such a file.
  auto marker = resolve_project_path(root, folder + "/.agentdesk_dir_marker", true);
  if (!marker) return ToolResult::failure(marker.error());
  fs::path parent = marker->parent_path();
  if (parent.empty()) return ToolResult::failure("invalid directory path");
  // The check above saw only the spelling of the path. This one is made on the location that
  // resolution returned.
  if (auto s = refuse_protected(root, parent); !s) return ToolResult::failure(s.error());
  std::error_code ec;
  if (fs::is_regular_file(parent, ec)) return ToolResult::failure("`" + folder + "` exists and is a file");
  // An existing folder is no error for create_directories, so repeating the call succeeds with the
  // same message.
  fs::create_directories(parent, ec);
  if (ec) return ToolResult::failure(error_text(ec));
  return ToolResult::success("created directory `" + folder + "`");
}

// ---------- delete_path ----------

ToolResult delete_path_tool(const std::string& root, std::string_view rel, bool contents_only) {
  auto path = resolve_existing_entry(root, rel);
  if (!path) return ToolResult::failure(path.error());
  if (auto s = refuse_protected(root, *path); !s) return ToolResult::failure(s.error());
  const std::string shown(rel);
  std::error_code ec;
  // The type is that of the entry itself. With fs::status a link to a folder would look like a
  // folder and take the directory branch below.
  auto st = fs::symlink_status(*path, ec);
  if (ec) return ToolResult::failure(error_text(ec));
  if (fs::is_symlink(st)) {
    // A link is not a folder to empty: removing it would not keep what the model asked to keep.
    if (contents_only)
      return ToolResult::failure("`" + shown + "` is a symbolic link, not a folder: contents_only empties a folder and keeps it");
    // The link goes, never what it points to.
    fs::remove(*path, ec);
    if (ec) return ToolResult::failure(error_text(ec));
    return ToolResult::success("deleted file `" + shown + "`");
  }
  if (fs::is_regular_file(st)) {
    fs::remove(*path, ec);
    if (ec) return ToolResult::failure(error_text(ec));
    return ToolResult::success("deleted file `" + shown + "`");
  }
  if (!fs::is_directory(st)) return ToolResult::failure("`" + shown + "` is neither a file nor a directory");
  if (contents_only) {
    std::uint64_t files = 0, dirs = 0;
    fs::directory_iterator it(*path, ec);
    if (ec) return ToolResult::failure(error_text(ec));
    // The entries are collected before anything is removed, because the standard leaves open
    // whether an iterator notices changes made to the folder during the loop.
    std::vector<fs::directory_entry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return ToolResult::failure(error_text(ec));
      entries.push_back(*it);
    }
    // The counts cover direct children only: a subfolder with ten files adds one to dirs, and a
    // link to a folder adds one to files. A failure stops the loop, and what was removed before it
    // stays removed.
    for (const auto& e : entries) {
      auto est = e.symlink_status(ec);
      if (ec) return ToolResult::failure(error_text(ec));
      if (fs::is_directory(est)) {
        fs::remove_all(e.path(), ec);
        ++dirs;
      } else {
        fs::remove(e.path(), ec);
        ++files;
      }
      if (ec) return ToolResult::failure(error_text(ec));
    }
    return ToolResult::success("cleared `" + shown + "`: removed " + std::to_string(files) + " file(s) and " +
                               std::to_string(dirs) + " subdir(s); folder kept");
  }
  fs::remove_all(*path, ec);
  if (ec) return ToolResult::failure(error_text(ec));
  return ToolResult::success("deleted directory `" + shown + "` and its contents");
}

// ---------- move_path ----------

Result<MoveRequest> read_move_args(const json& args) {
  // Gives a pointer into args, or null when the key is missing or its value is not a string, so a
  // number under `from` counts as absent.
  auto str = [&](const char* k) -> const json* {
    if (!args.is_object()) return nullptr;
    auto it = args.find(k);
    return it != args.end() && it->is_string() ? &*it : nullptr;
  };
  std::optional<std::string> from;
  // The first key in this order with text that is not blank wins, so a blank `from` still lets
  // `source` be used.
  for (const char* k : {"from", "source", "src", "old_path", "old", "path"})
    if (auto v = str(k); v && !tt::trim(v->get_ref<const std::string&>()).empty()) {
      from = normalize_rel_path(tt::trim(v->get_ref<const std::string&>()));
      break;
    }
  if (!from) return fail("missing arg `from` (source path)");
  if (from->empty() || *from == ".") return fail("cannot move project root");
  // The folder form is tried before the full destination, so `into` wins when `to` is given as
  // well. A blank value means the project root: for a source of "src/a.txt", "docs" gives
  // "docs/a.txt" and "" gives "a.txt".
  for (const char* k : {"into", "dest_dir", "destination_dir", "to_dir"})
    if (auto v = str(k)) {
      const std::string into = normalize_rel_path(tt::trim(v->get_ref<const std::string&>()));
      fs::path name = fs::path(*from).filename();
      if (name.empty() || name == ".." || name == ".") return fail("source path has no file name");
      const std::string n = name.string();
      return MoveRequest{*from, (into.empty() || into == ".") ? n : into + "/" + n};
    }
  for (const char* k : {"to", "dest", "destination", "new_path", "new", "target"})
    if (auto v = str(k)) {
      std::string to = normalize_rel_path(tt::trim(v->get_ref<const std::string&>()));
      // Unlike the folder keys, an empty value here names no place, so the next key is tried.
      if (!to.empty()) return MoveRequest{*from, to};
    }
  return fail("missing arg `to` (full destination path) or `into` (destination folder)");
}

// The target folder is made before its entries, and copy_file without options refuses an existing
// target, so files already there are not overwritten. An error that ends the copy leaves what was
// copied so far in place. The source is not touched here; its removal is left to
// move_project_path.
static Status copy_dir_recursive(const fs::path& src, const fs::path& dst) {
  std::error_code ec;
  fs::create_directories(dst, ec);
  if (ec) return fail(error_text(ec));
  fs::directory_iterator it(src, ec);
  if (ec) return fail(error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(error_text(ec));
    // Asking for the entry's own type keeps the recursion out of linked folders, which could lead
    // elsewhere or back into the tree. A pipe or socket falls to copy_file, which takes only
    // regular files, so it makes the copy fail.
    auto st = it->symlink_status(ec);
    if (ec) return fail(error_text(ec));
    const fs::path target = dst / it->path().filename();
    if (fs::is_symlink(st)) {
      // Links are recreated as links, so none is lost when the source goes.
      fs::copy_symlink(it->path(), target, ec);
    } else if (fs::is_directory(st)) {
      if (auto s = copy_dir_recursive(it->path(), target); !s) return s;
    } else {
      fs::copy_file(it->path(), target, ec);
    }
    if (ec) return fail(error_text(ec));
  }
  return {};
}

ToolResult move_project_path(const std::string& root, std::string from, std::string to) {
  from = normalize_rel_path(from);
  to = normalize_rel_path(to);
  if (from.empty() || from == ".") return ToolResult::failure("cannot move project root");
  if (to.empty() || to == ".") return ToolResult::failure("destination path is empty");
  if (from == to) return ToolResult::success("already at `" + from + "`");
  // The added slash limits the test to real descendants: "a" to "a/b" is refused, while "a" to
  // "ab" goes on.
  if (to.rfind(from + "/", 0) == 0) return ToolResult::failure("cannot move a folder into itself");
  std::error_code ec;
  // A link counts as present even when its target is missing, because its name is taken all the
  // same.
  const auto present = [](const fs::path& p) {
    std::error_code e;
    return fs::exists(fs::symlink_status(p, e));
  };
  auto src = resolve_existing_entry(root, from);
  // A missing source with an existing destination is read as a move already done, so repeating a
  // finished move reports success instead of an error.
  if (!src || !present(*src)) {
    auto dst = resolve_existing_entry(root, to);
    if (dst && present(*dst)) return ToolResult::success("already at `" + to + "`");
    return ToolResult::failure("path not found `" + from + "`. Call list_files and copy an exact relative path.");
  }
  if (auto s = refuse_protected(root, *src); !s) return ToolResult::failure(s.error());
  auto dst = resolve_project_path(root, to, true);
  if (!dst) return ToolResult::failure(dst.error());
  // A rename on POSIX can silently replace an existing file, so a taken destination has to be
  // refused before it.
  if (present(*dst)) {
    if (!present(*src)) return ToolResult::success("already at `" + to + "`");
    return ToolResult::failure("destination `" + to + "` already exists; choose another path or delete it first");
  }
  const std::string done = "moved `" + from + "` → `" + to + "`";
  fs::rename(*src, *dst, ec);
  if (!ec) return ToolResult::success(done);
  // The reason is saved because the next call overwrites `ec`. A rename cannot cross filesystems,
  // and the copying below serves that case. A link or a special file is not copied and ends in the
  // last failure with this reason.
  const std::string r = error_text(ec);
  auto st = fs::symlink_status(*src, ec);
  if (fs::is_regular_file(st)) {
    fs::copy_file(*src, *dst, ec);
    if (ec) return ToolResult::failure("move failed: " + r + "; copy: " + error_text(ec));
    fs::remove(*src, ec);
    // Both source and destination exist at this point, so the text sets this case apart from a
    // copy that failed.
    if (ec) return ToolResult::failure("copied but failed to remove source: " + error_text(ec));
    return ToolResult::success(done);
  }
  if (fs::is_directory(st)) {
    if (auto s = copy_dir_recursive(*src, *dst); !s) return ToolResult::failure("move failed: " + r + "; copy: " + s.error());
    fs::remove_all(*src, ec);
    if (ec) return ToolResult::failure("copied but failed to remove source: " + error_text(ec));
    return ToolResult::success(done);
  }
  return ToolResult::failure("move failed: " + r);
}

Status snapshot_move_destination(TurnCheckpoint& checkpoint, const std::string& root, std::string_view from,
                                 std::string_view to) {
  // Type and contents are read from the source, so this has to run before the move. Afterwards the
  // source is gone, and the function would return success with nothing recorded.
  const fs::path src = fs::path(root) / std::string(from);
  std::error_code ec;
  auto st = fs::symlink_status(src, ec);
  // A file or a link (kept as a link) arrives as one name.
  if (fs::is_regular_file(st) || fs::is_symlink(st)) return snapshot_file(checkpoint, to);
  if (!fs::is_directory(st)) return {};
  // Every file and link that arrives at the destination is recorded, so a rollback leaves no copy.
  fs::recursive_directory_iterator it(src, ec), end;
  if (ec) return fail(error_text(ec));
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(error_text(ec));
    auto est = it->symlink_status(ec);
    if (fs::is_directory(est) || (!fs::is_regular_file(est) && !fs::is_symlink(est))) continue;
    // The path below the source is carried over to the destination: moving "a" to "b" with a file
    // at a/x/y.txt gives "x/y.txt" here and records "b/x/y.txt".
    const fs::path rel = it->path().lexically_relative(src);
    if (auto s = snapshot_file(checkpoint, std::string(to) + "/" + rel.generic_string()); !s) return s;
  }
  return {};
}

}  // namespace wd::agent_desk
