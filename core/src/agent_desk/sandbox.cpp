/*
 * Turns paths given relative to a project folder into canonical ones, and reads, writes, walks and
 * sorts the files there. The resolvers first canonicalise the root, then resolve links in the
 * given path, and only then compare the two with path_within, which looks at nothing but path
 * components. resolve_existing_path and resolve_project_path add the refusals for private and
 * protected folders. The read and write helpers do no containment check of their own, except
 * read_file_inside, so a path has to be resolved before it reaches them. Failures come back as
 * result values holding text meant for display.
 */
#include "agent_desk/sandbox.hpp"

#include <sys/stat.h>

#include <cstring>

#include "common/store.hpp"

namespace wd::agent_desk {

std::string error_text(const std::error_code& ec) { return ec.message(); }

// Follows the links at the last component by hand until a name is left that is no link, then hands
// that name to the atomic writer. Renaming over the link itself would replace the link with a
// plain file. A name that does not exist yet ends the loop at once and is created.
Status write_project_file(const fs::path& given, std::string_view bytes) {
  // A link inside the project (the resolver has checked where it leads) is written where it points,
  // and the link stays.
  std::error_code ec;
  fs::path path = given;
  for (int hops = 0; fs::is_symlink(fs::symlink_status(path, ec)); ++hops) {
    // Up to 40 links are followed; if the name reached after the fortieth is still a link, the
    // write fails, so a loop such as a -> b -> a ends.
    if (hops == 40) return fail("too many levels of symbolic links");
    const fs::path to = fs::read_symlink(path, ec);
    if (ec) return fail(error_text(ec));
    const fs::path next = (to.is_absolute() ? to : path.parent_path() / to).lexically_normal();
    // Only the parent is canonicalised. The last name stays as written, so the next round can see
    // whether it is a link again, even when its target is missing.
    path = fs::weakly_canonical(next.parent_path(), ec) / next.filename();
    if (ec) return fail(error_text(ec));
  }
  store::WriteOptions options;
  options.owner_only = false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail("`" + path.filename().string() + "` is a directory");
    // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100755
    // becomes 0755. For a new file lstat fails and the mode option keeps its default.
    options.mode = static_cast<int>(st.st_mode & 07777);
  }
  return store::write_atomic(path, bytes, options);
}

namespace {
// Both the refusal in read_file_inside and its recogniser use this text, so a change of wording
// keeps them in step.
constexpr std::string_view kOutsideLink = " is a symbolic link that leads outside the project";
}

bool is_outside_link_refusal(std::string_view error) { return error.find(kOutsideLink) != std::string_view::npos; }

// The containment check runs on the canonical path, and that same path is then read, so links in
// the given name are not followed a second time. A missing file fails in canonical, before the
// check.
Result<std::string> read_file_inside(const fs::path& root, const fs::path& file, std::uint64_t max_bytes) {
  auto base = canonical_root(root);
  if (!base) return fail(base.error());
  std::error_code ec;
  const fs::path real = fs::canonical(file, ec);
  if (ec) return fail(error_text(ec));
  if (!path_within(*base, real)) {
    std::string rel = file.lexically_relative(root).generic_string();
    // A file that is not below the root as written has no useful relative name, so its bare file
    // name is shown.
    if (rel.empty() || rel.starts_with("..")) rel = file.filename().string();
    return fail("`" + rel + "`" + std::string(kOutsideLink));
  }
  return read_project_file(real, max_bytes);
}

namespace {

// The store reader names the whole path; a tool's answer names the file and the reason.
std::string project_read_failure(const fs::path& path, std::string reason) {
  // The prefix has to go first, because the tests below compare the reason from its first
  // character.
  if (const std::string prefix = "Cannot read " + path.string() + ": "; reason.starts_with(prefix))
    reason.erase(0, prefix.size());
  const std::string name = "`" + path.filename().string() + "`";
  if (reason == "not a regular file") {
    struct stat st {};
    // Stays as the answer when stat fails, for instance because the entry has vanished since the
    // read was tried.
    const char* kind = "not a file";
    if (::stat(path.c_str(), &st) == 0)
      kind = S_ISFIFO(st.st_mode) ? "a named pipe" : S_ISSOCK(st.st_mode) ? "a socket" : "a device";
    return name + " is not a regular file (" + kind + ")";
  }
  if (reason.starts_with("larger than")) return name + " is " + reason + "; not read";
  return reason;
}

}  // namespace

Result<std::string> read_project_file(const fs::path& path, std::uint64_t max_bytes) {
  auto bytes = store::read_file(path, static_cast<std::size_t>(max_bytes));
  if (bytes) return bytes;
  return fail(project_read_failure(path, bytes.error()));
}

Result<std::string> read_project_file_start(const fs::path& path, std::size_t max_bytes) {
  auto bytes = store::read_file_start(path, max_bytes);
  if (bytes) return bytes;
  return fail(project_read_failure(path, bytes.error()));
}

// Compares text only and resolves nothing, so both paths should be canonical. Going by components
// keeps /a/project out of /a/proj, which a plain string prefix test would let in.
bool path_within(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator of the root
    // A path that runs out before the root does is an ancestor of it, not inside it.
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

Result<fs::path> canonical_root(const fs::path& root) {
  std::error_code ec;
  fs::path c = fs::canonical(root, ec);
  if (ec) return fail("project folder: " + error_text(ec));
  return c;
}

static std::string not_found_text(std::string_view rel, const std::error_code& ec) {
  return "path not found `" + std::string(rel) + "`: " + error_text(ec) +
         ". Call list_files path=\".\" and use an exact relative path from the listing (do not invent folders "
         "like data/ or 会议文档/).";
}

// Joining an absolute text replaces the base, so containment is decided after canonical has
// removed links and "..". An absolute path that lands inside the project is therefore accepted.
Result<fs::path> resolve_existing_path(const fs::path& root, std::string_view rel) {
  auto base = canonical_root(root);
  if (!base) return fail(base.error());
  std::error_code ec;
  fs::path c = fs::canonical(*base / fs::path(std::string(rel)), ec);
  if (ec) return fail(not_found_text(rel, ec));
  if (!path_within(*base, c)) return fail("path escapes project root");
  if (auto s = refuse_private(*base, c); !s) return fail(s.error());
  return c;
}

Result<fs::path> resolve_existing_entry(const fs::path& root, std::string_view rel) {
  auto base = canonical_root(root);
  if (!base) return fail(base.error());
  fs::path joined = (*base / fs::path(std::string(rel))).lexically_normal();
  // "src/" ends in an empty component; stepping up makes src the last name.
  if (joined.filename().empty() && joined.has_parent_path()) joined = joined.parent_path();
  const fs::path name = joined.filename();
  if (name.empty() || name == "." || name == ".." || !joined.has_parent_path()) return resolve_existing_path(root, rel);
  std::error_code ec;
  fs::path parent = fs::canonical(joined.parent_path(), ec);
  if (ec) return fail(not_found_text(rel, ec));
  // For "." the joined path is the project folder itself, whose parent lies outside, so it is
  // refused here.
  if (!path_within(*base, parent)) return fail("path escapes project root");
  fs::path result = parent / name;
  // The status is that of the entry, so a link whose target is gone still counts as existing.
  auto st = fs::symlink_status(result, ec);
  if (!ec && !fs::exists(st)) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (ec) return fail(not_found_text(rel, ec));
  if (!path_within(*base, result)) return fail("path escapes project root");
  return result;
}

// Checks run from cheap to costly: the text alone, then the deepest existing folder, then
// protected places, and only then are folders made. The parent is resolved again afterwards, and
// links at the last name are followed for checking.
Result<fs::path> resolve_project_path(const fs::path& root, std::string_view rel, bool protect, bool create) {
  auto base = canonical_root(root);
  if (!base) return fail(base.error());
  const fs::path relp{std::string(rel)};
  if (relp.is_absolute() || relp.has_root_name() || relp.has_root_directory())
    return fail("absolute paths are not allowed");
  // Counts how deep the text stands below the root. "a/../b" goes 1, 0, 1 and passes; "a/../../b"
  // reaches -1 and is refused. Links are invisible to this count, hence the canonical checks
  // further down.
  int depth = 0;
  for (const auto& part : relp) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (--depth < 0) return fail("path escapes project root");
    } else {
      ++depth;
    }
  }
  fs::path joined = *base / relp;
  if (joined.filename().empty() && joined.has_parent_path()) joined = joined.parent_path();
  fs::path name = joined.filename();
  if (name == "..") return fail("path has no file name");
  if (name == ".") {
    // "a/." names the folder a itself: its own name below its parent.
    joined = joined.parent_path().lexically_normal();
    // "a/./." leaves "a/" after the step above, whose last component is empty, so one more step up
    // is needed.
    if (joined.filename().empty() && joined.has_parent_path()) joined = joined.parent_path();
    name = joined.filename();
  }
  if (name.empty()) return fail("path has no file name");
  fs::path parent = joined.has_parent_path() ? joined.parent_path() : *base;
  std::error_code ec;
  // Climbs to the deepest folder that exists, since canonical needs an existing path.
  fs::path probe = parent;
  while (!fs::exists(probe, ec)) {
    if (!probe.has_parent_path() || probe.parent_path() == probe) break;
    probe = probe.parent_path();
  }
  fs::path probe_c = fs::canonical(probe, ec);
  // Has to come before create_directories. With a link out -> /tmp, "out/x/y.txt" stops at out,
  // resolves to /tmp and is refused before x is made there.
  if (ec || !path_within(*base, probe_c)) return fail("path escapes project root");
  // With only a present, "a/b/c.txt" gives the probe a and the rest b, so the planned path is
  // a/b/c.txt below the canonical root.
  if (protect) {
    // The folders still missing hold no links, so their names can be joined as written.
    const fs::path planned = (probe_c / parent.lexically_relative(probe) / name).lexically_normal();
    if (auto s = refuse_protected(*base, planned); !s) return fail(s.error());
  }
  if (!create && !fs::exists(parent, ec)) {
    // Nothing below the deepest existing folder exists, so nothing there is a link.
    return (probe_c / parent.lexically_relative(probe) / name).lexically_normal();
  }
  if (create) fs::create_directories(parent, ec);
  if (ec) return fail(error_text(ec));
  fs::path parent_c = fs::canonical(parent, ec);
  if (ec) return fail("parent path: " + error_text(ec));
  if (!path_within(*base, parent_c)) return fail("path escapes project root");
  fs::path result = parent_c / name;
  // An existing link as the last component: whatever is written goes where it points, also when
  // the target does not exist yet (weakly_canonical would stop at such a link).
  fs::path follow = result;
  bool is_link = false;
  // Same hop by hop walk as in write_project_file, but here it only finds the final target for the
  // checks; nothing is written.
  for (int hops = 0;; ++hops) {
    auto st = fs::symlink_status(follow, ec);
    if (ec || !fs::is_symlink(st)) break;
    is_link = true;
    if (hops == 40) return fail("path escapes project root");
    fs::path t = fs::read_symlink(follow, ec);
    if (ec) return fail("path escapes project root");
    fs::path next = (t.is_absolute() ? t : follow.parent_path() / t).lexically_normal();
    if (next.filename().empty() && next.has_parent_path()) next = next.parent_path();
    follow = fs::weakly_canonical(next.parent_path(), ec) / next.filename();
    if (ec) return fail("path escapes project root");
  }
  if (is_link) {
    fs::path target = fs::weakly_canonical(follow, ec);
    if (ec || !path_within(*base, target)) return fail("path escapes project root");
    // The earlier check saw the link's own name, so a link such as notes -> .git/config is caught
    // only here.
    if (protect)
      if (auto s = refuse_protected(*base, target); !s) return fail(s.error());
  }
  // The link's own path is returned, not its target; write_project_file follows it when writing.
  return result;
}

// Works on text alone: "\src\a\" becomes "src/a", "././a" becomes "a", and a text of slashes only
// becomes empty. ".." is left in place.
std::string normalize_rel_path(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c == '\\') c = '/';
  std::size_t b = s.find_first_not_of('/');
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of('/');
  s = s.substr(b, e - b + 1);
  while (s.rfind("./", 0) == 0) s.erase(0, 2);
  return s;
}

Status refuse_protected(const fs::path& root, const fs::path& resolved) {
  auto base = canonical_root(root);
  if (!base) return fail(base.error());
  fs::path rel = resolved.lexically_relative(*base);
  if (rel.empty() || rel == ".") return fail("refused: the project folder itself cannot be changed by this tool");
  for (const auto& part : rel) {
    if (part == ".git" || part == ".agentdesk")
      return fail("refused: `" + rel.generic_string() + "` lies in .git or .agentdesk, which tools do not change");
  }
  return {};
}

Result<std::optional<fs::path>> absolute_in_project(const fs::path& root, std::string_view text) {
  std::string slashed(text);
  for (char& c : slashed)
    if (c == '\\') c = '/';
  const fs::path given(slashed);
  if (!given.is_absolute() && !given.has_root_name() && !given.has_root_directory()) return std::optional<fs::path>();
  auto base = canonical_root(root);
  if (!base) return fail(base.error());
  std::error_code ec;
  // The weak form accepts a path whose last parts do not exist yet.
  const fs::path target = fs::weakly_canonical(given, ec);
  if (ec || !path_within(*base, target)) return fail("path escapes project root");
  return std::optional<fs::path>(target);
}

Status refuse_private(const fs::path& root, const fs::path& resolved) {
  auto base = canonical_root(root);
  if (!base) return fail(base.error());
  const fs::path rel = resolved.lexically_relative(*base);
  // Only the first component counts, unlike in refuse_protected, and .git is not refused here.
  if (!rel.empty() && *rel.begin() == ".agentdesk")
    return fail("refused: `" + rel.generic_string() + "` lies in .agentdesk, the agent's own folder, which tools do not read");
  return {};
}

bool is_walk_skip_name(std::string_view name) {
  for (auto n : kWalkSkipNames)
    if (n == name) return true;
  return false;
}

// Returns false once the visitor wants to stop, and each level passes that up. An unreadable
// folder does not end the walk by itself: the visitor gets the error and decides.
static bool walk_dir(const fs::path& dir, const std::function<bool(const WalkEntry&)>& visit) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return visit(WalkEntry{dir, {}, ec});
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return visit(WalkEntry{dir, {}, ec});
    const fs::path p = it->path();
    // Tested before the type is known, so a plain file named build is left out too.
    if (is_walk_skip_name(p.filename().string())) continue;
    std::error_code sec;
    auto st = it->symlink_status(sec);
    if (!visit(WalkEntry{p, st, {}})) return false;
    // The status does not follow links, so a link to a folder is visited but not entered, and link
    // cycles cannot trap the recursion.
    if (fs::is_directory(st) && !walk_dir(p, visit)) return false;
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops with the error
  // still set and it is reported here.
  if (ec) return visit(WalkEntry{dir, {}, ec});
  return true;
}

// The start is not tested against the skip names, so a walk may begin inside build. A start that
// is a link is visited but not entered.
void walk_project(const fs::path& start, const std::function<bool(const WalkEntry&)>& visit) {
  std::error_code ec;
  auto st = fs::symlink_status(start, ec);
  if (!visit(WalkEntry{start, st, {}})) return;
  if (fs::is_directory(st)) walk_dir(start, visit);
}

static bool is_digit(char c) { return c >= '0' && c <= '9'; }
static char fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Walks both names together, comparing a digit run as one unit whenever both sides have one, and
// otherwise single folded bytes.
static int natural_compare(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && is_digit(a[ie])) ++ie;
      while (je < b.size() && is_digit(b[je])) ++je;
      std::string_view ra = a.substr(i, ie - i), rb = b.substr(j, je - j);
      std::size_t za = ra.find_first_not_of('0'), zb = rb.find_first_not_of('0');
      std::string_view va = za == std::string_view::npos ? "0" : ra.substr(za);
      std::string_view vb = zb == std::string_view::npos ? "0" : rb.substr(zb);
      // Without leading zeros the longer run is the larger number, and equal lengths compare as
      // text. So file9 comes before file10, and no run is too long, since nothing is converted to
      // an integer.
      if (va.size() != vb.size()) return va.size() < vb.size() ? -1 : 1;
      if (int c = va.compare(vb); c != 0) return c < 0 ? -1 : 1;
      // Equal values with different padding still get an order: a7 comes before a07.
      if (ra.size() != rb.size()) return ra.size() < rb.size() ? -1 : 1;
      i = ie;
      j = je;
      continue;
    }
    // Unsigned values put the bytes of non-ASCII UTF-8 text after ASCII whether char is signed or
    // not.
    unsigned char ca = static_cast<unsigned char>(fold(a[i])), cb = static_cast<unsigned char>(fold(b[j]));
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

// Names that differ only in ASCII case are equivalent, so a sort that must keep their order has to
// be stable.
bool natural_less(std::string_view a, std::string_view b) { return natural_compare(a, b) < 0; }

}  // namespace wd::agent_desk
