#include "agent_desk/project_keep.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>

#include "common/digest.hpp"
#include "common/store.hpp"
#include "platform/platform.hpp"

namespace wd::agent_desk {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int e) { return std::strerror(e); }

std::atomic<int> contents_in_use{0};

std::int64_t ns_of(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

std::int64_t now_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return ns_of(t);
}

// Times this close to the keep are not trusted the next time: a write within the same tick of the
// file system's clock leaves them as they were.
constexpr std::int64_t kRacyNs = 2'000'000'000;

// Up to this many new copies a keep flushes each; more are flushed with their file system at once.
constexpr std::size_t kSyncEach = 64;

// A private folder: made 0700 when missing; it must be a real folder of ours that no one else
// may enter.
Status private_folder(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(dir.string() + ": " + errno_text(errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return fail(dir.string() + ": " + errno_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail("refused: `" + dir.string() + "` is not a folder of its own (a link?)");
  if (st.st_uid != ::geteuid()) return fail("refused: `" + dir.string() + "` belongs to another user");
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return fail(dir.string() + ": " + errno_text(errno));
  return {};
}

bool hex_digest(std::string_view d) {
  return d.size() == 64 && std::all_of(d.begin(), d.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// ---------- the walk ----------

struct Walker {
  std::vector<KeptEntry>& out;
  std::string error;

  // The folders AgentDesk keeps for itself: only the project's own top `.agentdesk/checkpoints`
  // and `.agentdesk/tmp`, never those of a project below it.
  static bool own_name(std::string_view prefix, std::string_view name) {
    return prefix == ".agentdesk/" && (name == "checkpoints" || name == "tmp");
  }

  // An entry that cannot be read: named, kept out, and never mistaken for one a command made.
  void unread(std::string rel, KeptKind kind, std::uint32_t mode) {
    KeptEntry e;
    e.rel = std::move(rel);
    e.kind = kind;
    e.mode = mode;
    e.unread = true;
    out.push_back(std::move(e));
  }

  // `dfd` is taken. The root failing to open is an error; any folder below is marked instead.
  bool walk(int dfd, const std::string& prefix) {
    DIR* d = ::fdopendir(dfd);
    if (!d) {
      error = "refused: `.` cannot be read to keep it for a rollback (" + errno_text(errno) + ")";
      ::close(dfd);
      return false;
    }
    const std::size_t first = out.size();
    bool ok = true;
    while (ok) {
      errno = 0;
      dirent* de = ::readdir(d);
      if (!de) {
        if (errno != 0 && !prefix.empty()) {
          // Listed in part: what was seen goes, the folder is marked as not read.
          out.resize(first);
          mark_parent_unread(prefix);
        } else if (errno != 0) {
          error = "refused: `.` cannot be read to keep it for a rollback (" + errno_text(errno) + ")";
          ok = false;
        }
        break;
      }
      const char* name = de->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      if (own_name(prefix, name)) continue;
      struct stat st {};
      if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // gone between the listing and the look
        unread(prefix + name, KeptKind::file, 0);
        continue;
      }
      KeptEntry e;
      e.rel = prefix + name;
      e.mode = st.st_mode & 07777;
      e.ino = st.st_ino;
      e.dev = st.st_dev;
      e.mtime_ns = ns_of(st.st_mtim);
      e.ctime_ns = ns_of(st.st_ctim);
      if (S_ISREG(st.st_mode)) {
        e.kind = KeptKind::file;
        e.size = static_cast<std::uint64_t>(st.st_size);
        e.blocks = static_cast<std::uint64_t>(st.st_blocks);
      } else if (S_ISLNK(st.st_mode)) {
        e.kind = KeptKind::link;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        bool read = true;
        for (;;) {
          const ssize_t n = ::readlinkat(dfd, name, target.data(), target.size());
          if (n < 0) {
            read = false;
            break;
          }
          if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            break;
          }
          target.resize(target.size() * 2);
        }
        if (!read) {
          if (errno != ENOENT) unread(e.rel, KeptKind::link, e.mode);
          continue;
        }
        e.link = std::move(target);
        e.size = e.link.size();
      } else if (S_ISDIR(st.st_mode)) {
        e.kind = KeptKind::dir;
        e.mtime_ns = e.ctime_ns = 0;  // a folder's times follow its names, which are compared one by one
      } else if (S_ISFIFO(st.st_mode)) {
        e.kind = KeptKind::fifo;
      } else {
        // Nothing to copy, and no way to make one again: kept as a name, told by a restore.
        e.kind = S_ISSOCK(st.st_mode) ? KeptKind::socket : KeptKind::device;
      }
      const bool dir = e.kind == KeptKind::dir;
      std::string child_prefix = dir ? e.rel + "/" : std::string();
      out.push_back(std::move(e));
      if (dir) {
        const int cfd = ::openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (cfd < 0) {
          if (errno == ENOENT) {
            out.pop_back();
            continue;
          }
          out.back().unread = true;
          continue;
        }
        ok = walk(cfd, child_prefix);
      }
    }
    ::closedir(d);
    return ok;
  }

  void mark_parent_unread(const std::string& prefix) {
    const std::string rel = prefix.substr(0, prefix.size() - 1);
    for (auto it = out.rbegin(); it != out.rend(); ++it)
      if (it->rel == rel) {
        it->unread = true;
        return;
      }
  }
};

Result<ProjectState> walk_project(const fs::path& project) {
  const int fd = ::open(project.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail("refused: the project folder `" + project.string() + "` cannot be read (" + errno_text(errno) + ")");
  ProjectState state;
  state.entries.reserve(1024);
  Walker w{state.entries, {}};
  if (!w.walk(fd, "")) return fail(w.error);
  std::sort(state.entries.begin(), state.entries.end(), [](const KeptEntry& a, const KeptEntry& b) { return a.rel < b.rel; });
  return state;
}

// ---------- the project's last keep ----------

struct LastKeep {
  std::shared_ptr<const ProjectState> state;
  std::unordered_map<std::string_view, const KeptEntry*> by_rel;
  // The file it was read from or written to, by inode, size and time: another writer's keep (a
  // Workdeck started after this one ended) is read again.
  struct Stamp {
    ino_t ino = 0;
    off_t size = -1;
    std::int64_t mtime_ns = 0;
    bool operator==(const Stamp&) const = default;
  } stamp;
};

LastKeep::Stamp stamp_of(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return {};
  return {st.st_ino, st.st_size, ns_of(st.st_mtim)};
}

std::mutex last_mutex;
std::map<std::string, std::shared_ptr<const LastKeep>> last_keeps;  // by the project's keep folder

constexpr std::string_view kLastHeader = "workdeck-keep 1\n";

std::string encode_state(const ProjectState& s) {
  std::string out(kLastHeader);
  out.reserve(s.entries.size() * 128);
  for (const auto& e : s.entries) {
    out += std::to_string(static_cast<int>(e.kind)) + ' ' + std::to_string(e.mode) + ' ' + std::to_string(e.size) + ' ' +
           std::to_string(e.ino) + ' ' + std::to_string(e.dev) + ' ' + std::to_string(e.mtime_ns) + ' ' +
           std::to_string(e.ctime_ns) + ' ' + static_cast<char>('0' + (e.recheck ? 1 : 0) + (e.unread ? 2 : 0)) + ' ' + (e.digest.empty() ? "-" : e.digest) + ' ';
    out += e.rel;
    out += '\0';
    out += e.link;
    out += '\0';
  }
  return out;
}

// None for a text that is not a whole keep.
std::optional<ProjectState> parse_state(std::string_view text) {
  ProjectState s;
  if (!text.starts_with(kLastHeader)) return std::nullopt;
  std::size_t at = kLastHeader.size();
  auto number = [&](auto& v) {
    const std::size_t sp = text.find(' ', at);
    if (sp == std::string_view::npos) return false;
    std::string t(text.substr(at, sp - at));
    at = sp + 1;
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(t.c_str(), &end, 10);
    if (t.empty() || *end || errno) return false;
    v = static_cast<std::remove_reference_t<decltype(v)>>(n);
    return true;
  };
  while (at < text.size()) {
    KeptEntry e;
    int kind = 0, recheck = 0;
    if (!number(kind) || !number(e.mode) || !number(e.size) || !number(e.ino) || !number(e.dev) || !number(e.mtime_ns) ||
        !number(e.ctime_ns) || !number(recheck) || kind < 0 || kind > 5 || recheck < 0 || recheck > 3)
      return std::nullopt;
    e.kind = static_cast<KeptKind>(kind);
    e.recheck = (recheck & 1) != 0;
    e.unread = (recheck & 2) != 0;
    const std::size_t sp = text.find(' ', at);
    if (sp == std::string_view::npos) return std::nullopt;
    e.digest = std::string(text.substr(at, sp - at));
    if (e.digest == "-") e.digest.clear();
    at = sp + 1;
    const std::size_t z1 = text.find('\0', at);
    if (z1 == std::string_view::npos) return std::nullopt;
    e.rel = std::string(text.substr(at, z1 - at));
    const std::size_t z2 = text.find('\0', z1 + 1);
    if (z2 == std::string_view::npos) return std::nullopt;
    e.link = std::string(text.substr(z1 + 1, z2 - z1 - 1));
    at = z2 + 1;
    s.entries.push_back(std::move(e));
  }
  if (!std::is_sorted(s.entries.begin(), s.entries.end(), [](const KeptEntry& a, const KeptEntry& b) { return a.rel < b.rel; }))
    return std::nullopt;
  return s;
}

// A keep file that cannot be read gives no entries: every file is read again.
ProjectState decode_state(std::string_view text) { return parse_state(text).value_or(ProjectState{}); }

std::shared_ptr<const LastKeep> make_last(std::shared_ptr<const ProjectState> state, LastKeep::Stamp stamp) {
  auto k = std::make_shared<LastKeep>();
  k->stamp = stamp;
  k->state = std::move(state);
  k->by_rel.reserve(k->state->entries.size());
  for (const auto& e : k->state->entries) k->by_rel.emplace(e.rel, &e);
  return k;
}

// The project's last keep: from memory, else read from its file (once a session), where a
// digest whose contents the store lacks is forgotten.
std::shared_ptr<const LastKeep> last_keep(const fs::path& dir) {
  const LastKeep::Stamp stamp = stamp_of(dir / "last");
  {
    std::lock_guard lock(last_mutex);
    if (auto it = last_keeps.find(dir.string()); it != last_keeps.end() && it->second->stamp == stamp) return it->second;
  }
  auto text = store::read_file(dir / "last");
  auto state = std::make_shared<ProjectState>(text ? decode_state(*text) : ProjectState{});
  // One look per digest at the store's folder (the store's root is checked once, by the caller).
  const fs::path objects = dir.parent_path().parent_path() / "objects";
  std::string path = objects.string() + "/xx/";
  const std::size_t at = path.size() - 3;
  for (auto& e : state->entries) {
    if (e.digest.empty()) continue;
    struct stat st {};
    path.resize(at);
    path += e.digest.substr(0, 2);
    path += '/';
    path += std::string_view(e.digest).substr(2);
    if (!hex_digest(e.digest) || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) e.digest.clear();
  }
  auto k = make_last(std::move(state), stamp);
  std::lock_guard lock(last_mutex);
  last_keeps[dir.string()] = k;
  return k;
}

bool same_states(const ProjectState& a, const ProjectState& b) {
  if (a.entries.size() != b.entries.size()) return false;
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    const auto& x = a.entries[i];
    const auto& y = b.entries[i];
    if (x.rel != y.rel || !x.same_as(y) || x.digest != y.digest || x.recheck != y.recheck || x.unread != y.unread) return false;
  }
  return true;
}

// A keep's refusal past the bound, naming where the bytes lie.
std::string too_much_text(const std::vector<const KeptEntry*>& need, std::uint64_t bytes) {
  std::map<std::string, std::uint64_t> by_top;
  for (const auto* e : need) {
    const auto slash = e->rel.find('/');
    by_top[slash == std::string::npos ? e->rel : e->rel.substr(0, slash + 1)] += kept_cost(e->size, e->blocks);
  }
  std::vector<std::pair<std::string, std::uint64_t>> tops(by_top.begin(), by_top.end());
  std::sort(tops.begin(), tops.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string where;
  for (std::size_t i = 0; i < tops.size() && i < 3; ++i) where += (i ? ", `" : "`") + tops[i].first + "` " + size_text(tops[i].second);
  return "refused: keeping the project for a rollback would copy " + size_text(bytes) +
         " of files new or changed since the last keep (" + where + "), more than the " + size_text(keep_bound()) +
         " a keep copies";
}

}  // namespace

std::string encode_kept_state(const ProjectState& state) { return encode_state(state); }

std::optional<ProjectState> decode_kept_state(std::string_view text) { return parse_state(text); }

namespace {
std::atomic<std::uint64_t> bound_in_force{0};
}

ContentsInUse::ContentsInUse() { ++contents_in_use; }
ContentsInUse::~ContentsInUse() { --contents_in_use; }

std::uint64_t keep_bound() {
  const std::uint64_t b = bound_in_force.load();
  return b ? b : kKeepNewBytes;
}

void set_keep_bound(std::uint64_t bytes) { bound_in_force.store(bytes); }

std::string size_text(std::uint64_t bytes) {
  char buf[48];
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  if (bytes < (1u << 20)) std::snprintf(buf, sizeof buf, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
  else std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(bytes) / 1048576.0);
  return buf;
}

bool ProjectState::hidden(std::string_view rel) const {
  for (std::string_view at = rel;;) {
    if (const KeptEntry* e = find(at); e && e->unread) return true;
    const auto slash = at.rfind('/');
    if (slash == std::string_view::npos) return false;
    at = at.substr(0, slash);
  }
}

std::vector<std::string> ProjectState::unread_names() const {
  std::vector<std::string> out;
  for (const auto& e : entries)
    if (e.unread) out.push_back(e.kind == KeptKind::dir ? e.rel + "/" : e.rel);
  return out;
}

const KeptEntry* ProjectState::find(std::string_view rel) const {
  auto it = std::lower_bound(entries.begin(), entries.end(), rel, [](const KeptEntry& e, std::string_view r) { return e.rel < r; });
  return it != entries.end() && it->rel == rel ? &*it : nullptr;
}

Result<fs::path> keep_root() {
  auto data = platform::data_dir();
  if (!data) return fail("no data folder to keep checkpoints in");
  // Checked once per data folder while its folders stay: a keep asks for the root per file.
  static std::mutex checked_mutex;
  static std::string checked;
  {
    std::lock_guard lock(checked_mutex);
    struct stat st {};
    const fs::path root = *data / "agent_desk_keeps";
    if (checked == data->string() && ::lstat((root / "objects").c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        ::lstat((root / "projects").c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return root;
  }
  std::error_code ec;
  fs::create_directories(*data, ec);
  const fs::path root = *data / "agent_desk_keeps";
  if (auto s = private_folder(root); !s) return fail(s.error());
  for (const char* sub : {"objects", "projects"})
    if (auto s = private_folder(root / sub); !s) return fail(s.error());
  std::lock_guard lock(checked_mutex);
  checked = data->string();
  return root;
}

Result<fs::path> project_keep_dir(const fs::path& project) {
  auto root = keep_root();
  if (!root) return fail(root.error());
  std::error_code ec;
  const fs::path canon = fs::canonical(project, ec);
  if (ec) return fail("project folder: " + ec.message());
  Sha256 d;
  d.add(canon.string());
  const fs::path dir = *root / "projects" / d.hex().substr(0, 32);
  if (auto s = private_folder(dir); !s) return fail(s.error());
  if (!fs::exists(fs::symlink_status(dir / "folder", ec)))
    (void)store::write_atomic(dir / "folder", canon.string() + "\n", {.owner_only = true, .retry = false});
  return dir;
}

Result<fs::path> stored_contents(std::string_view digest) {
  if (!hex_digest(digest)) return fail("missing blob (bad digest `" + std::string(digest) + "`)");
  auto root = keep_root();
  if (!root) return fail(root.error());
  const fs::path p = *root / "objects" / std::string(digest.substr(0, 2)) / std::string(digest.substr(2));
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("missing blob " + std::string(digest));
  return p;
}

namespace {

// Puts the bytes of a file into the store folder `objects`; `sync` flushes the copy before it is
// named (a keep of many files flushes them all at once instead).
Status write_all(int fd, const char* data, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t w = ::write(fd, data + done, size - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return fail(errno_text(errno));
    done += static_cast<std::size_t>(w);
  }
  return {};
}

// Reads until `buf` is full or the file ends; the bytes read, -1 on an error.
ssize_t read_full(int fd, char* buf, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, buf + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// Contents kept already: marked as used now, unless the object is a second name of a project's
// file (a `.git` object), whose times are the project's.
bool kept_already(const fs::path& target) {
  struct stat have {};
  if (::lstat(target.c_str(), &have) != 0 || !S_ISREG(have.st_mode)) return false;
  if (have.st_nlink == 1) ::utimensat(AT_FDCWD, target.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
  return true;
}

// Hashes `n` zero bytes (a hole of a sparse file).
void add_zeros(Sha256& digest, std::uint64_t n) {
  static const std::vector<char> zeros(1 << 20, 0);
  while (n) {
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, zeros.size()));
    digest.add(zeros.data(), step);
    n -= step;
  }
}

// Writes all `n` bytes at `pos` of `out`, going on after a short write or an interruption.
Status write_all_at(int out, const char* data, std::size_t n, off_t pos) {
  for (std::size_t done = 0; done < n;) {
    const ssize_t w = ::pwrite(out, data + done, n - done, pos + static_cast<off_t>(done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return fail(errno_text(errno));
    done += static_cast<std::size_t>(w);
  }
  return {};
}

// Copies the data of a sparse file into `out` at the same offsets and hashes it whole, holes
// as zeros; `out` ends at the file's size.
Status copy_sparse(int fd, int out, std::uint64_t size, Sha256& digest, std::vector<char>& buf) {
  off_t pos = 0;
  const off_t end = static_cast<off_t>(size);
  while (pos < end) {
    off_t data = ::lseek(fd, pos, SEEK_DATA);
    if (data < 0) {
      if (errno != ENXIO) return fail(errno_text(errno));
      data = end;
    }
    if (data > end) data = end;
    add_zeros(digest, static_cast<std::uint64_t>(data - pos));
    pos = data;
    if (pos >= end) break;
    off_t hole = ::lseek(fd, pos, SEEK_HOLE);
    if (hole < 0 || hole > end) hole = end;
    while (pos < hole) {
      const std::size_t want = static_cast<std::size_t>(std::min<off_t>(hole - pos, static_cast<off_t>(buf.size())));
      const ssize_t n = ::pread(fd, buf.data(), want, pos);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(errno_text(errno));
      if (n == 0) return fail("the file shrank while it was kept");
      digest.add(buf.data(), static_cast<std::size_t>(n));
      if (auto w = write_all_at(out, buf.data(), static_cast<std::size_t>(n), pos); !w) return w;
      pos += n;
    }
  }
  if (::ftruncate(out, end) != 0) return fail(errno_text(errno));
  return {};
}

// Puts the bytes of a file into the store folder `objects`; `sync` flushes the copy before it is
// named (a keep of many files flushes them all at once instead). `link_ok`: the file is one git
// never changes once written, on the store's file system: it is kept as a second name of the
// same file instead of a copy, where the system allows.
Result<std::string> put_object(const fs::path& objects, int dir_fd, const char* name, const KeptEntry* expect, bool sync,
                               bool link_ok = false) {
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(std::string(name) + ": " + errno_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(std::string(name) + ": not a regular file");
  }
  if (expect && (st.st_ino != expect->ino || st.st_dev != expect->dev)) {
    ::close(fd);
    return fail(std::string(name) + ": replaced while it was kept");
  }
  static thread_local std::vector<char> buf(1 << 20);
  auto target_of = [&](const std::string& h) { return objects / h.substr(0, 2) / h.substr(2); };
  auto object_folder = [&](const std::string& h) -> Status {
    const fs::path folder = objects / h.substr(0, 2);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(folder.string() + ": " + errno_text(errno));
    return {};
  };
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  const bool sparse = static_cast<std::uint64_t>(st.st_blocks) * 512 + (64u << 10) < size;
  if (link_ok && !sparse) {
    // Read for its digest only; the store takes the file itself as a second name.
    Sha256 digest;
    std::string error;
    for (;;) {
      const ssize_t n = read_full(fd, buf.data(), buf.size());
      if (n < 0) {
        error = errno_text(errno);
        break;
      }
      if (n == 0) break;
      digest.add(buf.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!error.empty()) return fail(std::string(name) + ": " + error);
    const std::string hex = digest.hex();
    if (kept_already(target_of(hex))) return hex;
    if (auto s = object_folder(hex); !s) return fail(s.error());
    if (::linkat(dir_fd, name, AT_FDCWD, target_of(hex).c_str(), 0) == 0) return hex;
    if (errno == EEXIST) return hex;
    // Not allowed here (another user's file, another file system): copied like any other.
    return put_object(objects, dir_fd, name, expect, sync, false);
  }
  std::string hex;
  std::string tmpl = (objects / "incoming-XXXXXX").string();
  ssize_t first = 0;
  bool whole = false;
  Sha256 digest;
  if (!sparse) {
    // A file that fits the buffer is named by its digest before anything is written: contents
    // kept already cost no write.
    first = read_full(fd, buf.data(), buf.size());
    if (first < 0) {
      const int e = errno;
      ::close(fd);
      return fail(std::string(name) + ": " + errno_text(e));
    }
    digest.add(buf.data(), static_cast<std::size_t>(first));
    whole = static_cast<std::size_t>(first) < buf.size();
    if (whole) {
      ::close(fd);
      hex = digest.hex();
      if (kept_already(target_of(hex))) return hex;
    }
  }
  const int out = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (out < 0) {
    const int e = errno;
    if (!whole) ::close(fd);
    return fail(objects.string() + ": " + errno_text(e));
  }
  std::string error;
  if (sparse) {
    if (auto c = copy_sparse(fd, out, size, digest, buf); !c) error = std::string(name) + ": " + c.error();
    ::close(fd);
    if (error.empty()) hex = digest.hex();
  } else {
    if (auto w = write_all(out, buf.data(), static_cast<std::size_t>(first)); !w) error = objects.string() + ": " + w.error();
    if (!whole) {
      while (error.empty()) {
        const ssize_t n = read_full(fd, buf.data(), buf.size());
        if (n < 0) {
          error = std::string(name) + ": " + errno_text(errno);
          break;
        }
        if (n == 0) break;
        digest.add(buf.data(), static_cast<std::size_t>(n));
        if (auto w = write_all(out, buf.data(), static_cast<std::size_t>(n)); !w) error = objects.string() + ": " + w.error();
      }
      ::close(fd);
      if (error.empty()) hex = digest.hex();
    }
  }
  if (error.empty() && sync && ::fsync(out) != 0) error = objects.string() + ": " + errno_text(errno);
  ::close(out);
  if (!error.empty()) {
    ::unlink(tmpl.c_str());
    return fail(error);
  }
  if (auto s = object_folder(hex); !s) {
    ::unlink(tmpl.c_str());
    return fail(s.error());
  }
  const fs::path target = target_of(hex);
  if (kept_already(target)) {
    ::unlink(tmpl.c_str());
    return hex;
  }
  ::chmod(tmpl.c_str(), 0400);
  if (::rename(tmpl.c_str(), target.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmpl.c_str());
    return fail(target.string() + ": " + errno_text(e));
  }
  return hex;
}

// Files git writes once and never changes: loose objects and packs.
bool git_object(std::string_view rel) { return rel.starts_with(".git/objects/"); }

}  // namespace

Status copy_file_bytes(int in, int out) {
  struct stat st {};
  if (::fstat(in, &st) != 0) return fail(errno_text(errno));
  const off_t end = st.st_size;
  static thread_local std::vector<char> buf(1 << 20);
  for (off_t pos = 0; pos < end;) {
    off_t data = ::lseek(in, pos, SEEK_DATA);
    if (data < 0) {
      if (errno != ENXIO) return fail(errno_text(errno));
      break;
    }
    if (data >= end) break;
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0 || hole > end) hole = end;
    for (pos = data; pos < hole;) {
      const std::size_t want = static_cast<std::size_t>(std::min<off_t>(hole - pos, static_cast<off_t>(buf.size())));
      const ssize_t n = ::pread(in, buf.data(), want, pos);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(errno_text(errno));
      if (n == 0) return fail("the kept copy is shorter than it was");
      if (auto w = write_all_at(out, buf.data(), static_cast<std::size_t>(n), pos); !w) return w;
      pos += n;
    }
  }
  if (::ftruncate(out, end) != 0) return fail(errno_text(errno));
  return {};
}

Result<std::string> store_file_contents(int dir_fd, const char* name, const KeptEntry* expect) {
  auto root = keep_root();
  if (!root) return fail(root.error());
  return put_object(*root / "objects", dir_fd, name, expect, true);
}

Result<std::string> store_path_contents(const fs::path& path) {
  const int dfd = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return fail(path.parent_path().string() + ": " + errno_text(errno));
  auto r = store_file_contents(dfd, path.filename().c_str());
  ::close(dfd);
  return r;
}

Result<std::string> digest_of_path(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(path.string() + ": " + errno_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(path.string() + ": not a regular file");
  }
  Sha256 digest;
  static thread_local std::vector<char> buf(1 << 17);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return fail(path.string() + ": " + errno_text(e));
    }
    if (n == 0) break;
    digest.add(buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return digest.hex();
}

Result<ProjectState> keep_project(const fs::path& project) {
  ContentsInUse in_use;
  auto dir = project_keep_dir(project);
  if (!dir) return fail(dir.error());
  const fs::path objects = dir->parent_path().parent_path() / "objects";
  auto walked = walk_project(project);
  if (!walked) return fail(walked.error());
  ProjectState& state = *walked;
  const auto last_ptr = last_keep(*dir);
  const LastKeep& last = *last_ptr;
  struct stat store_st {};
  const bool store_seen = ::stat(objects.c_str(), &store_st) == 0;
  std::vector<KeptEntry*> need;
  std::uint64_t need_bytes = 0;
  for (auto& e : state.entries) {
    if (e.kind != KeptKind::file || e.unread) continue;
    auto it = last.by_rel.find(e.rel);
    if (it != last.by_rel.end() && it->second->same_as(e) && !it->second->recheck && !it->second->digest.empty()) {
      e.digest = it->second->digest;
      continue;
    }
    need.push_back(&e);
    // A git object on the store's file system becomes a second name of the same file: no copy.
    if (!(git_object(e.rel) && store_seen && e.dev == static_cast<std::uint64_t>(store_st.st_dev)))
      need_bytes += kept_cost(e.size, e.blocks);
  }
  if (need_bytes > keep_bound())
    return fail(too_much_text(std::vector<const KeptEntry*>(need.begin(), need.end()), need_bytes));
  if (!need.empty()) {
    const int root_fd = ::open(project.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0) return fail("refused: the project folder cannot be read (" + errno_text(errno) + ")");
    const std::int64_t now = now_ns();
    for (KeptEntry* e : need) {
      // Opened below the project by its path; its last name is never followed.
      const auto slash = e->rel.rfind('/');
      int parent = root_fd;
      if (slash != std::string::npos) {
        parent = ::openat(root_fd, e->rel.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0) {
          e->unread = true;
          continue;
        }
      }
      const char* leaf = slash == std::string::npos ? e->rel.c_str() : e->rel.c_str() + slash + 1;
      // A file the user cannot read is left out and named.
      if (::faccessat(parent, leaf, R_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM)) {
        if (parent != root_fd) ::close(parent);
        e->unread = true;
        continue;
      }
      const bool link_ok = git_object(e->rel) && store_seen && e->dev == static_cast<std::uint64_t>(store_st.st_dev);
      auto stored = put_object(objects, parent, leaf, e, need.size() <= kSyncEach, link_ok);
      if (stored && link_ok) {
        // A second name changes the file's ctime: the time taken now, so the next keep finds it
        // unchanged.
        struct stat after {};
        if (::fstatat(parent, leaf, &after, AT_SYMLINK_NOFOLLOW) == 0 && after.st_ino == e->ino &&
            ns_of(after.st_mtim) == e->mtime_ns)
          e->ctime_ns = ns_of(after.st_ctim);
      }
      if (parent != root_fd) ::close(parent);
      if (!stored) {
        ::close(root_fd);
        return fail("refused: `" + e->rel + "` cannot be kept for a rollback (" + stored.error() + ")");
      }
      e->digest = std::move(*stored);
      e->recheck = now - e->mtime_ns < kRacyNs || (!link_ok && now - e->ctime_ns < kRacyNs);
    }
    // Every copy on disk before the command may change what it was copied from: a few flushed
    // one by one, many at once.
    bool synced = true;
    if (need.size() > kSyncEach) {
      const int sync_fd = ::open(objects.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      synced = sync_fd >= 0 && ::syncfs(sync_fd) == 0;
      if (sync_fd >= 0) ::close(sync_fd);
    }
    ::close(root_fd);
    if (!synced) return fail("refused: the kept copies cannot be written to disk (" + errno_text(errno) + ")");
  }
  auto kept = std::make_shared<const ProjectState>(state);
  if (!same_states(*kept, *last.state)) {
    // Written before the command runs, so a keep read after Workdeck ended mid-command is this one.
    if (auto s = store::write_atomic(*dir / "last", encode_state(*kept), {.owner_only = true, .retry = false}); !s)
      return fail("refused: the keep of the project cannot be written (" + s.error() + ")");
    auto made = make_last(kept, stamp_of(*dir / "last"));
    std::lock_guard lock(last_mutex);
    last_keeps[dir->string()] = std::move(made);
  }
  return state;
}

Status drop_gone_from_last_keep(const fs::path& project) {
  auto dir = project_keep_dir(project);
  if (!dir) return fail(dir.error());
  const auto last = last_keep(*dir);
  auto walked = walk_project(project);
  if (!walked) return fail(walked.error());
  for (auto& e : walked->entries)
    if (e.kind == KeptKind::file)
      if (const KeptEntry* b = last->state->find(e.rel); b && b->same_as(e)) {
        e.digest = b->digest;
        e.recheck = b->recheck;
      }
  auto kept = std::make_shared<const ProjectState>(std::move(*walked));
  if (same_states(*kept, *last->state)) return {};
  if (auto s = store::write_atomic(*dir / "last", encode_state(*kept), {.owner_only = true, .retry = false}); !s) return s;
  auto made = make_last(kept, stamp_of(*dir / "last"));
  std::lock_guard lock(last_mutex);
  last_keeps[dir->string()] = std::move(made);
  return {};
}

void forget_kept_in_memory() {
  std::lock_guard lock(last_mutex);
  last_keeps.clear();
}

Result<ProjectState> last_kept_state(const fs::path& project) {
  auto dir = project_keep_dir(project);
  if (!dir) return fail(dir.error());
  return *last_keep(*dir)->state;
}

Result<ProjectState> look_at_project(const fs::path& project, const ProjectState& before) {
  auto walked = walk_project(project);
  if (!walked) return fail(walked.error());
  for (auto& e : walked->entries)
    if (e.kind == KeptKind::file)
      if (const KeptEntry* b = before.find(e.rel); b && b->same_as(e)) e.digest = b->digest;
  return walked;
}

std::size_t collect_unused_contents(std::chrono::seconds min_age, std::chrono::seconds every) {
  static std::mutex collect_mutex;
  static std::optional<std::chrono::steady_clock::time_point> last_run;
  std::lock_guard lock(collect_mutex);
  const auto now = std::chrono::steady_clock::now();
  if (last_run && now - *last_run < every) return 0;
  last_run = now;
  auto root = keep_root();
  if (!root) return 0;
  // What is named: every project's last keep and every manifest of every checkpoint. A file that
  // cannot be read stops the collection, so nothing it names is taken away.
  std::set<std::string> named;
  std::error_code ec;
  for (fs::directory_iterator p(*root / "projects", ec), end; !ec && p != end; p.increment(ec)) {
    // The last keep and the keeps of commands marked as running (each the state before its
    // command, which the project's last keep may have left since).
    std::vector<fs::path> states{p->path() / "last"};
    std::error_code me;
    for (fs::directory_iterator m(p->path(), me), mend; !me && m != mend; m.increment(me))
      if (m->path().filename().string().starts_with(kRunningMarkPrefix)) states.push_back(m->path());
    if (me) return 0;
    for (const fs::path& state : states) {
      if (!fs::exists(fs::symlink_status(state, ec))) continue;
      auto text = store::read_file(state);
      if (!text) return 0;
      for (const auto& e : decode_state(*text).entries)
        if (!e.digest.empty()) named.insert(e.digest);
    }
    std::error_code wc;
    for (fs::recursive_directory_iterator m(p->path() / "checkpoints", wc), mend; !wc && m != mend; m.increment(wc)) {
      if (m->path().filename() != "manifest.json") continue;
      auto text = store::read_file(m->path());
      if (!text) return 0;
      // The digests are the only 64-letter hex words of a manifest.
      for (std::size_t at = text->find("\"digest\""); at != std::string::npos; at = text->find("\"digest\"", at + 1)) {
        const std::size_t q = text->find('"', text->find(':', at) + 1);
        if (q != std::string::npos && q + 65 <= text->size()) named.insert(text->substr(q + 1, 64));
      }
    }
    if (wc && wc != std::errc::no_such_file_or_directory) return 0;
  }
  if (ec) return 0;
  // Contents a keep or a record under way has just put in are named nowhere yet.
  if (contents_in_use.load() > 0) min_age = std::max<std::chrono::seconds>(min_age, std::chrono::hours(1));
  const auto oldest = fs::file_time_type::clock::now() - min_age;
  std::size_t removed = 0;
  for (fs::directory_iterator d(*root / "objects", ec), end; !ec && d != end; d.increment(ec)) {
    const std::string prefix = d->path().filename().string();
    std::error_code fe;
    if (prefix.size() != 2 || !d->is_directory(fe)) continue;
    for (fs::directory_iterator f(d->path(), fe), fend; !fe && f != fend; f.increment(fe)) {
      const std::string digest = prefix + f->path().filename().string();
      if (named.count(digest)) continue;
      // A second name of a project's `.git` object costs nothing while the project holds it.
      struct stat ost {};
      if (::lstat(f->path().c_str(), &ost) == 0 && ost.st_nlink > 1) continue;
      std::error_code te;
      if (fs::last_write_time(f->path(), te) > oldest || te) continue;
      if (fs::remove(f->path(), te)) ++removed;
    }
  }
  return removed;
}

namespace {
std::mutex running_mutex;
std::map<std::string, int> running_commands;

std::string running_key(const fs::path& project) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(project, ec);
  return (ec ? project : c).string();
}
}  // namespace

CommandInProject::CommandInProject(const fs::path& project) : key_(running_key(project)) {
  std::lock_guard lock(running_mutex);
  ++running_commands[key_];
}

CommandInProject::~CommandInProject() {
  std::lock_guard lock(running_mutex);
  if (--running_commands[key_] <= 0) running_commands.erase(key_);
}

bool CommandInProject::running(const fs::path& project) {
  std::lock_guard lock(running_mutex);
  return running_commands.count(running_key(project)) > 0;
}

}  // namespace wd::agent_desk
