#include "agent_desk/checkpoints.hpp"

#include <dirent.h>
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
#include <optional>
#include <system_error>

#include "agent_desk/agent_lists.hpp"
#include "agent_desk/line_diff.hpp"
#include "common/base64.hpp"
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

// Names are kept as their bytes: one that is not UTF-8 is written in base64 under "<key>_b64", so
// it comes back under the name it had.
void put_name(Json& obj, const std::string& key, const std::string& name) {
  if (utf8_valid(name)) obj[key] = name;
  else obj[key + "_b64"] = base64_encode(name);
}

Json name_item(const std::string& name) {
  if (utf8_valid(name)) return Json(name);
  return Json{{"b64", base64_encode(name)}};
}

std::optional<std::string> bytes_of_b64(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  auto bytes = base64_decode(v.get_ref<const std::string&>());
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::optional<std::string> read_name_item(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_object())
    if (auto it = v.find("b64"); it != v.end()) return bytes_of_b64(*it);
  return std::nullopt;
}

// A name written by put_name: "<key>_b64" wins over "<key>".
std::string read_name(json::Reader& r, const Json& obj, const char* key, std::optional<std::string>& out) {
  r.field(key, out);
  const std::string b64 = std::string(key) + "_b64";
  if (auto it = obj.find(b64); it != obj.end()) {
    auto bytes = bytes_of_b64(*it);
    if (!bytes) return "`" + b64 + "`: not base64";
    out = std::move(*bytes);
  }
  return {};
}

Json name_list(const std::vector<std::string>& names) {
  Json out = Json::array();
  for (const auto& n : names) out.push_back(name_item(n));
  return out;
}

std::string read_name_list(const Json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return "expected a list";
  for (const auto& item : v) {
    auto name = read_name_item(item);
    if (!name) return "expected a name";
    out.push_back(std::move(*name));
  }
  return {};
}

Json manifest_json(const CheckpointManifest& m) {
  Json files = Json::array();
  for (const auto& f : m.files) {
    Json e = Json::object();
    put_name(e, "rel", f.rel);
    e["created"] = f.created;
    e["size"] = f.size;
    if (f.link) put_name(e, "link", *f.link);
    if (!f.digest.empty()) e["digest"] = f.digest;
    if (f.mode) e["mode"] = *f.mode;
    if (f.fifo) e["fifo"] = true;
    if (!f.special.empty()) e["special"] = f.special;
    if (!f.hard_link.empty()) put_name(e, "hard_link", f.hard_link);
    if (f.left) put_name(e, "left", *f.left);
    if (f.beside) e["beside"] = true;
    files.push_back(std::move(e));
  }
  Json out{{"id", m.id}, {"chat_id", m.chat_id}, {"created_at", m.created_at}, {"files", std::move(files)}};
  if (!m.created_dirs.empty()) out["created_dirs"] = name_list(m.created_dirs);
  if (!m.kept_dirs.empty()) out["kept_dirs"] = name_list(m.kept_dirs);
  if (!m.dir_modes.empty()) {
    Json modes = Json::object(), odd = Json::array();
    for (const auto& [d, mode] : m.dir_modes) {
      if (utf8_valid(d)) modes[d] = mode;
      else odd.push_back(Json{{"b64", base64_encode(d)}, {"mode", mode}});
    }
    out["dir_modes"] = std::move(modes);
    if (!odd.empty()) out["dir_modes_b64"] = std::move(odd);
  }
  if (!m.undoes.empty()) out["undoes"] = m.undoes;
  if (!m.notes.empty()) out["notes"] = m.notes;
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
      if (!f.is_object()) return std::string("expected an object");
      CheckpointFileEntry e;
      json::Reader fr(f, "file");
      std::optional<std::string> rel, hard_link;
      std::string why = read_name(fr, f, "rel", rel);
      if (why.empty()) why = read_name(fr, f, "link", e.link);
      if (why.empty()) why = read_name(fr, f, "hard_link", hard_link);
      if (why.empty()) why = read_name(fr, f, "left", e.left);
      if (!why.empty()) return "file: " + why;
      if (!rel || rel->empty()) return std::string("file: missing field `rel`");
      e.rel = std::move(*rel);
      e.hard_link = hard_link.value_or("");
      fr.field("created", e.created).field("size", e.size);
      fr.field("digest", e.digest).field("mode", e.mode).field("fifo", e.fifo).field("special", e.special).field("beside", e.beside);
      if (!fr.ok()) return fr.error();
      m.files.push_back(std::move(e));
    }
    return std::string();
  }).with("created_dirs", [&](const Json& v) { return read_name_list(v, m.created_dirs); })
      .with("kept_dirs", [&](const Json& v) { return read_name_list(v, m.kept_dirs); })
      .with("dir_modes", [&](const Json& v) {
        if (!v.is_object()) return std::string("expected an object");
        for (auto it = v.begin(); it != v.end(); ++it) {
          if (!it.value().is_number_unsigned()) return std::string("expected a number");
          m.dir_modes[it.key()] = it.value().get<std::uint32_t>() & 07777;
        }
        return std::string();
      })
      .with("dir_modes_b64", [&](const Json& v) {
        if (!v.is_array()) return std::string("expected a list");
        for (const auto& item : v) {
          auto name = read_name_item(item);
          const auto mode = item.is_object() ? item.find("mode") : item.end();
          if (!name || mode == item.end() || !mode->is_number_unsigned()) return std::string("expected a name and a mode");
          m.dir_modes[*name] = mode->get<std::uint32_t>() & 07777;
        }
        return std::string();
      })
      .field("undoes", m.undoes)
      .field("notes", m.notes);
  if (!r.ok()) return fail("manifest.json: " + r.error());
  return m;
}

std::string chat_folder(std::string_view chat_id) { return chat_id.empty() ? std::string("_none") : std::string(chat_id); }

// ---------- AgentDesk's own folder in the project, written through no link ----------

std::vector<std::string> split_rel(std::string_view rel) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= rel.size()) {
    const auto slash = rel.find('/', start);
    std::string part(rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (!part.empty()) out.push_back(std::move(part));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// Opens each name of `parts` below the open folder `fd` in turn (taking `fd`), made when missing,
// never through a link. `shown` names the path in an error.
Result<int> open_folders(int fd, const std::vector<std::string>& parts, std::string shown) {
  for (const auto& part : parts) {
    shown += (shown.empty() ? "" : "/") + part;
    if (part == "." || part == "..") {
      ::close(fd);
      return fail("refused: `" + shown + "`: not a plain name");
    }
    int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT) {
      if (::mkdirat(fd, part.c_str(), 0755) != 0 && errno != EEXIST) {
        const int e = errno;
        ::close(fd);
        return fail(shown + ": " + std::strerror(e));
      }
      next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      const int e = errno;
      struct stat st {};
      const bool link = ::fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      ::close(fd);
      if (link) return fail("refused: `" + shown + "` is a symbolic link; AgentDesk writes nothing through it");
      if (e == ENOTDIR) return fail("refused: `" + shown + "` is not a folder");
      return fail(shown + ": " + std::strerror(e));
    }
    ::close(fd);
    fd = next;
  }
  return fd;
}

// A new file `name` in the open folder `dir`, renamed over the name once whole.
Status write_in_folder(int dir, const std::string& name, std::string_view bytes, int mode, const std::string& shown) {
  const std::string tmp = "." + name + ".wd-" + std::to_string(::getpid()) + "-" + std::to_string(::gettid());
  ::unlinkat(dir, tmp.c_str(), 0);
  const int fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(shown + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = errno;
      ::close(fd);
      ::unlinkat(dir, tmp.c_str(), 0);
      return fail(shown + ": " + std::strerror(e));
    }
    done += static_cast<std::size_t>(n);
  }
  ::fchmod(fd, static_cast<mode_t>(mode));
  ::close(fd);
  if (::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) {
    const int e = errno;
    ::unlinkat(dir, tmp.c_str(), 0);
    return fail(shown + ": " + std::strerror(e));
  }
  return {};
}

}  // namespace

Result<int> open_agent_folder(const fs::path& base, std::string_view sub) {
  const int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(base.string() + ": " + std::strerror(errno));
  std::vector<std::string> parts{".agentdesk"};
  for (auto& p : split_rel(sub)) parts.push_back(std::move(p));
  return open_folders(fd, parts, "");
}

Status write_agent_file(const fs::path& base, std::string_view rel, std::string_view bytes, int mode) {
  auto parts = split_rel(rel);
  if (parts.empty()) return fail("no file name");
  const std::string name = parts.back();
  parts.pop_back();
  std::string folder;
  for (const auto& p : parts) folder += (folder.empty() ? "" : "/") + p;
  auto dir = open_agent_folder(base, folder);
  if (!dir) return fail(dir.error());
  Status s = write_in_folder(*dir, name, bytes, mode, ".agentdesk/" + std::string(rel));
  ::close(*dir);
  return s;
}

Status ensure_agent_folder(const fs::path& project) {
  auto dir = open_agent_folder(project, "");
  if (!dir) return fail(dir.error());
  struct stat st {};
  const bool have = ::fstatat(*dir, ".gitignore", &st, AT_SYMLINK_NOFOLLOW) == 0;
  Status s;
  // Everything the agent keeps here stays out of git; the rules and skills people write here
  // for the project may still be committed.
  if (!have)
    s = write_in_folder(*dir, ".gitignore",
                        "# AgentDesk's own files (checkpoints with copies of files, scripts, indexes)\n"
                        "*\n!rules/\n!rules/**\n!skills/\n!skills/**\n",
                        0644, ".agentdesk/.gitignore");
  ::close(*dir);
  return s;
}

namespace {

// The copy in the project of a checkpoint's folder, below .agentdesk.
std::string mirror_rel(const TurnCheckpoint& cp) {
  return "checkpoints/" + chat_folder(cp.manifest.chat_id) + "/" + cp.manifest.id;
}

Status write_manifest(TurnCheckpoint& cp) {
  CheckpointManifest m = cp.manifest;
  sort_file_entries(m.files);
  const std::string text = json::to_pretty(manifest_json(m));
  // The authoritative copy first; the one in the project is written beside it where it can be.
  if (auto s = store::write_atomic(cp.store_dir / "manifest.json", text, {.owner_only = true, .retry = false}); !s) return s;
  (void)write_agent_file(cp.project, mirror_rel(cp) + "/manifest.json", text);
  return {};
}

// The project's copy is for people to read: files larger than this stay in the private store only.
constexpr std::uint64_t kMirrorBytes = 16ull << 20;

// The kept bytes of a file written into the project's copy of the checkpoint, where they can be.
void mirror_bytes(const TurnCheckpoint& cp, const std::string& rel, const std::string& digest, std::uint64_t size) {
  if (size > kMirrorBytes) return;
  auto object = stored_contents(digest);
  if (!object) return;
  auto bytes = store::read_file(*object);
  if (bytes) (void)write_agent_file(cp.project, mirror_rel(cp) + "/files/" + rel, *bytes);
}

// The private folder of a chat's checkpoints of the project.
Result<fs::path> private_chat_dir(const fs::path& project, std::string_view chat_id) {
  if (!chat_id.empty() && !plain_name(chat_id)) return fail("bad chat id `" + std::string(chat_id) + "`");
  auto dir = project_keep_dir(project);
  if (!dir) return fail(dir.error());
  return *dir / "checkpoints" / chat_folder(chat_id);
}

Result<fs::path> checkpoint_folder(const fs::path& project, std::string_view chat_id, std::string_view id) {
  if (!plain_name(id)) return fail("bad checkpoint id `" + std::string(id) + "`");
  auto chat = private_chat_dir(project, chat_id);
  if (!chat) return fail(chat.error());
  fs::path dir = *chat / std::string(id);
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(dir, ec))) return fail("checkpoint `" + std::string(id) + "` not found");
  return dir;
}

// The entry at a path, links not followed; none when nothing is there.
fs::file_status entry_status(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec);
}

bool is_real_dir(const fs::file_status& st) { return fs::is_directory(st) && !fs::is_symlink(st); }

// Writes kept bytes back over the project file: a new file beside it with the kept permission
// bits, then a rename over the name (a link there is replaced, never written through).
Status put_back(const fs::path& blob, const fs::path& target, std::optional<std::uint32_t> mode) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(err_text(ec, target.parent_path()));
  fs::path tmp = target;
  tmp += ".agentdesk-restore";
  fs::remove(tmp, ec);  // never written through a link left under that name
  const int in = ::open(blob.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return fail("missing blob " + blob.string());
  const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return fail(tmp.string() + ": " + std::strerror(e));
  }
  // Holes stay holes: a sparse file comes back sparse.
  const bool ok = static_cast<bool>(copy_file_bytes(in, out));
  ::close(in);
  if (ok) ::fchmod(out, static_cast<mode_t>(mode.value_or(0644) & 07777));
  ::close(out);
  if (!ok) {
    fs::remove(tmp, ec);
    return fail("cannot restore " + target.string());
  }
  fs::rename(tmp, target, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return fail("cannot restore " + target.string());
  }
  return {};
}

// Takes away whatever file, link or pipe is at a name (never a folder).
Status clear_name(const fs::path& target) {
  std::error_code ec;
  const auto now = entry_status(target);
  if (fs::exists(now) || fs::is_symlink(now)) {
    fs::remove(target, ec);
    if (ec) return fail(err_text(ec, target));
  }
  return {};
}

// Puts a recorded link back as a link, in place of whatever file or link is there now.
Status put_link_back(const std::string& link, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(err_text(ec, target.parent_path()));
  if (auto s = clear_name(target); !s) return s;
  fs::create_symlink(fs::path(link), target, ec);
  if (ec) return fail(err_text(ec, target));
  return {};
}

Status put_fifo_back(const fs::path& target, std::uint32_t mode) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(err_text(ec, target.parent_path()));
  if (auto s = clear_name(target); !s) return s;
  if (::mkfifo(target.c_str(), static_cast<mode_t>(mode & 07777)) != 0) return fail(target.string() + ": " + std::strerror(errno));
  ::chmod(target.c_str(), static_cast<mode_t>(mode & 07777));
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

// The folders the file tools leave alone.
bool in_own_folders(std::string_view rel) {
  const std::string_view first = rel.substr(0, rel.find('/'));
  return first == ".git" || first == ".agentdesk";
}

// AgentDesk's own files in a project (its checkpoint copies and command scripts), which a keep
// leaves out and a restore never writes: the project's own top `.agentdesk/checkpoints` and
// `.agentdesk/tmp`, never one of a folder below (a vendored project's is the user's).
bool agent_own_file(std::string_view rel) {
  for (std::string_view own : {".agentdesk/checkpoints", ".agentdesk/tmp"})
    if (rel == own || (rel.starts_with(own) && rel[own.size()] == '/')) return true;
  return false;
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

Result<fs::path> legacy_or_stored(const fs::path& dir, const CheckpointFileEntry& e, const std::string& rel) {
  if (!e.digest.empty()) return stored_contents(e.digest);
  // A checkpoint written before the store of contents kept its bytes beside its manifest.
  const fs::path blob = dir / "files" / rel;
  if (!fs::is_regular_file(entry_status(blob)) || !parent_inside(dir, blob)) return fail("missing blob " + rel);
  return blob;
}

Result<RestorePlan> plan_entry(const fs::path& project, const fs::path& dir, const CheckpointFileEntry& e,
                               const std::set<std::string>& going_dirs) {
  auto rel = clean_rel(e.rel);
  if (!rel) return fail("refusing path `" + e.rel + "`: it leaves the project");
  if (agent_own_file(*rel)) return fail("refusing path `" + e.rel + "`: it is AgentDesk's own");
  RestorePlan plan{&e, *rel, project / *rel, {}};
  if (!parent_inside(project, plan.target)) return fail("refusing path `" + e.rel + "`: it leaves the project");
  const fs::file_status now = entry_status(plan.target);
  if (is_real_dir(now) && !going_dirs.count(*rel)) return fail("refusing path `" + *rel + "`: it is a folder now");
  if (e.created || e.link || e.fifo || !e.special.empty()) return plan;
  auto blob = legacy_or_stored(dir, e, *rel);
  if (!blob) return fail(blob.error());
  plan.blob = *blob;
  return plan;
}

Result<std::string> apply_entry(const RestorePlan& plan, RestoreCount& count) {
  const CheckpointFileEntry& e = *plan.entry;
  if (e.created) {
    if (is_real_dir(entry_status(plan.target))) return "left `" + plan.rel + "` (a folder now)";
    if (auto s = clear_name(plan.target); !s) return fail(s.error());
    ++count.removed;
    return "removed `" + plan.rel + "` (was created this turn)";
  }
  if (!e.special.empty())
    return fail("`" + plan.rel + "` was a " + (e.special == "socket" ? "socket" : "device file") +
                ", which cannot be made again");
  Status s = e.link ? put_link_back(*e.link, plan.target)
             : e.fifo ? put_fifo_back(plan.target, e.mode.value_or(0644))
                      : put_back(plan.blob, plan.target, e.mode);
  if (!s) return fail(s.error());
  ++count.written;
  return "restored `" + plan.rel + "`";
}

std::size_t depth_of(const std::string& rel) { return static_cast<std::size_t>(std::count(rel.begin(), rel.end(), '/')); }

// The folders the turn made, deepest first, removed where they are empty now.
std::size_t remove_created_dirs(const fs::path& project, const CheckpointManifest& m) {
  std::vector<std::string> dirs;
  for (const auto& d : m.created_dirs)
    if (auto rel = clean_rel(d); rel && !agent_own_file(*rel)) dirs.push_back(*rel);
  std::sort(dirs.begin(), dirs.end(), [](const std::string& a, const std::string& b) { return depth_of(a) > depth_of(b); });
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
// file or link in its place now, but for one the restore removes first.
Result<std::vector<fs::path>> plan_kept_dirs(const fs::path& project, const CheckpointManifest& m,
                                             const std::set<std::string>& going_names) {
  std::vector<fs::path> out;
  for (const auto& d : m.kept_dirs) {
    auto rel = clean_rel(d);
    if (!rel) return fail("refusing path `" + d + "`: it leaves the project");
    if (agent_own_file(*rel)) return fail("refusing path `" + d + "`: it is AgentDesk's own");
    const fs::path dir = project / *rel;
    if (!parent_inside(project, dir)) return fail("refusing path `" + d + "`: it leaves the project");
    const fs::file_status now = entry_status(dir);
    if ((fs::exists(now) || fs::is_symlink(now)) && !is_real_dir(now) && !going_names.count(*rel))
      return fail("refusing path `" + *rel + "`: it is not a folder now");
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
    if (fs::exists(now) || fs::is_symlink(now))
      return fail("refusing path `" + dir.lexically_relative(project).generic_string() + "`: it is not a folder now");
    if (!parent_inside(project, dir))
      return fail("refusing path `" + dir.lexically_relative(project).generic_string() + "`: it leaves the project");
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(err_text(ec, dir));
    ++count.dirs_made;
  }
  return {};
}

// Gives folders back their kept permission bits, deepest first (a folder closed to writes is
// closed only once what lies in it is back).
void put_dir_modes_back(const fs::path& project, const CheckpointManifest& m) {
  std::vector<std::pair<std::string, std::uint32_t>> dirs;
  for (const auto& [d, mode] : m.dir_modes)
    if (auto rel = clean_rel(d); rel && !agent_own_file(*rel)) dirs.emplace_back(*rel, mode);
  std::sort(dirs.begin(), dirs.end(), [](const auto& a, const auto& b) { return depth_of(a.first) > depth_of(b.first); });
  for (const auto& [rel, mode] : dirs) {
    const fs::path dir = project / rel;
    if (is_real_dir(entry_status(dir)) && parent_inside(project, dir)) ::chmod(dir.c_str(), static_cast<mode_t>(mode & 07777));
  }
}

std::string busy_text() {
  return "the checkpoints are busy: a command is running in this project; roll back once it has ended";
}

}  // namespace

fs::path checkpoints_dir(const fs::path& project, std::string_view chat_id) {
  return project / ".agentdesk" / "checkpoints" / chat_folder(chat_id);
}

namespace {

fs::path running_mark(const TurnCheckpoint& cp) {
  return cp.store_dir.parent_path().parent_path().parent_path() /
         (std::string(kRunningMarkPrefix) + chat_folder(cp.manifest.chat_id) + " " + cp.manifest.id);
}

// The marks this process holds, by their path: each open with its lock taken for as long as its
// command runs. The lock ends with the process however it ends, so a mark whose lock can be
// taken belongs to a Workdeck that ended in the middle of the command.
std::mutex held_marks_mutex;
std::map<std::string, int> held_marks;

// A mark of the project's keep folder, opened: `live` when a running Workdeck holds its lock;
// otherwise the descriptor holds the lock now, on the file that has the name.
struct OpenedMark {
  fs::path path;
  int fd = -1;
  bool live = false;
};

std::vector<OpenedMark> open_marks(const fs::path& keep_dir, bool take) {
  std::vector<OpenedMark> out;
  std::error_code ec;
  for (fs::directory_iterator it(keep_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with(kRunningMarkPrefix)) continue;
    OpenedMark m{it->path()};
    m.fd = ::open(m.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (m.fd < 0) continue;  // gone since the listing: its command has ended
    if (::flock(m.fd, (take ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
      m.live = errno == EWOULDBLOCK;
      if (!m.live) {
        ::close(m.fd);
        continue;
      }
    } else {
      // Taken between its holder's unlink and close: that command has ended.
      struct stat named {}, opened {};
      if (::lstat(m.path.c_str(), &named) != 0 || ::fstat(m.fd, &opened) != 0 || named.st_ino != opened.st_ino ||
          named.st_dev != opened.st_dev) {
        ::close(m.fd);
        continue;
      }
    }
    out.push_back(std::move(m));
  }
  return out;
}

void close_marks(std::vector<OpenedMark>& marks) {
  for (auto& m : marks)
    if (m.fd >= 0) ::close(m.fd);
  marks.clear();
}

// The mark held in the project itself, seen by a Workdeck on any data folder.
std::string project_mark_name(const TurnCheckpoint& cp) {
  return "running-" + std::to_string(::getpid()) + "-" + chat_folder(cp.manifest.chat_id) + "-" + cp.manifest.id;
}
std::map<std::string, int> held_project_marks;  // by path, under held_marks_mutex

void hold_project_mark(const TurnCheckpoint& cp) {
  auto dir = open_agent_folder(cp.project, "tmp");
  if (!dir) return;
  const std::string name = project_mark_name(cp);
  const int fd = ::openat(*dir, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  ::close(*dir);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return;
  }
  held_project_marks[(cp.project / ".agentdesk" / "tmp" / name).string()] = fd;
}

void release_project_mark(const TurnCheckpoint& cp) {
  const std::string path = (cp.project / ".agentdesk" / "tmp" / project_mark_name(cp)).string();
  auto it = held_project_marks.find(path);
  if (it == held_project_marks.end()) return;
  ::unlink(path.c_str());
  ::close(it->second);
  held_project_marks.erase(it);
}

}  // namespace

bool other_command_runs_in(const fs::path& project) {
  const int root = ::open(project.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return false;
  const int agent = ::openat(root, ".agentdesk", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  ::close(root);
  if (agent < 0) return false;
  const int tmp = ::openat(agent, "tmp", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  ::close(agent);
  if (tmp < 0) return false;
  DIR* d = ::fdopendir(tmp);
  if (!d) {
    ::close(tmp);
    return false;
  }
  const std::string here = (project / ".agentdesk" / "tmp").string() + "/";
  bool live = false;
  while (!live) {
    dirent* de = ::readdir(d);
    if (!de) break;
    const std::string name = de->d_name;
    if (!name.starts_with("running-")) continue;
    {
      std::lock_guard lock(held_marks_mutex);
      if (held_project_marks.count(here + name)) continue;  // this Workdeck's own
    }
    const int fd = ::openat(::dirfd(d), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // A lock held by a running Workdeck; one left by a Workdeck that ended can be taken.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
      live = true;
    ::close(fd);
  }
  ::closedir(d);
  return live;
}

namespace {

// Whether a command runs in the project now, in this Workdeck or in another one, on the same data
// folder or another.
bool command_runs_in(const fs::path& project) {
  if (CommandInProject::running(project)) return true;
  if (other_command_runs_in(project)) return true;
  auto dir = project_keep_dir(project);
  if (!dir) return false;
  auto marks = open_marks(*dir, false);
  const bool live = std::any_of(marks.begin(), marks.end(), [](const OpenedMark& m) { return m.live; });
  close_marks(marks);
  return live;
}

std::optional<std::string> read_all(int fd) {
  std::string out;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Records into their checkpoints what commands cut short by the end of a Workdeck changed (see
// mark_command_running), from the state each mark holds; while a command runs in the project,
// here or in another Workdeck, its changes are its own and the marks wait.
void record_cut_commands(const fs::path& project) {
  if (CommandInProject::running(project) || other_command_runs_in(project)) return;
  auto dir = project_keep_dir(project);
  if (!dir) return;
  auto marks = open_marks(*dir, true);
  if (marks.empty() || std::any_of(marks.begin(), marks.end(), [](const OpenedMark& m) { return m.live; })) {
    close_marks(marks);
    return;
  }
  for (auto& mark : marks) {
    const std::string name = mark.path.filename().string();
    const std::string rest = name.substr(kRunningMarkPrefix.size());
    const auto space = rest.find(' ');
    const std::string chat = space == std::string::npos ? std::string() : rest.substr(0, space);
    const std::string id = space == std::string::npos ? std::string() : rest.substr(space + 1);
    auto text = read_all(mark.fd);
    if (!text) continue;  // the mark stays for another try
    auto before = decode_kept_state(*text);
    TurnCheckpoint cp;
    cp.project = project;
    cp.store_dir = *dir / "checkpoints" / chat / id;
    cp.dir = project / ".agentdesk" / "checkpoints" / chat / id;
    auto m = before && plain_name(chat) && plain_name(id) ? read_manifest(cp.store_dir) : fail("not a mark");
    if (m) {
      auto after = look_at_project(project, *before);
      if (!after) continue;
      cp.manifest = std::move(*m);
      for (const auto& f : cp.manifest.files) cp.recorded.insert(f.rel);
      if (!record_command_changes(cp, *before, *after)) continue;
      // The turn ended with the Workdeck that ran it: what is there now is what it left.
      for (auto& f : cp.manifest.files)
        if (!f.left) f.left = entry_state_text(project, f.rel);
      if (!write_manifest(cp)) continue;
    }
    // Recorded, or nothing it names can be recorded into: taken away while its lock is held.
    ::unlink(mark.path.c_str());
  }
  close_marks(marks);
}

}  // namespace

Status mark_command_running(const TurnCheckpoint& cp, const ProjectState& before) {
  // Written whole under another name and locked before it is named: a Workdeck that finds the
  // mark finds it locked until this one ends, and with the whole state in it. Not flushed: it is
  // for a Workdeck that ends, not for the machine.
  const fs::path mark = running_mark(cp);
  std::string tmpl = (mark.parent_path() / "incoming-mark-XXXXXX").string();
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return fail(mark.parent_path().string() + ": " + std::strerror(errno));
  const std::string text = encode_kept_state(before);
  std::string error;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) error = std::strerror(errno);
  for (std::size_t done = 0; error.empty() && done < text.size();) {
    const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) error = std::strerror(errno);
    else done += static_cast<std::size_t>(w);
  }
  if (error.empty() && ::rename(tmpl.c_str(), mark.c_str()) != 0) error = std::strerror(errno);
  if (!error.empty()) {
    ::unlink(tmpl.c_str());
    ::close(fd);
    return fail(mark.string() + ": " + error);
  }
  std::lock_guard lock(held_marks_mutex);
  if (auto it = held_marks.find(mark.string()); it != held_marks.end()) ::close(it->second);
  held_marks[mark.string()] = fd;
  hold_project_mark(cp);
  return {};
}

void unmark_command_running(const TurnCheckpoint& cp, bool recorded) {
  const fs::path mark = running_mark(cp);
  std::lock_guard lock(held_marks_mutex);
  release_project_mark(cp);
  auto it = held_marks.find(mark.string());
  if (it == held_marks.end()) return;
  // Unnamed before its lock goes, so no other Workdeck takes the lock of a named mark.
  if (recorded) ::unlink(mark.c_str());
  ::close(it->second);
  held_marks.erase(it);
}

Result<TurnCheckpoint> begin_checkpoint(const fs::path& project, std::string_view chat_id) {
  if (!chat_id.empty() && !plain_name(chat_id)) return fail("bad chat id `" + std::string(chat_id) + "`");
  std::error_code ec;
  if (!fs::is_directory(project, ec)) return fail("project folder not found: " + project.string());
  record_cut_commands(project);
  TurnCheckpoint cp;
  cp.project = project;
  cp.manifest.chat_id = std::string(chat_id);
  cp.manifest.created_at = now_secs();
  if (auto s = ensure_agent_folder(project); !s) return fail(s.error());
  auto parent = private_chat_dir(project, chat_id);
  if (!parent) return fail(parent.error());
  fs::create_directories(*parent, ec);
  if (ec) return fail(err_text(ec, *parent));
  const fs::path mirror_parent = checkpoints_dir(project, chat_id);
  std::string base = "ckpt_" + std::to_string(cp.manifest.created_at) + "_";
  // Above every number this second already has, here and in the project's copy (another data
  // folder's checkpoints of the same project): a number freed by pruning is not taken again, so a
  // new checkpoint never sorts before older ones.
  unsigned first = 0;
  for (const fs::path& folder : {*parent, mirror_parent}) {
    std::error_code le;
    for (fs::directory_iterator it(folder, le), end; !le && it != end; it.increment(le)) {
      std::string name = it->path().filename().string();
      if (!name.starts_with(base)) continue;
      std::string digits = name.substr(base.size());
      if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
      first = std::max(first, static_cast<unsigned>(std::stoul(digits)) + 1);
    }
  }
  for (unsigned n = first;; ++n) {
    cp.manifest.id = base + std::to_string(n);
    cp.store_dir = *parent / cp.manifest.id;
    cp.dir = mirror_parent / cp.manifest.id;
    // mkdir fails for an existing folder: two turns in one second keep both, and a name another
    // Workdeck took in the project is left to it.
    if (::mkdir(cp.store_dir.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return fail(cp.store_dir.string() + ": " + std::strerror(errno));
    }
    auto mirror = open_agent_folder(project, "checkpoints/" + chat_folder(chat_id));
    if (!mirror) {
      fs::remove(cp.store_dir, ec);
      return fail(mirror.error());
    }
    const bool taken = ::mkdirat(*mirror, cp.manifest.id.c_str(), 0755) != 0 && errno == EEXIST;
    ::close(*mirror);
    if (!taken) break;
    fs::remove(cp.store_dir, ec);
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

void note_created_dirs(TurnCheckpoint& cp, const std::vector<std::string>& dirs) {
  for (const auto& d : dirs)
    if (std::find(cp.manifest.created_dirs.begin(), cp.manifest.created_dirs.end(), d) == cp.manifest.created_dirs.end())
      cp.manifest.created_dirs.push_back(d);
}

bool listed(const std::vector<std::string>& list, const std::string& d) {
  return std::find(list.begin(), list.end(), d) != list.end();
}

// A folder the turn removes or changes: made again by a restore, with its bits. A folder the turn
// made itself is not kept.
void note_kept_dir(TurnCheckpoint& cp, const std::string& rel, std::optional<std::uint32_t> mode) {
  if (listed(cp.manifest.created_dirs, rel)) return;
  if (!listed(cp.manifest.kept_dirs, rel)) {
    cp.manifest.kept_dirs.push_back(rel);
    if (mode) cp.manifest.dir_modes.emplace(rel, *mode);
  }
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
  struct stat st {};
  if (::lstat(src.c_str(), &st) != 0) {
    if (errno != ENOENT) return fail(src.string() + ": " + std::strerror(errno));
    entry.created = true;
    note_created_dirs(cp, place->missing_dirs);
  } else if (S_ISLNK(st.st_mode)) {
    const fs::path target = fs::read_symlink(src, ec);
    if (ec) return fail(err_text(ec, src));
    entry.link = target.string();
  } else if (S_ISREG(st.st_mode)) {
    auto digest = store_path_contents(src);
    if (!digest) return fail(digest.error());
    entry.digest = *digest;
    entry.mode = st.st_mode & 07777;
    entry.size = static_cast<std::uint64_t>(st.st_size);
    mirror_bytes(cp, rel, entry.digest, entry.size);
  } else if (S_ISDIR(st.st_mode)) {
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
  ContentsInUse in_use;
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
  std::vector<std::pair<std::string, std::uint32_t>> dirs;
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
// tool removes them). Refused, before anything is copied, past the bound of a keep: the bytes a
// copy costs (a sparse file by its blocks), where files the project's last keep holds unchanged
// cost nothing, as for a command's keep. A folder that cannot be read is an error, never a tree
// kept in part.
Result<Tree> walk_tree(const fs::path& root, const fs::path& start) {
  Tree tree;
  std::uint64_t bytes = 0;
  const std::string shown = start == root ? std::string(".") : start.lexically_relative(root).generic_string();
  const auto last = last_kept_state(root);
  std::error_code ec;
  fs::recursive_directory_iterator it(start, ec), end;
  if (ec) return fail(err_text(ec, start));
  auto mode_of = [](const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? static_cast<std::uint32_t>(st.st_mode & 07777) : 0755u;
  };
  if (start != root) tree.dirs.emplace_back(start.lexically_relative(root).generic_string(), mode_of(start));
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
      tree.dirs.emplace_back(rel, mode_of(entry.path()));
    } else if (fs::is_regular_file(est)) {
      struct stat st {};
      if (::lstat(entry.path().c_str(), &st) != 0) return fail(entry.path().string() + ": " + std::strerror(errno));
      const KeptEntry* was = last ? last->find(rel) : nullptr;
      const bool kept = was && was->kind == KeptKind::file && !was->digest.empty() && !was->recheck &&
                        was->size == static_cast<std::uint64_t>(st.st_size) && was->ino == st.st_ino &&
                        was->mtime_ns == static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec &&
                        was->ctime_ns == static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
      if (!kept) bytes += kept_cost(static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_blocks));
      tree.files.push_back(rel);
    } else if (fs::is_symlink(est)) {
      tree.files.push_back(rel);
    }
    // sockets, pipes and devices hold no bytes to keep
    if (bytes > keep_bound())
      return fail("refused: `" + shown + "` holds more than " + size_text(keep_bound()) +
                  " not kept yet, more than a checkpoint keeps for a rollback; nothing was changed. Remove fewer files at a "
                  "time.");
  }
  return tree;
}

// Copies every file and link of a walked tree into the checkpoint and records its folders.
Status keep_tree(TurnCheckpoint& cp, const Tree& tree) {
  Status result;
  for (const auto& rel : tree.files)
    if (auto s = record_file(cp, rel); !s) {
      result = fail(s.error());
      break;
    }
  for (const auto& [d, mode] : tree.dirs) note_kept_dir(cp, d, mode);
  // The manifest is written once for the whole tree, with what was copied even when a copy failed.
  if (auto s = write_manifest(cp); !s) return s;
  return result;
}

}  // namespace

Status snapshot_paths(TurnCheckpoint& cp, std::string_view raw) {
  ContentsInUse in_use;
  auto at = tree_start(cp.project, raw);
  if (!at) return fail(at.error());
  if (!at->present) return {};
  if (!at->folder) return snapshot_file(cp, at->start.lexically_relative(at->root).generic_string());
  auto tree = walk_tree(at->root, at->start);
  if (!tree) return fail(tree.error());
  return keep_tree(cp, *tree);
}

Status record_command_changes(TurnCheckpoint& cp, const ProjectState& before, const ProjectState& after, bool beside) {
  ContentsInUse in_use;
  std::size_t noted = 0;
  const std::size_t first_new = cp.manifest.files.size();
  // The names of each file that had more than one (hard links), so a restore links them again.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<const std::string*>> names_of;
  for (const KeptEntry& b : before.entries)
    if (b.kind == KeptKind::file && !b.unread) names_of[{b.dev, b.ino}].push_back(&b.rel);
  // What could not be read before or after is neither given back nor taken away.
  auto unseen = [&](const std::string& rel) { return before.hidden(rel) || after.hidden(rel); };
  // What was there: changed, replaced or removed names keep their state from before.
  for (const KeptEntry& b : before.entries) {
    if (unseen(b.rel)) continue;
    const KeptEntry* a = after.find(b.rel);
    if (b.kind == KeptKind::dir) {
      if (a && a->kind == KeptKind::dir && a->mode == b.mode) continue;
      if (listed(cp.manifest.created_dirs, b.rel) || listed(cp.manifest.kept_dirs, b.rel)) continue;
      note_kept_dir(cp, b.rel, b.mode);
      ++noted;
      continue;
    }
    if (a && a->same_as(b)) continue;
    if (a && b.kind == KeptKind::file && a->kind == KeptKind::file && a->mode == b.mode && a->size == b.size &&
        a->ino == b.ino) {
      // Touched in place: a file whose bytes are still those kept is no change.
      if (auto now = digest_of_path(cp.project / a->rel); now && *now == b.digest) continue;
    }
    if (cp.recorded.count(b.rel) || listed(cp.manifest.created_dirs, b.rel)) continue;
    CheckpointFileEntry e;
    e.rel = b.rel;
    e.mode = b.mode;
    if (b.kind == KeptKind::link) {
      e.link = b.link;
    } else if (b.kind == KeptKind::fifo) {
      e.fifo = true;
    } else if (b.kind == KeptKind::socket || b.kind == KeptKind::device) {
      e.special = b.kind == KeptKind::socket ? "socket" : "device";
    } else {
      e.digest = b.digest;
      e.size = b.size;
      if (auto names = names_of.find({b.dev, b.ino}); names != names_of.end() && names->second.size() > 1)
        for (const std::string* other : names->second)
          if (*other != b.rel) {
            e.hard_link = *other;
            break;
          }
      mirror_bytes(cp, b.rel, b.digest, b.size);
    }
    cp.manifest.files.push_back(std::move(e));
    cp.recorded.insert(b.rel);
    ++noted;
  }
  // What is new: made by the command, so a restore takes it away again.
  for (const KeptEntry& a : after.entries) {
    if (unseen(a.rel)) continue;
    const KeptEntry* b = before.find(a.rel);
    const bool is_dir = a.kind == KeptKind::dir;
    if (b && (b->kind == KeptKind::dir) == is_dir) continue;
    if (is_dir) {
      if (!listed(cp.manifest.kept_dirs, a.rel)) {
        note_created_dirs(cp, {a.rel});
        ++noted;
      }
      continue;
    }
    if (cp.recorded.count(a.rel)) continue;
    CheckpointFileEntry e;
    e.rel = a.rel;
    e.created = true;
    cp.manifest.files.push_back(std::move(e));
    cp.recorded.insert(a.rel);
    ++noted;
  }
  if (!noted) return {};
  if (beside)
    for (std::size_t i = first_new; i < cp.manifest.files.size(); ++i) cp.manifest.files[i].beside = true;
  return write_manifest(cp);
}

Status delete_chat_checkpoints(const fs::path& project, std::string_view chat_id) {
  if (chat_id.empty() || !plain_name(chat_id)) return fail("bad chat id `" + std::string(chat_id) + "`");
  auto chat = private_chat_dir(project, chat_id);
  if (!chat) return fail(chat.error());
  std::error_code ec;
  fs::remove_all(*chat, ec);
  if (ec) return fail(err_text(ec, *chat));
  // The project's copy, never through a link.
  const fs::path mirror = checkpoints_dir(project, chat_id);
  if (is_real_dir(entry_status(mirror)) && parent_inside(project, mirror)) {
    fs::remove_all(mirror, ec);
    if (ec) return fail(err_text(ec, mirror));
  }
  // Contents only these checkpoints named leave the data folder now, not an hour later: the
  // project's last keep lets go of files no longer there first (a command's keep named them).
  if (!command_runs_in(project)) (void)drop_gone_from_last_keep(project);
  (void)collect_unused_contents(std::chrono::seconds(0), std::chrono::seconds(0));
  return {};
}

void discard_checkpoint(TurnCheckpoint& cp) {
  std::error_code ec;
  if (!cp.store_dir.empty()) fs::remove_all(cp.store_dir, ec);
  if (!cp.dir.empty() && parent_inside(cp.project, cp.dir)) fs::remove_all(cp.dir, ec);
  cp.dir.clear();
  cp.store_dir.clear();
}

Result<std::string> finish_checkpoint(TurnCheckpoint& cp) {
  // What the turn left at each name, which a rollback compares with what is there then.
  for (auto& f : cp.manifest.files)
    if (!f.left) f.left = entry_state_text(cp.project, f.rel);
  if (auto s = write_manifest(cp); !s) return fail(s.error());
  // Oldest first in natural order of the folder names; the surplus goes from the front, here and
  // in the project's copy.
  fs::path parent = cp.store_dir.parent_path();
  std::vector<fs::path> folders;
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec)) folders.push_back(it->path());
  std::stable_sort(folders.begin(), folders.end(),
                   [](const fs::path& a, const fs::path& b) { return natural_less(a.filename().string(), b.filename().string()); });
  while (folders.size() > kCheckpointsKept) {
    if (folders.front() != cp.store_dir) {
      fs::remove_all(folders.front(), ec);
      const fs::path mirror = cp.dir.parent_path() / folders.front().filename();
      if (is_real_dir(entry_status(mirror)) && parent_inside(cp.project, mirror)) fs::remove_all(mirror, ec);
    }
    folders.erase(folders.begin());
  }
  // Contents no keep and no checkpoint names any more leave the data folder.
  (void)collect_unused_contents();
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
  std::set<std::string> dirs(m.created_dirs.begin(), m.created_dirs.end());
  dirs.insert(m.kept_dirs.begin(), m.kept_dirs.end());
  for (const auto& [d, mode] : m.dir_modes) dirs.insert(d);
  for (const auto& d : dirs)
    if (!holds_file(d)) ++n;
  return n;
}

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
std::map<fs::path, ListedManifest> listed_manifests;
constexpr std::size_t kListedKept = 512;

std::optional<CheckpointSummary> summary_of(const fs::path& dir) {
  auto m = read_manifest(dir);
  if (!m || m->empty()) return std::nullopt;
  CheckpointSummary s;
  s.id = m->id;
  s.created_at = m->created_at;
  s.file_count = object_count(*m);
  s.undoes = m->undoes;
  // The bytes of the stored copies, as recorded when each was made.
  for (const auto& f : m->files)
    if (!f.created && !f.link) s.total_bytes += f.size;
  return s;
}

}  // namespace

std::vector<CheckpointSummary> list_checkpoints(const fs::path& project, std::string_view chat_id) {
  std::vector<CheckpointSummary> out;
  // A command cut short by the end of a Workdeck gets its card at once, not at the next turn.
  record_cut_commands(project);
  auto chat = private_chat_dir(project, chat_id);
  if (!chat) return out;
  std::error_code ec;
  for (fs::directory_iterator it(*chat, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory(ec)) continue;
    const fs::path manifest = it->path() / "manifest.json";
    struct stat st {};
    const bool stamped = ::lstat(manifest.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    const ListedManifest::Stamp stamp{st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size};
    std::optional<CheckpointSummary> s;
    bool known = false;
    if (stamped) {
      std::lock_guard lock(listed_mutex);
      if (auto at = listed_manifests.find(manifest); at != listed_manifests.end() && at->second.stamp == stamp) {
        s = at->second.summary;
        known = true;
      }
    }
    if (!known) {
      s = summary_of(it->path());
      if (stamped) {
        std::lock_guard lock(listed_mutex);
        if (listed_manifests.size() >= kListedKept) listed_manifests.clear();
        listed_manifests[manifest] = {stamp, s};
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
    } else if (e.fifo) {
      before = "named pipe\n";
    } else if (!e.special.empty()) {
      before = e.special + "\n";
    } else if (!e.created) {
      auto blob = legacy_or_stored(*dir, e, *rel);
      if (!blob) return fail(blob.error());
      auto bytes = store::read_file(*blob);
      if (!bytes) return fail("missing blob " + *rel);
      before = std::move(*bytes);
    }
    if (fs::is_symlink(now)) {
      std::error_code ec;
      after = link_text(fs::read_symlink(current, ec).string());
    } else if (fs::is_regular_file(now)) {
      auto cur = store::read_file(current);
      if (!cur) return fail(cur.error());
      after = std::move(*cur);
    } else if (now.type() == fs::file_type::fifo) {
      after = "named pipe\n";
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

std::string entry_state_text(const fs::path& project, const std::string& rel) {
  const fs::path p = project / rel;
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? "none" : "unreadable";
  const std::string mode = std::to_string(st.st_mode & 07777);
  if (S_ISREG(st.st_mode)) {
    auto digest = digest_of_path(p);
    return digest ? "file " + mode + " " + *digest : "unreadable";
  }
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    const std::string to = fs::read_symlink(p, ec).string();
    return ec ? "unreadable" : "link " + to;
  }
  if (S_ISDIR(st.st_mode)) return "dir";
  if (S_ISFIFO(st.st_mode)) return "fifo " + mode;
  return S_ISSOCK(st.st_mode) ? "socket" : "device";
}

namespace {

// Records into `cp` what is at a name now, before a rollback replaces or removes it: the bytes of
// a file, a link's target, a pipe; nothing there is noted as made by the rollback, with the
// folders above it that the rollback makes. A folder is left to the rollback, which refuses to
// write over one.
Status record_current(TurnCheckpoint& cp, const std::string& rel) {
  if (cp.recorded.count(rel)) return {};
  const fs::path src = cp.project / rel;
  CheckpointFileEntry e;
  e.rel = rel;
  struct stat st {};
  if (::lstat(src.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return fail(src.string() + ": " + std::strerror(errno));
    e.created = true;
    std::vector<std::string> missing;
    for (fs::path parent = fs::path(rel).parent_path(); !parent.empty(); parent = parent.parent_path()) {
      const auto now = entry_status(cp.project / parent);
      if (fs::exists(now) || fs::is_symlink(now)) break;
      missing.push_back(parent.generic_string());
    }
    std::reverse(missing.begin(), missing.end());
    note_created_dirs(cp, missing);
  } else if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    e.link = fs::read_symlink(src, ec).string();
    if (ec) return fail(err_text(ec, src));
  } else if (S_ISREG(st.st_mode)) {
    auto digest = store_path_contents(src);
    if (!digest) return fail(digest.error());
    e.digest = *digest;
    e.mode = st.st_mode & 07777;
    e.size = static_cast<std::uint64_t>(st.st_size);
    mirror_bytes(cp, rel, e.digest, e.size);
  } else if (S_ISDIR(st.st_mode)) {
    return {};
  } else if (S_ISFIFO(st.st_mode)) {
    e.fifo = true;
    e.mode = st.st_mode & 07777;
  } else {
    e.special = S_ISSOCK(st.st_mode) ? "socket" : "device";
  }
  cp.manifest.files.push_back(std::move(e));
  cp.recorded.insert(rel);
  return {};
}

std::optional<std::uint32_t> dir_mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return static_cast<std::uint32_t>(st.st_mode & 07777);
}

// What a rollback will change, kept before it writes: every entry it puts back or removes, the
// folders it makes (which its undo removes again) and removes or gives other bits (which its undo
// makes again).
Status keep_what_rollback_replaces(TurnCheckpoint& undo, const CheckpointManifest& m, const std::set<std::string>& left_alone) {
  for (const auto& e : m.files) {
    auto rel = clean_rel(e.rel);
    if (!rel || left_alone.count(*rel) || !e.special.empty()) continue;
    if (auto s = record_current(undo, *rel); !s) return s;
  }
  for (const auto& d : m.kept_dirs) {
    auto rel = clean_rel(d);
    if (!rel) continue;
    if (!is_real_dir(entry_status(undo.project / *rel))) note_created_dirs(undo, {*rel});
  }
  for (const auto& d : m.created_dirs) {
    auto rel = clean_rel(d);
    if (!rel) continue;
    if (auto mode = dir_mode_of(undo.project / *rel)) note_kept_dir(undo, *rel, mode);
  }
  for (const auto& [d, mode] : m.dir_modes) {
    auto rel = clean_rel(d);
    if (!rel || listed(undo.manifest.kept_dirs, *rel)) continue;
    if (auto now = dir_mode_of(undo.project / *rel); now && *now != mode) note_kept_dir(undo, *rel, now);
  }
  return write_manifest(undo);
}

// Puts a file back as a second name of `partner` when the partner holds the kept bytes now;
// false when it does not (the file is then written as a copy).
bool link_back(const fs::path& project, const RestorePlan& plan) {
  const CheckpointFileEntry& e = *plan.entry;
  auto partner = clean_rel(e.hard_link);
  if (!partner) return false;
  const fs::path from = project / *partner;
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !parent_inside(project, from)) return false;
  auto digest = digest_of_path(from);
  if (!digest || *digest != e.digest) return false;
  std::error_code ec;
  fs::create_directories(plan.target.parent_path(), ec);
  fs::path tmp = plan.target;
  tmp += ".agentdesk-restore";
  fs::remove(tmp, ec);
  if (::link(from.c_str(), tmp.c_str()) != 0) return false;
  if (::rename(tmp.c_str(), plan.target.c_str()) != 0) {
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

}  // namespace

Result<RollbackOutcome> roll_back_checkpoint(const fs::path& project, std::string_view chat_id, std::string_view id,
                                             AppLocale lang, ChangedSince choice, std::string_view only) {
  if (command_runs_in(project)) return fail(busy_text());
  ContentsInUse in_use;
  auto dir = checkpoint_folder(project, chat_id, id);
  if (!dir) return fail(dir.error());
  auto m = read_manifest(*dir);
  if (!m) return fail(m.error());
  if (!only.empty()) {
    // One entry: the folders of the rest of the checkpoint stay as they are; a folder the turn
    // made for this entry goes again with it where it is left empty.
    const auto want = clean_rel(only);
    std::erase_if(m->files, [&](const CheckpointFileEntry& e) { return !want || clean_rel(e.rel) != want; });
    if (m->files.empty()) return fail("checkpoint `" + std::string(id) + "` has no file `" + std::string(only) + "`");
    if (!m->files.front().created) m->created_dirs.clear();
    m->kept_dirs.clear();
    m->dir_modes.clear();
  }
  RollbackOutcome out;
  if (m->empty()) {
    out.message = tr_fmt(lang, TextKey::checkpoint_has_no_files_nothing, {id});
    return out;
  }
  // Every path is checked before anything is written.
  const std::set<std::string> going_dirs(m->created_dirs.begin(), m->created_dirs.end());
  std::vector<RestorePlan> plans;
  for (const auto& e : m->files) {
    auto plan = plan_entry(project, *dir, e, going_dirs);
    if (!plan) return fail(plan.error());
    plans.push_back(std::move(*plan));
  }
  // What changed since the turn left it is never rolled back unasked.
  std::vector<std::string> changed;
  // AgentDesk's own ignore file is made again by AgentDesk itself. An entry recorded while another
  // Workdeck's command ran in the project may be that command's change: asked about too.
  // An entry that is already what the rollback would put there loses nothing.
  auto recorded_text = [](const CheckpointFileEntry& e) -> std::string {
    if (e.created) return "none";
    if (e.link) return "link " + *e.link;
    if (e.fifo) return "fifo " + std::to_string(e.mode.value_or(0644));
    if (!e.special.empty()) return e.special;
    return "file " + std::to_string(e.mode.value_or(0644)) + " " + e.digest;
  };
  for (const auto& plan : plans) {
    if (plan.rel == ".agentdesk/.gitignore" || (!plan.entry->beside && !plan.entry->left)) continue;
    const std::string now = entry_state_text(project, plan.rel);
    if (now == recorded_text(*plan.entry)) continue;
    if (plan.entry->beside || now != *plan.entry->left) changed.push_back(plan.rel);
  }
  if (!changed.empty() && choice == ChangedSince::ask) {
    out.changed = std::move(changed);
    return out;
  }
  std::set<std::string> left_alone;
  if (choice == ChangedSince::leave) left_alone.insert(changed.begin(), changed.end());
  std::set<std::string> going_names;
  std::vector<RestorePlan> made, kept, linked;
  std::size_t sockets = 0, devices = 0;
  for (auto& plan : plans) {
    if (left_alone.count(plan.rel)) continue;
    const CheckpointFileEntry& e = *plan.entry;
    if (!e.special.empty()) {
      ++(e.special == "socket" ? sockets : devices);
      continue;
    }
    if (e.created) going_names.insert(plan.rel);
    (e.created ? made : !e.hard_link.empty() ? linked : kept).push_back(std::move(plan));
  }
  auto kept_dirs = plan_kept_dirs(project, *m, going_names);
  if (!kept_dirs) return fail(kept_dirs.error());
  // What the rollback replaces is kept first, in a checkpoint of its own whose restore takes the
  // rollback back.
  auto undo = begin_checkpoint(project, chat_id);
  if (!undo) return fail("nothing was rolled back: what the rollback would replace cannot be kept (" + undo.error() + ")");
  undo->manifest.undoes = std::string(id);
  if (auto s = keep_what_rollback_replaces(*undo, *m, left_alone); !s) {
    discard_checkpoint(*undo);
    return fail("nothing was rolled back: what the rollback would replace cannot be kept (" + s.error() + ")");
  }
  // Ends the undo checkpoint with what the rollback left, however far it got.
  auto close_undo = [&]() {
    for (auto& f : undo->manifest.files) f.left = entry_state_text(project, f.rel);
    if (undo->manifest.empty()) {
      discard_checkpoint(*undo);
      return;
    }
    if (finish_checkpoint(*undo)) out.undo_id = undo->manifest.id;
  };
  RestoreCount count;
  auto failed = [&](const std::string& why) -> Result<RollbackOutcome> {
    close_undo();
    return fail(why + (out.undo_id.empty() ? "" : " (what was replaced before this is kept: \"Undo this rollback\")"));
  };
  // What the turn made goes first (deepest first), so a name it turned from a folder into a file
  // or back is free for what was there.
  std::sort(made.begin(), made.end(), [](const RestorePlan& a, const RestorePlan& b) { return depth_of(a.rel) > depth_of(b.rel); });
  for (const auto& plan : made)
    if (auto r = apply_entry(plan, count); !r) return failed(r.error());
  count.dirs_removed = remove_created_dirs(project, *m);
  if (auto s = make_kept_dirs(project, *kept_dirs, count); !s) return failed(s.error());
  for (const auto& plan : kept) {
    if (is_real_dir(entry_status(plan.target)))
      return failed("refusing path `" + plan.rel + "`: it is a folder now, with files the turn did not make");
    if (auto r = apply_entry(plan, count); !r) return failed(r.error());
  }
  // Second names of one file come back as names of it, once the first is back.
  for (const auto& plan : linked) {
    if (is_real_dir(entry_status(plan.target)))
      return failed("refusing path `" + plan.rel + "`: it is a folder now, with files the turn did not make");
    if (link_back(project, plan)) {
      ++count.written;
      continue;
    }
    if (auto r = apply_entry(plan, count); !r) return failed(r.error());
  }
  put_dir_modes_back(project, *m);
  close_undo();
  using K = TextKey;
  std::string folders;
  if (count.dirs_made) folders += tr_plural(lang, count.dirs_made, K::n1_folder_made_again, K::folders_made_again);
  if (count.dirs_removed)
    folders += tr_plural(lang, count.dirs_removed, K::n1_created_folder_removed, K::created_folders_removed);
  if (sockets) folders += tr_plural(lang, sockets, K::n1_socket_cannot_be_made, K::sockets_cannot_be_made_again);
  if (devices) folders += tr_plural(lang, devices, K::n1_device_file_cannot_be, K::device_files_cannot_be_made);
  if (!left_alone.empty())
    folders += tr_plural(lang, left_alone.size(), K::n1_entry_changed_since_the, K::entries_changed_since_the_turn);
  out.message = tr_fmt(lang, K::restored_checkpoint,
                       {id, tr_plural(lang, count.written, K::n1_file_written, K::files_written),
                        tr_plural(lang, count.removed, K::n1_created_file_removed, K::created_files_removed), folders});
  return out;
}

Result<std::string> restore_checkpoint(const fs::path& project, std::string_view chat_id, std::string_view id,
                                       AppLocale lang) {
  auto r = roll_back_checkpoint(project, chat_id, id, lang, ChangedSince::ask);
  if (!r) return fail(r.error());
  if (!r->changed.empty()) {
    std::string names;
    for (std::size_t i = 0; i < r->changed.size() && i < 5; ++i) names += (i ? ", `" : "`") + r->changed[i] + "`";
    if (r->changed.size() > 5) names += ", …";
    return fail("nothing was rolled back: " + std::to_string(r->changed.size()) +
                (r->changed.size() == 1 ? " entry was" : " entries were") + " changed after the turn (" + names +
                "); choose to roll them back too or to leave them");
  }
  return r->message;
}

Result<std::string> restore_checkpoint_file(const fs::path& project, std::string_view chat_id, std::string_view id,
                                            std::string_view rel) {
  if (rel.empty()) return fail("checkpoint `" + std::string(id) + "` has no file ``");
  auto r = roll_back_checkpoint(project, chat_id, id, AppLocale::En, ChangedSince::roll_back_too, rel);
  if (!r) return fail(r.error());
  const std::string name(clean_rel(rel).value_or(std::string(rel)));
  const auto now = entry_status(project / name);
  if (!fs::exists(now) && !fs::is_symlink(now)) return "removed `" + name + "` (was created this turn)";
  return "restored `" + name + "`";
}

void drop_unchanged(TurnCheckpoint& cp) {
  std::error_code ec;
  const fs::path root = fs::canonical(cp.project, ec);
  if (ec) return;
  auto mode_of = [](const fs::path& p) -> std::optional<std::uint32_t> {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint32_t>(st.st_mode & 07777);
  };
  std::erase_if(cp.manifest.files, [&](const CheckpointFileEntry& e) {
    const fs::path target = root / e.rel;
    const fs::file_status now = entry_status(target);
    bool unchanged = false;
    if (e.created) {
      unchanged = !fs::exists(now) && !fs::is_symlink(now);
    } else if (e.link) {
      std::error_code le;
      unchanged = fs::is_symlink(now) && fs::read_symlink(target, le).string() == *e.link && !le;
    } else if (e.fifo) {
      unchanged = now.type() == fs::file_type::fifo && mode_of(target) == e.mode;
    } else if (fs::is_regular_file(now) && !e.digest.empty()) {
      auto digest = digest_of_path(target);
      unchanged = digest && *digest == e.digest && (!e.mode || mode_of(target) == e.mode);
    }
    if (unchanged) {
      cp.recorded.erase(e.rel);
      const fs::path copy = cp.dir / "files" / e.rel;
      std::error_code re;
      if (!e.created && !e.link && fs::is_regular_file(entry_status(copy)) && parent_inside(cp.dir, copy)) fs::remove(copy, re);
    }
    return unchanged;
  });
  std::erase_if(cp.manifest.created_dirs, [&](const std::string& d) { return !is_real_dir(entry_status(root / d)); });
  std::erase_if(cp.manifest.kept_dirs, [&](const std::string& d) {
    if (!is_real_dir(entry_status(root / d))) return false;
    auto mode = cp.manifest.dir_modes.find(d);
    return mode == cp.manifest.dir_modes.end() || mode_of(root / d) == mode->second;
  });
  std::erase_if(cp.manifest.dir_modes, [&](const auto& dm) { return !listed(cp.manifest.kept_dirs, dm.first); });
  (void)write_manifest(cp);
}

}  // namespace wd::agent_desk
