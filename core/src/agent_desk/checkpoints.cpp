#include "agent_desk/checkpoints.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <system_error>

#include "agent_desk/agent_lists.hpp"
#include "agent_desk/line_diff.hpp"
#include "common/json.hpp"
#include "common/store.hpp"
#include "common/text.hpp"

namespace wd::agent_desk {

namespace fs = std::filesystem;
using json::Json;

namespace {

const char* const kSkippedFolders[] = {".git", ".agentdesk", ".venv", "target", "__pycache__", "node_modules"};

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
  for (const auto& f : m.files) files.push_back(Json{{"rel", f.rel}, {"created", f.created}, {"size", f.size}});
  return Json{{"id", m.id}, {"chat_id", m.chat_id}, {"created_at", m.created_at}, {"files", std::move(files)}};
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
      fr.required("rel", e.rel).field("created", e.created).field("size", e.size);
      if (!fr.ok()) return fr.error();
      m.files.push_back(std::move(e));
    }
    return std::string();
  });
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

Result<std::string> read_bytes(const fs::path& p) { return store::read_file(p); }

// Writes a stored copy back over the project file: a temporary file beside it, then a rename.
Status put_back(const fs::path& blob, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(err_text(ec, target.parent_path()));
  fs::path tmp = target;
  tmp += ".agentdesk-restore";
  fs::copy_file(blob, tmp, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail(err_text(ec, tmp));
  fs::rename(tmp, target, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return fail("cannot restore " + target.string());
  }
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

struct RestoreCount {
  std::size_t written = 0;
  std::size_t removed = 0;
};

Result<std::string> restore_entry(const fs::path& project, const fs::path& dir, const CheckpointFileEntry& e,
                                  RestoreCount& count) {
  auto rel = clean_rel(e.rel);
  if (!rel) return fail("refusing path `" + e.rel + "`: it leaves the project");
  fs::path target = project / *rel;
  if (!parent_inside(project, target)) return fail("refusing path `" + e.rel + "`: it leaves the project");
  std::error_code ec;
  if (e.created) {
    if (fs::exists(fs::symlink_status(target, ec))) {
      fs::remove(target, ec);
      if (ec) return fail(err_text(ec, target));
    }
    ++count.removed;
    return "removed `" + *rel + "` (was created this turn)";
  }
  fs::path blob = dir / "files" / *rel;
  if (!fs::is_regular_file(blob, ec)) return fail("missing blob " + *rel);
  if (auto s = put_back(blob, target); !s) return fail(s.error());
  ++count.written;
  return "restored `" + *rel + "`";
}

}  // namespace

fs::path checkpoints_dir(const fs::path& project, std::string_view chat_id) {
  return project / ".agentdesk" / "checkpoints" / chat_folder(chat_id);
}

Result<TurnCheckpoint> begin_checkpoint(const fs::path& project, std::string_view chat_id) {
  if (!chat_id.empty() && !plain_name(chat_id)) return fail("bad chat id `" + std::string(chat_id) + "`");
  std::error_code ec;
  if (!fs::is_directory(project, ec)) return fail("project folder not found: " + project.string());
  TurnCheckpoint cp;
  cp.project = project;
  cp.manifest.chat_id = std::string(chat_id);
  cp.manifest.created_at = now_secs();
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

Status snapshot_file(TurnCheckpoint& cp, std::string_view raw) {
  auto rel = clean_rel(raw);
  if (!rel) return fail(refusal_of(raw));
  if (cp.recorded.count(*rel)) return {};
  fs::path src = cp.project / *rel;
  std::error_code ec;
  CheckpointFileEntry entry;
  entry.rel = *rel;
  auto st = fs::symlink_status(src, ec);
  if (!fs::exists(st)) {
    entry.created = true;
  } else {
    fs::path copy = cp.dir / "files" / *rel;
    fs::create_directories(copy.parent_path(), ec);
    if (ec) return fail(err_text(ec, copy.parent_path()));
    fs::copy_file(src, copy, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(err_text(ec, src));
    entry.size = fs::file_size(copy, ec);
  }
  cp.manifest.files.push_back(std::move(entry));
  cp.recorded.insert(*rel);
  return write_manifest(cp);
}

Status snapshot_paths(TurnCheckpoint& cp, std::string_view raw) {
  std::string text(trim(raw));
  std::replace(text.begin(), text.end(), '\\', '/');
  fs::path start = cp.project;
  std::string prefix;
  if (!text.empty() && text != "." && text != "./") {
    auto rel = clean_rel(text);
    if (!rel) return fail(refusal_of(text));
    start = cp.project / *rel;
    prefix = *rel;
  }
  std::error_code ec;
  auto st = fs::symlink_status(start, ec);
  if (!fs::exists(st)) return {};
  if (!fs::is_directory(st)) return snapshot_file(cp, prefix);
  fs::recursive_directory_iterator it(start, fs::directory_options::skip_permission_denied, ec), end;
  if (ec) return fail(err_text(ec, start));
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(err_text(ec, start));
    const auto& entry = *it;
    auto name = entry.path().filename().string();
    if (entry.is_directory(ec) && !entry.is_symlink(ec)) {
      if (std::find(std::begin(kSkippedFolders), std::end(kSkippedFolders), name) != std::end(kSkippedFolders))
        it.disable_recursion_pending();
      continue;
    }
    if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    std::string rel = fs::relative(entry.path(), cp.project, ec).generic_string();
    if (ec) return fail(err_text(ec, entry.path()));
    if (auto s = snapshot_file(cp, rel); !s) return s;
  }
  return {};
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

std::vector<CheckpointSummary> list_checkpoints(const fs::path& project, std::string_view chat_id) {
  std::vector<CheckpointSummary> out;
  if (!chat_id.empty() && !plain_name(chat_id)) return out;
  std::error_code ec;
  for (fs::directory_iterator it(checkpoints_dir(project, chat_id), ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory(ec)) continue;
    auto m = read_manifest(it->path());
    if (!m) continue;
    CheckpointSummary s;
    s.id = m->id;
    s.created_at = m->created_at;
    s.file_count = m->files.size();
    std::error_code walk;
    for (fs::recursive_directory_iterator f(it->path() / "files", walk), fend; !walk && f != fend; f.increment(walk))
      if (f->is_regular_file(walk)) s.total_bytes += f->file_size(walk);
    out.push_back(std::move(s));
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
    std::error_code ec;
    fs::path current = project / *rel;
    bool exists = fs::is_regular_file(current, ec);
    std::string before, after;
    if (!e.created) {
      auto blob = read_bytes(*dir / "files" / *rel);
      if (!blob) return fail("missing blob " + *rel);
      before = std::move(*blob);
    }
    if (exists) {
      auto now = read_bytes(current);
      if (!now) return fail(now.error());
      after = std::move(*now);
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
  auto dir = checkpoint_folder(project, chat_id, id);
  if (!dir) return fail(dir.error());
  auto m = read_manifest(*dir);
  if (!m) return fail(m.error());
  auto want = clean_rel(raw);
  for (const auto& e : m->files) {
    if (want && clean_rel(e.rel) == want) {
      RestoreCount count;
      return restore_entry(project, *dir, e, count);
    }
  }
  return fail("checkpoint `" + std::string(id) + "` has no file `" + std::string(raw) + "`");
}

Result<std::string> restore_checkpoint(const fs::path& project, std::string_view chat_id, std::string_view id) {
  auto dir = checkpoint_folder(project, chat_id, id);
  if (!dir) return fail(dir.error());
  auto m = read_manifest(*dir);
  if (!m) return fail(m.error());
  if (m->files.empty()) return "Checkpoint `" + std::string(id) + "` has no files: nothing was snapshotted this turn.";
  // Every path is checked before anything is written.
  for (const auto& e : m->files) {
    auto rel = clean_rel(e.rel);
    if (!rel) return fail("refusing path `" + e.rel + "`: it leaves the project");
    std::error_code ec;
    if (!e.created && !fs::is_regular_file(*dir / "files" / *rel, ec)) return fail("missing blob " + *rel);
  }
  RestoreCount count;
  for (const auto& e : m->files)
    if (auto r = restore_entry(project, *dir, e, count); !r) return fail(r.error());
  return "Restored checkpoint `" + std::string(id) + "`: " + std::to_string(count.written) + " file(s) written, " +
         std::to_string(count.removed) + " created file(s) removed (git untouched).";
}

}  // namespace wd::agent_desk
