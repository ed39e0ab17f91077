#include "common/store.hpp"
#include "common/load_problems.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <utility>

#include "common/clock.hpp"
#include "common/json.hpp"
#include "os/data_folder.hpp"

namespace wd::store {

namespace {

constexpr mode_t kFileMode = S_IRUSR | S_IWUSR;
constexpr mode_t kFolderMode = S_IRWXU;
constexpr std::string_view kTempMark = ".tmp-";

std::string errno_text(const char* what, const fs::path& p, int err) {
  return std::string(what) + " " + p.string() + ": " + std::strerror(err);
}

// Paths whose last load could not read them: saving over them could destroy what the user had.
struct Guard {
  std::mutex mu;
  std::set<fs::path> blocked;
};
Guard& guard() {
  static Guard g;
  return g;
}

fs::path guard_key(const fs::path& p) { return p.lexically_normal(); }

void set_blocked(const fs::path& p, bool blocked) {
  auto& g = guard();
  std::lock_guard lock(g.mu);
  if (blocked)
    g.blocked.insert(guard_key(p));
  else
    g.blocked.erase(guard_key(p));
}

// Load problems not yet taken by the shell, and what was already noted (path and outcome), so
// that a file failing again the same way is told once.
struct Unreported {
  std::mutex mu;
  std::vector<LoadReport> reports;
  std::set<std::string> noted;
};
Unreported& unreported() {
  static Unreported u;
  return u;
}

void note_problem(const LoadReport& r) {
  const std::string key = r.path.lexically_normal().string() + '\n' +
                          (r.set_aside ? r.set_aside->string() : "read:" + r.error);
  auto& u = unreported();
  std::lock_guard lock(u.mu);
  if (!u.noted.insert(key).second) return;
  // Bounded: a program that never takes them (a test, a tool) keeps only the latest.
  if (u.reports.size() >= 32) u.reports.erase(u.reports.begin());
  u.reports.push_back(r);
}

// Makes the missing folders of `dir` (0700 when owner_only); an error is left to the file's open.
void make_folders(const fs::path& dir, bool owner_only) {
  if (dir.empty()) return;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  make_folders(dir.parent_path(), owner_only);
  ::mkdir(dir.c_str(), owner_only ? kFolderMode : 0777);
}

}  // namespace

std::vector<LoadReport> take_unreported_loads() {
  auto& u = unreported();
  std::lock_guard lock(u.mu);
  return std::exchange(u.reports, {});
}

bool save_blocked(const fs::path& path) {
  auto& g = guard();
  std::lock_guard lock(g.mu);
  return g.blocked.count(guard_key(path)) > 0;
}

SaveResult write_atomic(const fs::path& path, std::string_view bytes, WriteOptions options) {
  if (save_blocked(path))
    return fail("Not saved: " + path.string() +
                " could not be read when it was loaded and is left as it is");
  if (path.has_parent_path()) make_folders(path.parent_path(), options.owner_only);

  // A temporary name unique to this process and call, in the same folder so rename is atomic.
  // The process id in it lets the next start tell a left-over of a killed save from the file of
  // a save still running in another instance.
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  auto tmp = path;
  tmp += std::string(kTempMark) + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
         std::to_string(rd());

  const mode_t mode = options.owner_only ? kFileMode : 0666;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return fail(errno_text("Cannot write", path, errno));
  // The umask may only narrow the mode; an owner-only file is made so whatever the umask says.
  if (options.owner_only) ::fchmod(fd, kFileMode);
  auto give_up = [&](const char* what) -> SaveResult {
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(errno_text(what, path, err));
  };
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up("Cannot write");
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return give_up("Cannot flush");
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(errno_text("Cannot write", path, err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(errno_text("Cannot replace", path, err));
  }
  return {};
}

Result<std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text("Cannot read", path, errno));
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(errno_text("Cannot read", path, err));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::optional<fs::path> store_path(std::string_view file_name) {
  auto dir = os::data_folder();
  if (!dir) return std::nullopt;
  return *dir / std::string(file_name);
}

std::optional<fs::path> set_aside_unreadable(const fs::path& path) {
  const auto secs = std::to_string(unix_now_secs());
  auto target = path;
  target += ".unreadable-" + secs;
  std::error_code ec;
  // Never overwrite an earlier set-aside copy of the same second.
  for (int i = 1; fs::exists(target, ec) && i < 100; ++i) {
    target = path;
    target += ".unreadable-" + secs + "-" + std::to_string(i);
  }
  fs::rename(path, target, ec);
  if (ec) return std::nullopt;
  // What an older version left readable by others may hold secrets: the copy is the owner's alone.
  ::chmod(target.c_str(), kFileMode);
  return target;
}

std::optional<std::string> load_text(const fs::path& path, LoadReport& r) {
  r = LoadReport{};
  r.path = path;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) {
      // Missing: the default is used and the first save writes the file.
      set_blocked(path, false);
      return std::nullopt;
    }
    r.existed = true;
    r.read_failed = true;
    r.error = errno_text("Cannot read", path, err);
    set_blocked(path, true);
    note_problem(r);
    return std::nullopt;
  }
  ::close(fd);
  r.existed = true;
  auto text = read_file(path);
  if (!text) {
    r.read_failed = true;
    r.error = text.error();
    set_blocked(path, true);
    note_problem(r);
    return std::nullopt;
  }
  set_blocked(path, false);
  return std::move(*text);
}

bool set_aside_damaged(LoadReport& r, std::string error) {
  r.error = std::move(error);
  r.set_aside = set_aside_unreadable(r.path);
  // A damaged file that could not be moved aside is not saved over either.
  if (!r.set_aside) set_blocked(r.path, true);
  note_problem(r);
  return r.set_aside.has_value();
}

bool load_json_document(const fs::path& path, const std::function<std::string(const json::Json&)>& parse,
                        LoadReport& r) {
  auto text = load_text(path, r);
  if (!text) return false;
  auto doc = json::parse_strict(*text, json::kStoreDepth);
  std::string err = doc ? parse(*doc) : doc.error();
  if (!err.empty()) {
    set_aside_damaged(r, std::move(err));
    return false;
  }
  r.loaded = true;
  return true;
}

SaveResult save_json(const fs::path& path, const json::Json& value) {
  return write_atomic(path, json::to_pretty(value));
}

SaveResult save_store(std::string_view file_name, const json::Json& value) {
  auto path = store_path(file_name);
  if (!path) return {};
  return save_json(*path, value);
}

SaveResult save_store_if_changed(std::string_view file_name, const json::Json& value) {
  auto path = store_path(file_name);
  if (!path) return {};
  const std::string text = json::to_pretty(value);
  if (auto current = read_file(*path); current && *current == text) return {};
  return write_atomic(*path, text);
}

std::size_t prepare_folder(const fs::path& dir) {
  make_folders(dir, true);
  ::chmod(dir.c_str(), kFolderMode);
  std::size_t removed = 0;
  std::error_code ec;
  const auto opts = fs::directory_options::skip_permission_denied;
  for (auto it = fs::recursive_directory_iterator(dir, opts, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it.depth() > 4) it.disable_recursion_pending();
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    const std::string name = it->path().filename().string();
    auto at = name.rfind(kTempMark);
    if (at == std::string::npos || at == 0) continue;
    // "<name>.tmp-<pid>-<counter>-<random>"
    std::string_view rest(name);
    rest.remove_prefix(at + kTempMark.size());
    auto dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos) continue;
    long pid = 0;
    bool digits = true;
    for (char c : rest.substr(0, dash)) {
      if (c < '0' || c > '9' || pid > 100000000) {
        digits = false;
        break;
      }
      pid = pid * 10 + (c - '0');
    }
    if (!digits || pid <= 0) continue;
    // A save of another running instance may still be writing it.
    if (pid != ::getpid() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) continue;
    std::error_code rm;
    if (fs::remove(it->path(), rm)) ++removed;
  }
  return removed;
}

std::size_t prepare_data_dir() {
  auto dir = os::data_folder();
  if (!dir) return 0;
  return prepare_folder(*dir);
}

}  // namespace wd::store
