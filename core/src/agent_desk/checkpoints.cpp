#include "agent_desk/checkpoints.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>

#include "agent_desk/agent_lists.hpp"
#include "agent_desk/line_diff.hpp"
#include "common/json.hpp"
#include "common/store.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"

namespace wd::agent_desk {

namespace fs = std::filesystem;
using json::Json;

namespace {

std::uint64_t now_secs() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// A folder name we made ourselves: no separators, not "." or "..".
bool plain_name(std::string_view s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string_view::npos &&
         s.find('\\') == std::string_view::npos && s.find('\0') == std::string_view::npos;
}

// A project-relative path, "/" separated, that stays inside the project; none otherwise. A ".."
// takes back the name before it ("a/../b" is "b"), as the sandbox reads it.
std::optional<std::string> clean_rel(std::string_view raw) {
  std::string s(raw);
  std::replace(s.begin(), s.end(), '\\', '/');
  if (s.empty() || s.front() == '/' || s.find('\0') != std::string::npos) return std::nullopt;
  if (s.size() >= 2 && s[1] == ':') return std::nullopt;  // a drive letter
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= s.size()) {
    auto slash = s.find('/', start);
    std::string part = s.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (parts.empty()) return std::nullopt;
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : "/") + part;
  return out;
}

std::string err_text(const std::error_code& ec, const fs::path& p) { return p.string() + ": " + ec.message(); }

Json manifest_json(const CheckpointManifest& m) {
  Json files = Json::array();
  for (const auto& f : m.files) {
    Json e{{"rel", f.rel}, {"created", f.created}, {"size", f.size}};
    if (f.link) e["link"] = *f.link;
    files.push_back(std::move(e));
  }
  Json out{{"id", m.id}, {"chat_id", m.chat_id}, {"created_at", m.created_at}, {"files", std::move(files)}};
  if (!m.created_dirs.empty()) out["created_dirs"] = m.created_dirs;
  if (!m.kept_dirs.empty()) out["kept_dirs"] = m.kept_dirs;
  return out;
}

Result<CheckpointManifest> read_manifest(const fs::path& dir) {
  auto text = store::read_file(dir / "manifest.json");
  if (!text) return fail(text.error());
  auto doc = json::parse_strict(*text, json::kStoreDepth);
  if (!doc) return fail("manifest.json: " + doc.error());
  CheckpointManifest m;
  json::Reader r(*doc, "manifest");
  r.required("id", m.id).field("chat_id", m.chat_id).field("created_at", m.created_at).with("files", [&](const Json& v) {
    if (!v.is_array()) return std::string("expected a list");
    for (const auto& f : v) {
      CheckpointFileEntry e;
      json::Reader fr(f, "file");
      fr.required("rel", e.rel).field("created", e.created).field("size", e.size).field("link", e.link);
      if (!fr.ok()) return fr.error();
      m.files.push_back(std::move(e));
    }
    return std::string();
  }).field("created_dirs", m.created_dirs).field("kept_dirs", m.kept_dirs);
  if (!r.ok()) return fail("manifest.json: " + r.error());
  return m;
}

Status write_manifest(TurnCheckpoint& cp) {
  auto files = cp.manifest.files;
  sort_file_entries(files);
  CheckpointManifest m = cp.manifest;
  m.files = std::move(files);
  return store::write_atomic(cp.dir / "manifest.json", json::to_pretty(manifest_json(m)));
}

std::string chat_folder(std::string_view chat_id) { return chat_id.empty() ? std::string("_none") : std::string(chat_id); }

Result<fs::path> checkpoint_folder(const fs::path& project, std::string_view chat_id, std::string_view id) {
  if (!chat_id.empty() && !plain_name(chat_id)) return fail("bad chat id `" + std::string(chat_id) + "`");
  if (!plain_name(id)) return fail("bad checkpoint id `" + std::string(id) + "`");
  fs::path dir = checkpoints_dir(project, chat_id) / std::string(id);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return fail("checkpoint `" + std::string(id) + "` not found");
  return dir;
}


// The entry at a path, links not followed; none when nothing is there.
fs::file_status entry_status(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec);
}

bool is_real_dir(const fs::file_status& st) { return fs::is_directory(st) && !fs::is_symlink(st); }

// Writes a stored copy back over the project file: a temporary file beside it, then a rename.
Status put_back(const fs::path& blob, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(err_text(ec, target.parent_path()));
  fs::path tmp = target;
  tmp += ".agentdesk-restore";
  fs::remove(tmp, ec);  // never written through a link left under that name
  fs::copy_file(blob, tmp, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail(err_text(ec, tmp));
  fs::rename(tmp, target, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return fail("cannot restore " + target.string());
  }
  return {};
}

// Puts a recorded link back as a link, in place of whatever file or link is there now.
Status put_link_back(const std::string& link, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(err_text(ec, target.parent_path()));
  if (fs::exists(entry_status(target))) {
    fs::remove(target, ec);
    if (ec) return fail(err_text(ec, target));
  }
  fs::create_symlink(fs::path(link), target, ec);
  if (ec) return fail(err_text(ec, target));
  return {};
}

// The folder a file is written into lies inside the project, links resolved.
bool parent_inside(const fs::path& project, const fs::path& target) {
  std::error_code ec;
  fs::path root = fs::weakly_canonical(project, ec);
  if (ec) return false;
  fs::path parent = fs::weakly_canonical(target.parent_path(), ec);
  if (ec) return false;
  auto r = root.begin();
  auto p = parent.begin();
  for (; r != root.end(); ++r, ++p)
    if (p == parent.end() || *p != *r) return false;
  return true;
}

// Whether `path` is `root` or lies below it, component by component.
bool within(const fs::path& root, const fs::path& path) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p)
    if (p == path.end() || *p != *r) return false;
  return true;
}

bool in_own_folders(std::string_view rel) {
  const std::string_view first = rel.substr(0, rel.find('/'));
  return first == ".git" || first == ".agentdesk";
}

struct RestoreCount {
  std::size_t written = 0;
  std::size_t removed = 0;
  std::size_t dirs_made = 0;
  std::size_t dirs_removed = 0;
};

// One entry of a restore, checked before any entry is written.
struct RestorePlan {
  const CheckpointFileEntry* entry = nullptr;
  std::string rel;
  fs::path target;
  fs::path blob;
};

Result<RestorePlan> plan_entry(const fs::path& project, const fs::path& dir, const CheckpointFileEntry& e) {
  auto rel = clean_rel(e.rel);
  if (!rel) return fail("refusing path `" + e.rel + "`: it leaves the project");
  if (in_own_folders(*rel)) return fail("refusing path `" + e.rel + "`: tools do not change .git or .agentdesk");
  RestorePlan plan{&e, *rel, project / *rel, dir / "files" / *rel};
  if (!parent_inside(project, plan.target)) return fail("refusing path `" + e.rel + "`: it leaves the project");
  const fs::file_status now = entry_status(plan.target);
  if (is_real_dir(now)) return fail("refusing path `" + *rel + "`: it is a folder now");
  if (e.created || e.link) return plan;
  if (!fs::is_regular_file(entry_status(plan.blob)) || !parent_inside(dir, plan.blob)) return fail("missing blob " + *rel);
  // A link is never replaced by a file: that would cut what it points to out of the project.
  if (fs::is_symlink(now)) return fail("refusing path `" + *rel + "`: it is a symbolic link now, not the file recorded");
  return plan;
}

Result<std::string> apply_entry(const RestorePlan& plan, RestoreCount& count) {
  const CheckpointFileEntry& e = *plan.entry;
  std::error_code ec;
  if (e.created) {
    if (fs::exists(entry_status(plan.target))) {
      fs::remove(plan.target, ec);
      if (ec) return fail(err_text(ec, plan.target));
    }
    ++count.removed;
    return "removed `" + plan.rel + "` (was created this turn)";
  }
  if (auto s = e.link ? put_link_back(*e.link, plan.target) : put_back(plan.blob, plan.target); !s) return fail(s.error());
  ++count.written;
  return "restored `" + plan.rel + "`";
}

// The folders the turn made, deepest first, removed where they are empty now.
std::size_t remove_created_dirs(const fs::path& project, const CheckpointManifest& m) {
  std::vector<std::string> dirs;
  for (const auto& d : m.created_dirs)
    if (auto rel = clean_rel(d); rel && !in_own_folders(*rel)) dirs.push_back(*rel);
  std::sort(dirs.begin(), dirs.end(), [](const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
  });
  std::size_t removed = 0;
  for (const auto& rel : dirs) {
    const fs::path dir = project / rel;
    std::error_code ec;
    if (!is_real_dir(entry_status(dir)) || !parent_inside(project, dir) || !fs::is_empty(dir, ec) || ec) continue;
    if (fs::remove(dir, ec)) ++removed;
  }
  return removed;
}

// The kept folders checked before anything is written: each stays inside the project and has no
// file or link in its place now.
Result<std::vector<fs::path>> plan_kept_dirs(const fs::path& project, const CheckpointManifest& m) {
  std::vector<fs::path> out;
  for (const auto& d : m.kept_dirs) {
    auto rel = clean_rel(d);
    if (!rel) return fail("refusing path `" + d + "`: it leaves the project");
    if (in_own_folders(*rel)) return fail("refusing path `" + d + "`: tools do not change .git or .agentdesk");
    const fs::path dir = project / *rel;
    if (!parent_inside(project, dir)) return fail("refusing path `" + d + "`: it leaves the project");
    const fs::file_status now = entry_status(dir);
    if (fs::exists(now) && !is_real_dir(now)) return fail("refusing path `" + *rel + "`: it is not a folder now");
    out.push_back(dir);
  }
  // Outermost first, so each folder is made inside one already checked.
  std::sort(out.begin(), out.end());
  return out;
}

// Makes the kept folders that are missing, one level at a time: a link that appeared in the
// meantime is never followed.
Status make_kept_dirs(const fs::path& project, const std::vector<fs::path>& dirs, RestoreCount& count) {
  for (const auto& dir : dirs) {
    const fs::file_status now = entry_status(dir);
    if (is_real_dir(now)) continue;
    if (fs::exists(now)) return fail("refusing path `" + dir.lexically_relative(project).generic_string() + "`: it is not a folder now");
    if (!parent_inside(project, dir)) return fail("refusing path `" + dir.lexically_relative(project).generic_string() + "`: it leaves the project");
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(err_text(ec, dir));
    ++count.dirs_made;
  }
  return {};
}

}  // namespace

fs::path checkpoints_dir(const fs::path& project, std::string_view chat_id) {
  return project / ".agentdesk" / "checkpoints" / chat_folder(chat_id);
}

Result<TurnCheckpoint> begin_checkpoint(const fs::path& project, std::string_view chat_id) {
  if (!chat_id.empty() && !plain_name(chat_id)) return fail("bad chat id `" + std::string(chat_id) + "`");
  (void)put_back_kept_checkpoints();  // what a command cut short by the end of Workdeck kept aside
  std::error_code ec;
  if (!fs::is_directory(project, ec)) return fail("project folder not found: " + project.string());
  TurnCheckpoint cp;
  cp.project = project;
  cp.manifest.chat_id = std::string(chat_id);
  cp.manifest.created_at = now_secs();
  if (auto s = ensure_agent_folder(project); !s) return fail(s.error());
  fs::path parent = checkpoints_dir(project, chat_id);
  fs::create_directories(parent, ec);
  if (ec) return fail(err_text(ec, parent));
  std::string base = "ckpt_" + std::to_string(cp.manifest.created_at) + "_";
  // Above every number this second already has: a number freed by pruning is not taken again,
  // so a new checkpoint never sorts before older ones.
  unsigned first = 0;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with(base)) continue;
    std::string digits = name.substr(base.size());
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    first = std::max(first, static_cast<unsigned>(std::stoul(digits)) + 1);
  }
  ec.clear();
  for (unsigned n = first;; ++n) {
    cp.manifest.id = base + std::to_string(n);
    cp.dir = parent / cp.manifest.id;
    // create_directory answers false for an existing folder: two turns in one second keep both.
    if (fs::create_directory(cp.dir, ec)) break;
    if (ec) return fail(err_text(ec, cp.dir));
  }
  if (auto s = write_manifest(cp); !s) return fail(s.error());
  return cp;
}

namespace {

// The sandbox's refusal of a path text that clean_rel does not take.
std::string refusal_of(std::string_view raw) {
  std::string s(raw);
  std::replace(s.begin(), s.end(), '\\', '/');
  if (!s.empty() && (s.front() == '/' || (s.size() >= 2 && s[1] == ':'))) return "absolute paths are not allowed";
  return "path escapes project root";
}

}  // namespace

namespace {

// Where a project-relative path lies once the links of its folders are resolved: its path below
// the canonical project folder, and the folders still missing above it (outermost first).
struct Placed {
  fs::path root;
  std::string rel;
  std::vector<std::string> missing_dirs;
};

Result<Placed> place_in_project(const fs::path& project, std::string_view raw) {
  auto rel = clean_rel(raw);
  if (!rel) return fail(refusal_of(raw));
  std::error_code ec;
  Placed out;
  out.root = fs::canonical(project, ec);
  if (ec) return fail("project folder: " + ec.message());
  const fs::path lexical(*rel);
  fs::path existing = lexical.parent_path();
  std::vector<fs::path> missing;
  while (!existing.empty() && !fs::exists(entry_status(out.root / existing))) {
    missing.push_back(existing);
    existing = existing.parent_path();
  }
  const fs::path base = fs::canonical(out.root / existing, ec);
  if (ec || !within(out.root, base)) return fail("path escapes project root");
  fs::path placed = base / lexical.lexically_relative(existing);
  out.rel = placed.lexically_relative(out.root).generic_string();
  if (out.rel.empty() || out.rel == "." || out.rel.starts_with("../")) return fail("path escapes project root");
  if (in_own_folders(out.rel))
    return fail("refused: `" + out.rel + "` lies in .git or .agentdesk, which tools do not change");
  const fs::path rel_base = base.lexically_relative(out.root);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    fs::path d = rel_base / it->lexically_relative(existing);
    out.missing_dirs.push_back(d.lexically_normal().generic_string());
  }
  return out;
}

}  // namespace

namespace {

void note_created_dirs(TurnCheckpoint& cp, const std::vector<std::string>& dirs) {
  for (const auto& d : dirs)
    if (std::find(cp.manifest.created_dirs.begin(), cp.manifest.created_dirs.end(), d) == cp.manifest.created_dirs.end())
      cp.manifest.created_dirs.push_back(d);
}

// snapshot_file without the manifest's write, for callers that record many files at once.
Status record_file(TurnCheckpoint& cp, std::string_view raw) {
  auto place = place_in_project(cp.project, raw);
  if (!place) return fail(place.error());
  const std::string& rel = place->rel;
  if (cp.recorded.count(rel)) return {};
  const fs::path src = place->root / rel;
  std::error_code ec;
  CheckpointFileEntry entry;
  entry.rel = rel;
  const fs::file_status st = entry_status(src);
  if (!fs::exists(st)) {
    entry.created = true;
    note_created_dirs(cp, place->missing_dirs);
  } else if (fs::is_symlink(st)) {
    const fs::path target = fs::read_symlink(src, ec);
    if (ec) return fail(err_text(ec, src));
    entry.link = target.string();
  } else if (fs::is_regular_file(st)) {
    fs::path copy = cp.dir / "files" / rel;
    fs::create_directories(copy.parent_path(), ec);
    if (ec) return fail(err_text(ec, copy.parent_path()));
    fs::copy_file(src, copy, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(err_text(ec, src));
    entry.size = fs::file_size(copy, ec);
  } else if (fs::is_directory(st)) {
    return fail("`" + rel + "` is a directory");
  } else {
    return fail("`" + rel + "` is not a regular file");
  }
  cp.manifest.files.push_back(std::move(entry));
  cp.recorded.insert(rel);
  return {};
}

}  // namespace

Status snapshot_file(TurnCheckpoint& cp, std::string_view raw) {
  if (auto s = record_file(cp, raw); !s) return s;
  return write_manifest(cp);
}

Status snapshot_new_dir(TurnCheckpoint& cp, std::string_view raw) {
  // The folder itself is placed as a name below its parent, so the missing folders above it and
  // the folder are what the turn makes.
  std::string text(trim(raw));
  while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  auto place = place_in_project(cp.project, text + "/.agentdesk_dir");
  if (!place) return fail(place.error());
  std::vector<std::string> dirs = place->missing_dirs;
  if (dirs.empty()) return {};  // it is there already: the tool makes nothing
  note_created_dirs(cp, dirs);
  return write_manifest(cp);
}

namespace {

// What lies below a folder that a tool is about to remove: its files and links, and its folders.
struct Tree {
  std::vector<std::string> files;  // project-relative
  std::vector<std::string> dirs;
};

// The folder a path names below the canonical project folder; none when nothing is there. A path
// that is not a real folder is given as a file.
struct TreeStart {
  fs::path root;
  fs::path start;
  bool folder = false;
  bool present = false;
};

Result<TreeStart> tree_start(const fs::path& project, std::string_view raw) {
  std::string text(trim(raw));
  std::replace(text.begin(), text.end(), '\\', '/');
  std::error_code ec;
  TreeStart out;
  out.root = fs::canonical(project, ec);
  if (ec) return fail("project folder: " + ec.message());
  out.start = out.root;
  if (!text.empty() && text != "." && text != "./") {
    auto place = place_in_project(project, text);
    if (!place) return fail(place.error());
    out.start = out.root / place->rel;
  }
  const auto st = entry_status(out.start);
  out.present = fs::exists(st);
  out.folder = is_real_dir(st);
  return out;
}

// Walks a folder without following links, the project's own .git and .agentdesk left out (no
// tool removes them). Refused, before anything is copied, past the entry or byte limit.
Result<Tree> walk_tree(const fs::path& root, const fs::path& start) {
  Tree tree;
  std::uint64_t entries = 0, bytes = 0;
  const std::string shown = start == root ? std::string(".") : start.lexically_relative(root).generic_string();
  auto too_large = [&](const std::string& what) {
    return fail("refused: `" + shown + "` holds " + what +
                ", more than a checkpoint keeps for a rollback; nothing was changed. Remove fewer files at a time.");
  };
  std::error_code ec;
  fs::recursive_directory_iterator it(start, fs::directory_options::skip_permission_denied, ec), end;
  if (ec) return fail(err_text(ec, start));
  if (start != root) tree.dirs.push_back(start.lexically_relative(root).generic_string());
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(err_text(ec, start));
    const auto& entry = *it;
    const auto est = entry.symlink_status(ec);
    if (ec) return fail(err_text(ec, entry.path()));
    const std::string rel = entry.path().lexically_relative(root).generic_string();
    if (is_real_dir(est)) {
      if (in_own_folders(rel)) {
        it.disable_recursion_pending();
        continue;
      }
      tree.dirs.push_back(rel);
    } else if (fs::is_regular_file(est)) {
      bytes += entry.file_size(ec);
      if (ec) return fail(err_text(ec, entry.path()));
      tree.files.push_back(rel);
    } else if (fs::is_symlink(est)) {
      tree.files.push_back(rel);
    } else {
      continue;  // sockets, pipes and devices hold no bytes to keep
    }
    if (++entries > kCheckpointTreeEntries)
      return too_large("more than " + std::to_string(kCheckpointTreeEntries) + " files and folders");
    if (bytes > kCheckpointTreeBytes)
      return too_large("more than " + std::to_string(kCheckpointTreeBytes >> 20) + " MiB");
  }
  return tree;
}

}  // namespace

Status check_keepable(const TurnCheckpoint& cp, std::string_view raw) {
  auto at = tree_start(cp.project, raw);
  if (!at || !at->present || !at->folder) return {};
  auto tree = walk_tree(at->root, at->start);
  if (!tree) return fail(tree.error());
  return {};
}

namespace {

// Copies every file and link of a walked tree into the checkpoint and records its folders.
Status keep_tree(TurnCheckpoint& cp, const Tree& tree) {
  Status result;
  for (const auto& rel : tree.files)
    if (auto s = record_file(cp, rel); !s) {
      result = fail(s.error());
      break;
    }
  std::set<std::string> kept(cp.manifest.kept_dirs.begin(), cp.manifest.kept_dirs.end());
  for (const auto& d : tree.dirs)
    if (kept.insert(d).second) cp.manifest.kept_dirs.push_back(d);
  // The manifest is written once for the whole tree, with what was copied even when a copy failed.
  if (auto s = write_manifest(cp); !s) return s;
  return result;
}

}  // namespace

Status snapshot_paths(TurnCheckpoint& cp, std::string_view raw) {
  auto at = tree_start(cp.project, raw);
  if (!at) return fail(at.error());
  if (!at->present) return {};
  if (!at->folder) return snapshot_file(cp, at->start.lexically_relative(at->root).generic_string());
  auto tree = walk_tree(at->root, at->start);
  if (!tree) return fail(tree.error());
  return keep_tree(cp, *tree);
}

Result<ProjectListing> snapshot_project(TurnCheckpoint& cp) {
  std::error_code ec;
  const fs::path root = fs::canonical(cp.project, ec);
  if (ec) return fail("project folder: " + ec.message());
  auto tree = walk_tree(root, root);
  if (!tree) return fail(tree.error());
  if (auto s = keep_tree(cp, *tree); !s) return fail(s.error());
  ProjectListing out;
  out.files.insert(tree->files.begin(), tree->files.end());
  out.dirs.insert(tree->dirs.begin(), tree->dirs.end());
  return out;
}

namespace {

// The folder of every checkpoint of the project, all chats.
fs::path checkpoints_root(const TurnCheckpoint& cp) { return cp.project / ".agentdesk" / "checkpoints"; }

// The folders that hold guard folders: the data folder's own one where a data folder is set (the
// same file system as most projects, so the checkpoints move there without a copy), and the
// temporary folder.
std::vector<fs::path> guard_bases() {
  std::vector<fs::path> bases;
  if (auto data = platform::data_dir()) bases.push_back(*data / "agent_desk_guard");
  bases.push_back(platform::temp_dir());
  return bases;
}

constexpr std::string_view kGuardPrefix = "workdeck_checkpoint_";

// A guard folder's lock, held while its command runs: a guard whose lock can be taken belongs to
// no running command (its Workdeck ended in the middle of one). -1 when it is held or missing.
int take_guard_lock(const fs::path& folder, bool create) {
  const int fd = ::open((folder / "lock").c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A private folder for the guard, locked, with the project's folder written in it.
Result<CheckpointGuard> make_guard_folder(const fs::path& project) {
  std::string why;
  for (const auto& base : guard_bases()) {
    std::error_code ec;
    fs::create_directories(base, ec);
    std::string tmpl = (base / "workdeck_checkpoint_XXXXXX").string();  // kGuardPrefix and six letters
    if (!::mkdtemp(tmpl.data())) {
      why = base.string() + ": " + std::strerror(errno);
      continue;
    }
    CheckpointGuard guard{fs::path(tmpl)};
    guard.lock = take_guard_lock(guard.copy, true);
    if (guard.lock >= 0)
      if (auto s = store::write_atomic(guard.copy / "project", project.string()); s) return guard;
    why = tmpl + ": cannot be written";
    if (guard.lock >= 0) ::close(guard.lock);
    fs::remove_all(guard.copy, ec);
  }
  return fail("cannot make a folder to keep the checkpoints aside (" + why + ")");
}

// Puts back into the project every file a guard folder keeps that the project's checkpoints no
// longer hold as kept (gone, or changed in size or time): moved back where the file systems
// allow, else copied. `skip` (relative to the checkpoints folder) is left out. The guard folder
// goes only when everything went back; else it stays for the next try and the error names it.
Status put_back_guard(const fs::path& project, const fs::path& folder, const fs::path& skip) {
  const fs::path root = project / ".agentdesk" / "checkpoints";
  const fs::path kept = folder / "checkpoints";
  std::error_code ec;
  Status result;
  // Listed first: the files move out of the folders being read.
  std::vector<fs::path> files;
  fs::recursive_directory_iterator it(kept, ec), end;
  if (ec && !fs::exists(entry_status(kept))) ec.clear();  // there were no checkpoints
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code fe;
    if (fs::is_regular_file(it->symlink_status(fe)) && !fe) files.push_back(it->path().lexically_relative(kept));
  }
  if (ec) result = fail(err_text(ec, kept));
  for (const fs::path& rel : files) {
    if (rel == skip) continue;
    const fs::path from = kept / rel, to = root / rel;
    std::error_code fe;
    const auto now = entry_status(to);
    if (fs::is_regular_file(now)) {
      std::error_code e1, e2, e3, e4;
      if (fs::file_size(from, e1) == fs::file_size(to, e2) &&
          fs::last_write_time(from, e3) == fs::last_write_time(to, e4) && !e1 && !e2 && !e3 && !e4)
        continue;
    }
    // Gone or changed by the command: the kept bytes go back.
    if (!parent_inside(project, to)) {
      result = fail("the checkpoints folder `" + root.string() + "` was replaced by a link");
      break;
    }
    fs::create_directories(to.parent_path(), fe);
    if (fs::exists(now)) fs::remove_all(to, fe);
    fe.clear();
    fs::rename(from, to, fe);
    if (fe) {
      fe.clear();
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, fe);
    }
    if (fe && result) result = fail(err_text(fe, to));
  }
  (void)ensure_agent_folder(project);
  if (!result) return fail(result.error() + "; the checkpoints stay kept in `" + folder.string() + "`");
  std::error_code rm;
  fs::remove_all(folder, rm);
  return result;
}

}  // namespace

Result<CheckpointGuard> guard_checkpoint(const TurnCheckpoint& cp) {
  (void)put_back_kept_checkpoints();
  auto made = make_guard_folder(cp.project);
  if (!made) return fail(made.error());
  CheckpointGuard guard = std::move(*made);
  const fs::path root = checkpoints_root(cp);
  const fs::path kept = guard.copy / "checkpoints";
  std::error_code ec;
  // Moved out of the project, where nothing the command does reaches them (a second name would
  // share the bytes a write in place changes); the manifests stay as copies, so the checkpoints
  // are still listed meanwhile. On another file system they are copied with their times, by which
  // unguard tells a file the command left alone.
  fs::rename(root, kept, ec);
  if (!ec) {
    for (fs::recursive_directory_iterator it(kept, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename() != "manifest.json" || !fs::is_regular_file(it->symlink_status(ec))) continue;
      const fs::path to = root / it->path().lexically_relative(kept);
      std::error_code ce;
      fs::create_directories(to.parent_path(), ce);
      fs::copy_file(it->path(), to, ce);
      if (!ce) fs::last_write_time(to, fs::last_write_time(it->path(), ce), ce);
    }
    return guard;  // a manifest not copied only leaves its checkpoint out of the list meanwhile
  }
  ec.clear();
  fs::recursive_directory_iterator it(root, ec), end;
  if (ec && !fs::exists(entry_status(root))) ec.clear();  // no checkpoints yet
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path to = kept / it->path().lexically_relative(root);
    const auto st = it->symlink_status(ec);
    if (ec) break;
    if (is_real_dir(st)) {
      fs::create_directories(to, ec);
    } else if (fs::is_regular_file(st)) {
      fs::create_directories(to.parent_path(), ec);
      if (!ec) fs::copy_file(it->path(), to, ec);
      if (!ec) fs::last_write_time(to, fs::last_write_time(it->path(), ec), ec);
    }
    if (ec) break;
  }
  if (ec) {
    std::error_code rm;
    fs::remove_all(guard.copy, rm);
    ::close(guard.lock);
    return fail("cannot keep the checkpoints aside: " + ec.message());
  }
  return guard;
}

Status unguard_checkpoint(TurnCheckpoint& cp, const CheckpointGuard& guard) {
  // The open manifest is written from the turn's record below.
  const fs::path own_manifest = (cp.dir / "manifest.json").lexically_relative(checkpoints_root(cp));
  Status result = put_back_guard(cp.project, guard.copy, own_manifest);
  if (auto s = write_manifest(cp); !s && result) result = s;
  if (guard.lock >= 0) ::close(guard.lock);
  return result;
}

Status put_back_kept_checkpoints() {
  Status result;
  for (const auto& base : guard_bases()) {
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->path().filename().string().starts_with(kGuardPrefix) || !is_real_dir(it->symlink_status(ec))) continue;
      const int lock = take_guard_lock(it->path(), false);
      if (lock < 0) continue;  // its command still runs (or it is not one of ours)
      auto project = store::read_file(it->path() / "project", 1 << 16);
      std::error_code pe;
      Status s = project && fs::is_directory(fs::path(*project), pe)
                     ? put_back_guard(fs::path(*project), it->path(), {})
                     : fail("`" + it->path().string() + "`: its project folder is gone");
      ::close(lock);
      if (!s && result) result = s;
    }
  }
  return result;
}

std::size_t note_made_since(TurnCheckpoint& cp, const ProjectListing& before) {
  std::error_code ec;
  const fs::path root = fs::canonical(cp.project, ec);
  if (ec) return 0;
  // Counted without copying anything, so only the number of names bounds it.
  std::size_t noted = 0, left_out = 0;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code se;
    const auto st = it->symlink_status(se);
    if (se) continue;
    const std::string rel = it->path().lexically_relative(root).generic_string();
    if (is_real_dir(st)) {
      if (in_own_folders(rel)) {
        it.disable_recursion_pending();
        continue;
      }
      if (before.dirs.count(rel)) continue;
      if (noted >= kCheckpointTreeEntries) {
        ++left_out;
        continue;
      }
      note_created_dirs(cp, {rel});
      ++noted;
    } else if (fs::is_regular_file(st) || fs::is_symlink(st)) {
      if (before.files.count(rel) || cp.recorded.count(rel)) continue;
      if (noted >= kCheckpointTreeEntries) {
        ++left_out;
        continue;
      }
      CheckpointFileEntry entry;
      entry.rel = rel;
      entry.created = true;
      cp.manifest.files.push_back(std::move(entry));
      cp.recorded.insert(rel);
      ++noted;
    }
  }
  if (noted) (void)write_manifest(cp);
  return left_out;
}

Status snapshot_command_target(TurnCheckpoint& cp, std::string_view raw) {
  if (!tree_start(cp.project, raw)) return {};
  return snapshot_paths(cp, raw);
}

void discard_checkpoint(TurnCheckpoint& cp) {
  std::error_code ec;
  if (!cp.dir.empty()) fs::remove_all(cp.dir, ec);
  cp.dir.clear();
}

Result<std::string> finish_checkpoint(TurnCheckpoint& cp) {
  if (auto s = write_manifest(cp); !s) return fail(s.error());
  // Oldest first in natural order of the folder names; the surplus goes from the front.
  fs::path parent = cp.dir.parent_path();
  std::vector<fs::path> folders;
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec)) folders.push_back(it->path());
  std::stable_sort(folders.begin(), folders.end(),
                   [](const fs::path& a, const fs::path& b) { return natural_less(a.filename().string(), b.filename().string()); });
  while (folders.size() > kCheckpointsKept) {
    if (folders.front() != cp.dir) fs::remove_all(folders.front(), ec);
    folders.erase(folders.begin());
  }
  return cp.manifest.id;
}

namespace {

// What a checkpoint gives back, counted once each: its files and links, and the folders that no
// recorded file lies in (an empty folder kept, a folder create_dir made).
std::size_t object_count(const CheckpointManifest& m) {
  std::set<std::string> rels;
  for (const auto& f : m.files) rels.insert(f.rel);
  auto holds_file = [&](const std::string& d) {
    auto it = rels.lower_bound(d + "/");
    return it != rels.end() && it->starts_with(d + "/");
  };
  std::size_t n = m.files.size();
  for (const auto* dirs : {&m.created_dirs, &m.kept_dirs})
    for (const auto& d : *dirs)
      if (!holds_file(d)) ++n;
  return n;
}

}  // namespace

namespace {

// The summaries of manifests read before, by their path, with the manifest's time and size when
// read: the tabs list the checkpoints again every second, and a checkpoint that kept a whole
// project has a manifest of thousands of files.
struct ListedManifest {
  // The manifest's file (a save writes a new one) with its time and size.
  struct Stamp {
    ino_t inode = 0;
    std::int64_t sec = 0, nsec = 0;
    off_t size = 0;
    bool operator==(const Stamp&) const = default;
  } stamp;
  std::optional<CheckpointSummary> summary;  // none: nothing to list
};
std::mutex listed_mutex;
std::map<fs::path, ListedManifest> listed;
constexpr std::size_t kListedKept = 512;

std::optional<CheckpointSummary> summary_of(const fs::path& dir) {
  auto m = read_manifest(dir);
  if (!m || m->empty()) return std::nullopt;
  CheckpointSummary s;
  s.id = m->id;
  s.created_at = m->created_at;
  s.file_count = object_count(*m);
  // The bytes of the stored copies, as recorded when each was made.
  for (const auto& f : m->files)
    if (!f.created && !f.link) s.total_bytes += f.size;
  return s;
}

}  // namespace

std::vector<CheckpointSummary> list_checkpoints(const fs::path& project, std::string_view chat_id) {
  std::vector<CheckpointSummary> out;
  if (!chat_id.empty() && !plain_name(chat_id)) return out;
  std::error_code ec;
  for (fs::directory_iterator it(checkpoints_dir(project, chat_id), ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory(ec)) continue;
    const fs::path manifest = it->path() / "manifest.json";
    struct stat st {};
    const bool stamped = ::lstat(manifest.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    const ListedManifest::Stamp stamp{st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size};
    std::optional<CheckpointSummary> s;
    bool known = false;
    if (stamped) {
      std::lock_guard lock(listed_mutex);
      if (auto at = listed.find(manifest); at != listed.end() && at->second.stamp == stamp) {
        s = at->second.summary;
        known = true;
      }
    }
    if (!known) {
      s = summary_of(it->path());
      if (stamped) {
        std::lock_guard lock(listed_mutex);
        if (listed.size() >= kListedKept) listed.clear();
        listed[manifest] = {stamp, s};
      }
    }
    if (s) out.push_back(std::move(*s));
  }
  sort_checkpoint_summaries(out);
  return out;
}

Result<std::vector<CheckpointFileDiff>> diff_checkpoint(const fs::path& project, std::string_view chat_id,
                                                        std::string_view id) {
  auto dir = checkpoint_folder(project, chat_id, id);
  if (!dir) return fail(dir.error());
  auto m = read_manifest(*dir);
  if (!m) return fail(m.error());
  std::vector<CheckpointFileDiff> out;
  for (const auto& e : m->files) {
    CheckpointFileDiff d;
    d.created = e.created;
    auto rel = clean_rel(e.rel);
    if (!rel) return fail("refusing path `" + e.rel + "`: it leaves the project");
    d.path = *rel;
    // A link is shown as the text it points to, never as the file it reaches.
    auto link_text = [](const std::string& to) { return "symbolic link -> " + to + "\n"; };
    const fs::path current = project / *rel;
    const fs::file_status now = parent_inside(project, current) ? entry_status(current) : fs::file_status{};
    const bool exists = fs::is_regular_file(now) || fs::is_symlink(now);
    std::string before, after;
    if (e.link) {
      before = link_text(*e.link);
    } else if (!e.created) {
      auto blob = store::read_file(*dir / "files" / *rel);
      if (!blob) return fail("missing blob " + *rel);
      before = std::move(*blob);
    }
    if (fs::is_symlink(now)) {
      std::error_code ec;
      after = link_text(fs::read_symlink(current, ec).string());
    } else if (exists) {
      auto cur = store::read_file(current);
      if (!cur) return fail(cur.error());
      after = std::move(*cur);
    }
    if (looks_binary(before) || looks_binary(after)) {
      d.diff = before == after ? std::string() : "Binary file " + *rel + " differs (binary)";
    } else {
      d.diff = unified_diff(before, after, e.created ? "/dev/null" : "a/" + *rel, exists ? "b/" + *rel : "/dev/null");
    }
    out.push_back(std::move(d));
  }
  return out;
}

Result<std::string> restore_checkpoint_file(const fs::path& project, std::string_view chat_id, std::string_view id,
                                            std::string_view raw) {
  (void)put_back_kept_checkpoints();
  auto dir = checkpoint_folder(project, chat_id, id);
  if (!dir) return fail(dir.error());
  auto m = read_manifest(*dir);
  if (!m) return fail(m.error());
  auto want = clean_rel(raw);
  for (const auto& e : m->files) {
    if (want && clean_rel(e.rel) == want) {
      auto plan = plan_entry(project, *dir, e);
      if (!plan) return fail(plan.error());
      RestoreCount count;
      auto r = apply_entry(*plan, count);
      if (r && e.created) (void)remove_created_dirs(project, *m);
      return r;
    }
  }
  return fail("checkpoint `" + std::string(id) + "` has no file `" + std::string(raw) + "`");
}

Result<std::string> restore_checkpoint(const fs::path& project, std::string_view chat_id, std::string_view id) {
  (void)put_back_kept_checkpoints();
  auto dir = checkpoint_folder(project, chat_id, id);
  if (!dir) return fail(dir.error());
  auto m = read_manifest(*dir);
  if (!m) return fail(m.error());
  if (m->empty()) return "Checkpoint `" + std::string(id) + "` has no files: nothing was snapshotted this turn.";
  // Every path is checked before anything is written.
  std::vector<RestorePlan> plans;
  for (const auto& e : m->files) {
    auto plan = plan_entry(project, *dir, e);
    if (!plan) return fail(plan.error());
    plans.push_back(std::move(*plan));
  }
  auto kept = plan_kept_dirs(project, *m);
  if (!kept) return fail(kept.error());
  RestoreCount count;
  if (auto s = make_kept_dirs(project, *kept, count); !s) return fail(s.error());
  for (const auto& plan : plans)
    if (auto r = apply_entry(plan, count); !r) return fail(r.error());
  count.dirs_removed = remove_created_dirs(project, *m);
  std::string folders;
  if (count.dirs_made) folders += ", " + std::to_string(count.dirs_made) + " folder(s) made again";
  if (count.dirs_removed) folders += ", " + std::to_string(count.dirs_removed) + " created folder(s) removed";
  return "Restored checkpoint `" + std::string(id) + "`: " + std::to_string(count.written) + " file(s) written, " +
         std::to_string(count.removed) + " created file(s) removed" + folders + " (git untouched).";
}

Status ensure_agent_folder(const fs::path& project) {
  const fs::path folder = project / ".agentdesk";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(err_text(ec, folder));
  const fs::path ignore = folder / ".gitignore";
  if (fs::exists(entry_status(ignore))) return {};
  // Everything the agent keeps here stays out of git; the rules and skills people write here
  // for the project may still be committed.
  return store::write_atomic(ignore,
                             "# AgentDesk's own files (checkpoints with copies of files, scripts, indexes)\n"
                             "*\n!rules/\n!rules/**\n!skills/\n!skills/**\n");
}

void drop_unchanged(TurnCheckpoint& cp) {
  std::error_code ec;
  const fs::path root = fs::canonical(cp.project, ec);
  if (ec) return;
  auto same_bytes = [](const fs::path& a, const fs::path& b) {
    std::error_code e1, e2;
    if (fs::file_size(a, e1) != fs::file_size(b, e2) || e1 || e2) return false;
    auto x = store::read_file(a), y = store::read_file(b);
    return x && y && *x == *y;
  };
  std::erase_if(cp.manifest.files, [&](const CheckpointFileEntry& e) {
    const fs::path target = root / e.rel;
    const fs::file_status now = entry_status(target);
    bool unchanged = false;
    if (e.created) {
      unchanged = !fs::exists(now);
    } else if (e.link) {
      std::error_code le;
      unchanged = fs::is_symlink(now) && fs::read_symlink(target, le).string() == *e.link && !le;
    } else {
      const fs::path blob = cp.dir / "files" / e.rel;
      unchanged = fs::is_regular_file(now) && same_bytes(blob, target);
      if (unchanged) {
        std::error_code re;
        fs::remove(blob, re);
      }
    }
    if (unchanged) cp.recorded.erase(e.rel);
    return unchanged;
  });
  std::erase_if(cp.manifest.created_dirs, [&](const std::string& d) { return !is_real_dir(entry_status(root / d)); });
  std::erase_if(cp.manifest.kept_dirs, [&](const std::string& d) { return is_real_dir(entry_status(root / d)); });
  (void)write_manifest(cp);
}

}  // namespace wd::agent_desk
