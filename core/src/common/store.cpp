#include "common/store.hpp"
#include "common/load_problems.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <utility>
#include <vector>
#include <algorithm>

#include "common/clock.hpp"
#include "common/jobs.hpp"
#include "common/json.hpp"
#include "os/data_folder.hpp"

namespace wd::store {

namespace {

constexpr mode_t kFileMode = S_IRUSR | S_IWUSR;
constexpr mode_t kFolderMode = S_IRWXU;
constexpr std::string_view kTempMark = ".tmp-";
// The longest name of one folder entry the file systems in use take.
constexpr std::size_t kNameMax = 255;

// The process's file-creation mask, read without changing it (umask() would, for every thread).
mode_t current_umask() {
  std::string status;
  if (const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC); fd >= 0) {
    char buf[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) status.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
  }
  const auto at = status.find("Umask:");
  if (at == std::string::npos) return 022;
  return static_cast<mode_t>(std::strtoul(status.c_str() + at + 6, nullptr, 8) & 0777);
}

// A folder this run writes nothing in (its lock could not be made there), and why.
struct ReadOnly {
  std::mutex mu;
  fs::path dir;
  std::string reason;
};
ReadOnly& read_only_slot() {
  static ReadOnly r;
  return r;
}
std::optional<std::string> read_only_reason(const fs::path& path) {
  auto& r = read_only_slot();
  std::lock_guard lock(r.mu);
  if (r.dir.empty()) return std::nullopt;
  const fs::path p = path.lexically_normal();
  auto d = r.dir.begin(), q = p.begin();
  for (; d != r.dir.end(); ++d, ++q)
    if (q == p.end() || *q != *d) return std::nullopt;
  return r.reason;
}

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

// What was on disk when a store file was last read or written by us: a file found otherwise at
// its next save was changed by someone else.
struct Stamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const Stamp&) const = default;
};
Stamp stamp_of(const struct stat& st) {
  return Stamp{true, st.st_dev, st.st_ino, st.st_size,
               static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}
struct Stamps {
  std::mutex mu;
  std::map<fs::path, Stamp> known;
};
Stamps& stamps() {
  static Stamps s;
  return s;
}
void remember_stamp(const fs::path& path, const Stamp& stamp) {
  auto& s = stamps();
  std::lock_guard lock(s.mu);
  s.known[guard_key(path)] = stamp;
}
void forget_stamp(const fs::path& path) {
  auto& s = stamps();
  std::lock_guard lock(s.mu);
  s.known.erase(guard_key(path));
}
std::optional<Stamp> known_stamp(const fs::path& path) {
  auto& s = stamps();
  std::lock_guard lock(s.mu);
  auto it = s.known.find(guard_key(path));
  if (it == s.known.end()) return std::nullopt;
  return it->second;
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

namespace {

struct SyncHook {
  std::mutex mu;
  std::function<void(const fs::path&, bool)> hook;
};
SyncHook& sync_hook_slot() {
  static SyncHook h;
  return h;
}
void tell_sync_hook(const fs::path& path, bool folder) {
  auto& slot = sync_hook_slot();
  std::function<void(const fs::path&, bool)> hook;
  {
    std::lock_guard lock(slot.mu);
    hook = slot.hook;
  }
  if (hook) hook(path, folder);
}

// fsync of what `path` names, opened read-only (a folder as a folder); 0 or the errno.
int fsync_path(const fs::path& path, bool folder) {
  tell_sync_hook(path, folder);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (folder ? O_DIRECTORY : O_NONBLOCK));
  if (fd < 0) return errno;
  int err = 0;
  if (::fsync(fd) != 0) err = errno;
  ::close(fd);
  return err;
}

}  // namespace

SaveResult sync_folder_of(const fs::path& path) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (const int err = fsync_path(folder, true); err != 0) return fail(errno_text("Cannot flush", folder, err));
  return {};
}

SaveResult sync_file(const fs::path& path) {
  if (const int err = fsync_path(path, false); err != 0) return fail(errno_text("Cannot flush", path, err));
  return sync_folder_of(path);
}

void set_sync_hook(std::function<void(const fs::path&, bool)> hook) {
  auto& slot = sync_hook_slot();
  std::lock_guard lock(slot.mu);
  slot.hook = std::move(hook);
}

namespace {

std::optional<fs::path> set_aside_as(const fs::path& path, std::string_view mark);

// Before a store save: a file in its place that is not the one last read or written here was put
// there by someone else, and is moved aside (and told) rather than written over. An error when it
// can be neither moved nor kept.
SaveResult keep_changed_file(const fs::path& path, const fs::path& real) {
  const auto known = known_stamp(path);
  if (!known) return {};
  struct stat st {};
  Stamp now;
  // Only a file is someone's version of the store: a folder in its place is left to the write,
  // which fails. A store the user made a link is read and written through it.
  if (::lstat(real.c_str(), &st) == 0 && S_ISREG(st.st_mode)) now = stamp_of(st);
  if (now == *known || !now.exists) return {};
  LoadReport r;
  r.path = path;
  r.existed = true;
  r.changed_on_disk = true;
  r.error = "changed on disk since it was read";
  r.set_aside = set_aside_as(real, ".changed-");
  if (!r.set_aside)
    return fail("Not saved: " + path.string() + " changed on disk since it was read and cannot be moved aside");
  forget_stamp(path);
  note_problem(r);
  return {};
}

// The name a write of `path` works under before its rename: "<name>.tmp-<pid>-<n>-<random>" in
// the same folder. A long name is cut (at a character's start) so that the whole stays within
// the file system's 255 bytes: any name the system takes can be saved.
std::atomic<unsigned>& temp_counter() {
  static std::atomic<unsigned> counter{0};
  return counter;
}
fs::path temp_name_for(const fs::path& path) {
  std::random_device rd;
  const std::string mark = std::string(kTempMark) + std::to_string(::getpid()) + "-" +
                           std::to_string(temp_counter().fetch_add(1)) + "-" + std::to_string(rd());
  std::string base = path.filename().string();
  if (base.size() + mark.size() > kNameMax) {
    std::size_t keep = kNameMax - mark.size();
    while (keep > 1 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
    base.resize(keep);
  }
  return path.parent_path() / (base + mark);
}

// The real file behind `path`, followed through its symbolic links as editors do, so that a link
// the user made stays a link and its target gets the bytes. `path` itself when it is no link.
Result<fs::path> follow_links(const fs::path& path) {
  fs::path p = path;
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::error_code ec;
    const fs::path to = fs::read_symlink(p, ec);
    if (ec) return fail("Cannot write " + path.string() + ": its link cannot be read: " + ec.message());
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  return fail("Cannot write " + path.string() + ": its symbolic links lead round in a loop");
}

// Only a regular file (or none) is replaced: a link that leads to a folder, a device, a pipe or
// a socket is refused with the reason, and what it leads to is left alone.
SaveResult refuse_odd_target(const fs::path& path, const fs::path& real) {
  struct stat st {};
  if (::lstat(real.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return fail("Cannot replace " + path.string() + ": " + std::strerror(EISDIR));
  return fail("Cannot replace " + path.string() + ": " +
              (real == path ? std::string("not a regular file") : real.string() + " is not a regular file"));
}

// What the file being replaced had: the new one is given the same mode, owner and group, as far
// as the system lets this user give them (a group the user is not in, another owner: not).
struct Kept {
  bool exists = false;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};
Kept kept_of(const fs::path& real) {
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return Kept{true, static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid};
}
// The same for a file that is not followed: only a regular file in the place itself counts.
Kept kept_in_place(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return Kept{true, static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid};
}
void give_kept(int fd, const Kept& kept, mode_t mode) {
  if (kept.exists) {
    struct stat now {};
    if (::fstat(fd, &now) == 0 && (now.st_uid != kept.uid || now.st_gid != kept.gid))
      if (::fchown(fd, kept.uid, kept.gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), kept.gid);
  }
  // After the owner: a change of owner clears the set-id bits.
  ::fchmod(fd, mode);
}

// The one write: a temporary file beside the real file, flushed to the disk, renamed over it,
// and the folder flushed after the rename.
SaveResult write_now(const fs::path& path, std::string_view bytes, const WriteOptions& options) {
  if (auto ro = read_only_reason(path)) return fail(*ro);
  if (path.has_parent_path()) make_folders(path.parent_path(), options.owner_only);
  fs::path real = path;
  if (options.follow_links) {
    auto followed = follow_links(path);
    if (!followed) return fail(followed.error());
    real = *followed;
    if (auto refused = refuse_odd_target(path, real); !refused) return refused;
  }
  const bool store_file = options.owner_only && options.retry;
  if (store_file) {
    if (SaveResult kept = keep_changed_file(path, real); !kept) return kept;
  } else {
    forget_stamp(path);
  }
  const Kept kept = options.follow_links ? kept_of(real) : kept_in_place(real);

  // A temporary name unique to this process and call, in the real file's folder so the rename is
  // atomic. The process id in it lets the next start tell a left-over of a killed save from the
  // file of a save still running in another instance.
  const fs::path tmp = temp_name_for(real);

  // Made the owner's alone while it is written: what it holds may be private; it is given its
  // final mode before the rename.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
  if (fd < 0) return fail(errno_text("Cannot write", path, errno));
  mode_t mode = kFileMode;
  if (options.mode >= 0)
    mode = static_cast<mode_t>(options.mode);
  else if (kept.exists)
    mode = options.owner_only ? kFileMode : kept.mode;
  else if (!options.owner_only)
    mode = 0666 & ~current_umask();
  give_kept(fd, kept, mode);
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
  tell_sync_hook(tmp, false);
  if (::fsync(fd) != 0) return give_up("Cannot flush");
  struct stat written {};
  const bool stamped = store_file && ::fstat(fd, &written) == 0;
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(errno_text("Cannot write", path, err));
  }
  if (::rename(tmp.c_str(), real.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(errno_text("Cannot replace", path, err));
  }
  if (stamped)
    remember_stamp(path, stamp_of(written));
  else
    forget_stamp(path);
  // The rename itself reaches the disk with its folder: until then a power cut can bring the old
  // file back after the save was said to be done.
  (void)sync_folder_of(real);
  return {};
}


// Failed store saves waiting to be written again, and what the shell has not yet been told.
struct Pending {
  std::string bytes;
  WriteOptions options;
  std::string error;
  std::uint64_t generation = 0;
  int attempts = 0;
  std::chrono::steady_clock::time_point due;
};
struct Retries {
  std::mutex mu;
  std::map<fs::path, Pending> pending;
  std::uint64_t generation = 0;
  std::vector<SaveNotice> news;
  std::set<std::string> told;  // path + error of failures already in the news
  std::function<void()> hook;
  // One lock per file, held while it is written: a retry never lands after a newer save.
  std::map<fs::path, std::shared_ptr<std::mutex>> file_locks;
};
Retries& retries() {
  static Retries r;
  return r;
}

std::shared_ptr<std::mutex> file_lock(const fs::path& key) {
  auto& r = retries();
  std::lock_guard lock(r.mu);
  auto& m = r.file_locks[key];
  if (!m) m = std::make_shared<std::mutex>();
  return m;
}

constexpr auto kFirstRetry = std::chrono::seconds(1);
constexpr auto kLongestRetry = std::chrono::seconds(8);

// Forgets the lock of a file that waits for no retry and that no other write holds (called by
// the last holder, its write done), so that the map keeps only the files in use.
void drop_file_lock(const fs::path& key) {
  auto& r = retries();
  std::lock_guard lock(r.mu);
  if (r.pending.count(key)) return;
  auto it = r.file_locks.find(key);
  if (it != r.file_locks.end() && it->second.use_count() <= 2) r.file_locks.erase(it);
}

// Whether `path` lies within `dir` (both normal).
bool lies_within(const fs::path& path, const fs::path& dir) {
  auto d = dir.begin(), p = path.begin();
  for (; d != dir.end(); ++d, ++p)
    if (p == path.end() || *p != *d) return false;
  return p != path.end();
}

std::chrono::steady_clock::duration retry_gap(int attempts) {
  auto gap = std::chrono::steady_clock::duration(kFirstRetry);
  for (int i = 0; i < attempts && gap < kLongestRetry; ++i) gap *= 2;
  return std::min<std::chrono::steady_clock::duration>(gap, kLongestRetry);
}

// Adds to the news under r.mu; the hook is called by the caller once the lock is released.
bool add_news_locked(Retries& r, SaveNotice n) {
  if (!n.written && !n.dropped) {
    if (!r.told.insert(n.path.string() + '\n' + n.error).second) return false;
  } else {
    std::erase_if(r.told, [&](const std::string& k) { return k.rfind(n.path.string() + '\n', 0) == 0; });
  }
  // Bounded: a program that never takes them (a test, a tool) keeps only the latest.
  if (r.news.size() >= 64) r.news.erase(r.news.begin());
  r.news.push_back(std::move(n));
  return true;
}

void call_hook(bool added) {
  if (!added) return;
  std::function<void()> hook;
  {
    auto& r = retries();
    std::lock_guard lock(r.mu);
    hook = r.hook;
  }
  if (hook) hook();
}

// After a write of `key` by its owner: a failure is kept for the retry, a success clears one.
void note_write(const fs::path& key, std::string_view bytes, const WriteOptions& options, const SaveResult& result) {
  auto& r = retries();
  bool added = false;
  {
    std::lock_guard lock(r.mu);
    auto it = r.pending.find(key);
    if (result) {
      if (it == r.pending.end()) return;
      r.pending.erase(it);
      added = add_news_locked(r, SaveNotice{key, {}, true, unix_now_secs()});
    } else {
      Pending& p = r.pending[key];
      p.bytes.assign(bytes);
      p.options = options;
      p.error = result.error();
      p.generation = ++r.generation;
      p.attempts = 0;
      p.due = std::chrono::steady_clock::now() + retry_gap(0);
      added = add_news_locked(r, SaveNotice{key, result.error(), false, 0});
    }
  }
  call_hook(added);
}

}  // namespace

namespace {

SaveResult blocked_error(const fs::path& path) {
  return fail("Not saved: " + path.string() + " could not be read when it was loaded and is left as it is");
}

// Saves handed to the writer and not yet on disk, one entry per file.
struct QueuedWrite {
  std::string bytes;  // the latest handed over: what reads of the file see meanwhile
  WriteOptions options;
  bool fresh = false;   // not yet taken by the writer
  bool writer = false;  // a writer job was started for the file
};
struct Queue {
  std::mutex mu;
  jobs::JobRunner* runner = nullptr;
  std::map<fs::path, QueuedWrite> entries;
  std::map<fs::path, std::string> failures;  // latest failed queued write of each file
  std::function<void(const fs::path&)> hook;
};
Queue& queue() {
  static Queue q;
  return q;
}

// A direct write of `key` is newer than what waits for the writer: the waiting bytes are not
// written, and reads meanwhile see the direct ones. True when the file had queued bytes.
bool supersede_queued(const fs::path& key, std::string_view bytes) {
  auto& q = queue();
  std::lock_guard lock(q.mu);
  auto it = q.entries.find(key);
  if (it == q.entries.end()) return false;
  it->second.fresh = false;
  it->second.bytes.assign(bytes);
  return true;
}

std::optional<std::string> queued_bytes(const fs::path& path) {
  auto& q = queue();
  std::lock_guard lock(q.mu);
  if (q.entries.empty()) return std::nullopt;
  auto it = q.entries.find(guard_key(path));
  if (it == q.entries.end()) return std::nullopt;
  return it->second.bytes;
}

// The writer of one file: takes the latest queued bytes under the file's lock, so that a direct
// write of the file and a retry fall in line, and writes them until none are left.
void drain_queued_turns(const fs::path& key, const std::shared_ptr<std::mutex>& lock);

void drain_queued(const fs::path& key) {
  auto lock = file_lock(key);
  try {
    drain_queued_turns(key, lock);
  } catch (...) {
    // The file's next save starts a writer again; what was taken is lost with the error.
    auto& q = queue();
    std::lock_guard l(q.mu);
    if (auto it = q.entries.find(key); it != q.entries.end()) it->second.writer = false;
    throw;
  }
  drop_file_lock(key);
}

void drain_queued_turns(const fs::path& key, const std::shared_ptr<std::mutex>& lock) {
  auto& q = queue();
  for (;;) {
    std::lock_guard hold(*lock);
    std::string bytes;
    WriteOptions options;
    std::function<void(const fs::path&)> hook;
    {
      std::lock_guard l(q.mu);
      auto it = q.entries.find(key);
      if (it == q.entries.end()) break;
      if (!it->second.fresh) {
        q.entries.erase(it);
        break;
      }
      it->second.fresh = false;
      bytes = it->second.bytes;
      options = it->second.options;
      hook = q.hook;
    }
    if (hook) hook(key);
    SaveResult result = save_blocked(key) ? blocked_error(key) : write_now(key, bytes, options);
    if (options.owner_only && options.retry) note_write(key, bytes, options, result);
    std::lock_guard l(q.mu);
    if (result)
      q.failures.erase(key);
    else
      q.failures[key] = result.error();
  }
}

}  // namespace

SaveResult rename_synced(const fs::path& from, const fs::path& to) {
  auto followed = follow_links(to);
  if (!followed) return fail(followed.error());
  const fs::path real = *followed;
  if (auto refused = refuse_odd_target(to, real); !refused) return refused;
  const Kept kept = kept_of(real);
  tell_sync_hook(from, false);
  const int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return fail(errno_text("Cannot flush", to, errno));
  if (kept.exists) give_kept(fd, kept, kept.mode);
  int err = ::fsync(fd) != 0 ? errno : 0;
  ::close(fd);
  if (err != 0) return fail(errno_text("Cannot flush", to, err));
  if (::rename(from.c_str(), real.c_str()) != 0) return fail(errno_text("Cannot replace", to, errno));
  return sync_folder_of(real);
}

fs::path temp_path_for(const fs::path& target, std::string_view mark) {
  auto followed = follow_links(target);
  const fs::path real = followed ? *followed : target;
  std::string base = real.filename().string();
  const std::string tail = std::string(mark) + std::to_string(::getpid()) + "-" +
                           std::to_string(temp_counter().fetch_add(1)) + "-" + std::to_string(std::random_device{}());
  // Room is left for the temporary name a library writing the file may make of it in turn
  // (libzip adds ".XXXXXX").
  constexpr std::size_t kLibraryRoom = 16;
  if (base.size() + tail.size() + 1 + kLibraryRoom > kNameMax) {
    std::size_t keep = kNameMax - kLibraryRoom - tail.size() - 1;
    while (keep > 1 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
    base.resize(keep);
  }
  return real.parent_path() / ("." + base + tail);
}

void set_read_only_folder(const fs::path& dir, std::string reason) {
  {
    auto& r = read_only_slot();
    std::lock_guard lock(r.mu);
    r.dir = dir.lexically_normal();
    r.reason = reason;
  }
  if (dir.empty()) return;
  // Told once, for the whole folder: the saves refused in it are not told one by one.
  auto& q = retries();
  {
    std::lock_guard lock(q.mu);
    if (q.news.size() >= 64) q.news.erase(q.news.begin());
    q.news.push_back(SaveNotice{dir, std::move(reason), false, 0});
  }
  call_hook(true);
}

SaveResult write_atomic(const fs::path& path, std::string_view bytes, WriteOptions options) {
  if (save_blocked(path)) return blocked_error(path);
  // Refused at once, and told once for the folder (set_read_only_folder), not as a failed save.
  if (auto ro = read_only_reason(path)) return fail(*ro);
  const fs::path key = guard_key(path);
  const bool was_queued = supersede_queued(key, bytes);
  if (!was_queued && (!options.owner_only || !options.retry)) return write_now(path, bytes, options);
  auto lock = file_lock(key);
  std::lock_guard hold(*lock);
  SaveResult result = write_now(path, bytes, options);
  if (options.owner_only && options.retry) note_write(key, bytes, options, result);
  if (was_queued) {
    auto& q = queue();
    std::lock_guard l(q.mu);
    if (result) q.failures.erase(key);
  }
  drop_file_lock(key);
  return result;
}

SaveResult write_queued(const fs::path& path, std::string bytes, WriteOptions options) {
  if (save_blocked(path)) return blocked_error(path);
  if (auto ro = read_only_reason(path)) return fail(*ro);
  const fs::path key = guard_key(path);
  auto& q = queue();
  std::unique_lock lock(q.mu);
  if (!q.runner || q.runner->closing()) {
    lock.unlock();
    return write_atomic(path, bytes, options);
  }
  QueuedWrite& e = q.entries[key];
  e.bytes = std::move(bytes);
  e.options = options;
  e.fresh = true;
  if (e.writer) return {};
  e.writer = true;
  // A writer that cannot start (the runner began closing just now) leaves the bytes queued for
  // finish_queued_writes at the exit.
  (void)q.runner->start_unseen("store_write", [key](jobs::JobContext&) { drain_queued(key); });
  return {};
}

SaveResult save_store_queued(std::string_view file_name, const json::Json& value) {
  auto path = store_path(file_name);
  if (!path) return {};
  return write_queued(*path, json::to_pretty(value));
}

std::optional<std::string> take_queued_failure(const fs::path& path) {
  auto& q = queue();
  std::lock_guard lock(q.mu);
  auto it = q.failures.find(guard_key(path));
  if (it == q.failures.end()) return std::nullopt;
  std::string error = std::move(it->second);
  q.failures.erase(it);
  return error;
}

bool write_queued_pending(const fs::path& path) {
  auto& q = queue();
  std::lock_guard lock(q.mu);
  return q.entries.count(guard_key(path)) > 0;
}

std::size_t queued_writes() {
  auto& q = queue();
  std::lock_guard lock(q.mu);
  return q.entries.size();
}

void set_store_writer(jobs::JobRunner* runner) {
  auto& q = queue();
  std::lock_guard lock(q.mu);
  q.runner = runner;
}

void finish_queued_writes() {
  auto& q = queue();
  std::vector<fs::path> keys;
  {
    std::lock_guard lock(q.mu);
    q.runner = nullptr;
    for (const auto& [k, e] : q.entries) keys.push_back(k);
  }
  for (const fs::path& k : keys) drain_queued(k);
}

void set_queued_write_hook(std::function<void(const fs::path&)> hook) {
  auto& q = queue();
  std::lock_guard lock(q.mu);
  q.hook = std::move(hook);
}

std::vector<SaveNotice> take_save_news() {
  auto& r = retries();
  std::lock_guard lock(r.mu);
  return std::exchange(r.news, {});
}

void set_save_news_hook(std::function<void()> hook) {
  auto& r = retries();
  std::lock_guard lock(r.mu);
  r.hook = std::move(hook);
}

std::size_t pending_saves() {
  auto& r = retries();
  std::lock_guard lock(r.mu);
  return r.pending.size();
}

bool save_pending(const fs::path& path) {
  auto& r = retries();
  std::lock_guard lock(r.mu);
  return r.pending.count(guard_key(path)) > 0;
}

std::vector<fs::path> pending_save_paths() {
  auto& r = retries();
  std::lock_guard lock(r.mu);
  std::vector<fs::path> out;
  for (const auto& [k, p] : r.pending) out.push_back(k);
  return out;
}

void forget_pending_save(const fs::path& path) {
  auto& r = retries();
  std::lock_guard lock(r.mu);
  r.pending.erase(guard_key(path));
}

std::chrono::milliseconds next_retry_in() {
  auto& r = retries();
  std::lock_guard lock(r.mu);
  if (r.pending.empty()) return std::chrono::minutes(1);
  auto earliest = r.pending.begin()->second.due;
  for (const auto& [k, p] : r.pending) earliest = std::min(earliest, p.due);
  const auto left = earliest - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return std::chrono::milliseconds(0);
  return std::chrono::duration_cast<std::chrono::milliseconds>(left) + std::chrono::milliseconds(1);
}

std::size_t retry_pending_saves(bool now) {
  auto& r = retries();
  std::vector<std::pair<fs::path, std::uint64_t>> due;
  {
    std::lock_guard lock(r.mu);
    const auto t = std::chrono::steady_clock::now();
    for (const auto& [k, p] : r.pending)
      if (now || p.due <= t) due.emplace_back(k, p.generation);
  }
  // With the whole data folder gone (removed by hand, unmounted), every store in it is still the
  // user's work: written, its folders made again, as the modules' own saves do. Decided once for
  // the round, so that the first store written does not make the others look removed on purpose.
  // A module's own folder directly in the data folder (page_lens/) is the same: its stores are
  // written again whether the data folder went with it or not.
  const auto data = os::data_folder();
  std::error_code data_ec;
  const bool data_gone = data && !fs::is_directory(*data, data_ec);
  const fs::path data_key = data ? guard_key(*data) : fs::path();
  auto made_again = [&](const fs::path& key) {
    if (!data) return false;
    if (data_gone && lies_within(key, data_key)) return true;
    return key.parent_path() == data_key || key.parent_path().parent_path() == data_key;
  };
  bool added = false;
  for (const auto& [key, generation] : due) {
    auto lock = file_lock(key);
    std::lock_guard hold(*lock);
    std::string bytes;
    WriteOptions options;
    {
      std::lock_guard l(r.mu);
      auto it = r.pending.find(key);
      // Saved meanwhile, or replaced by a newer failed save (whose own turn comes).
      if (it == r.pending.end() || it->second.generation != generation) continue;
      bytes = it->second.bytes;
      options = it->second.options;
    }
    // A file that could not be read at its last load stays as it is; one whose folder is gone
    // (a run's folder, removed with what it held) is not made again, and the user is told.
    if (save_blocked(key)) continue;
    if (std::error_code ec; key.has_parent_path() && !fs::is_directory(key.parent_path(), ec) && !made_again(key)) {
      std::lock_guard l(r.mu);
      auto it = r.pending.find(key);
      if (it != r.pending.end() && it->second.generation == generation) {
        r.pending.erase(it);
        SaveNotice n{key, {}, false, 0};
        n.dropped = true;
        added = add_news_locked(r, std::move(n)) || added;
      }
      continue;
    }
    SaveResult result = write_now(key, bytes, options);
    std::lock_guard l(r.mu);
    auto it = r.pending.find(key);
    if (it == r.pending.end() || it->second.generation != generation) continue;
    if (result) {
      r.pending.erase(it);
      added = add_news_locked(r, SaveNotice{key, {}, true, unix_now_secs()}) || added;
    } else {
      Pending& p = it->second;
      ++p.attempts;
      p.due = std::chrono::steady_clock::now() + retry_gap(p.attempts);
      if (p.error != result.error()) {
        p.error = result.error();
        added = add_news_locked(r, SaveNotice{key, p.error, false, 0}) || added;
      }
    }
  }
  call_hook(added);
  return pending_saves();
}

namespace {

enum class ReadOutcome { Read, Missing, OpenFailed, NotRegular, TooLarge, ReadFailed };

std::string size_text(std::size_t bytes) {
  if (bytes >= (std::size_t{1} << 20)) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// Opens without blocking (a FIFO in the file's place would hold the open for ever), refuses
// anything but a regular file (a link to a device reads without end) and stops once more than
// `limit` bytes came, counted as read, not as the file's size claims. Each chunk goes to `each`
// as it comes (false: enough, stop there); `on_size` learns the size the file claims first.
ReadOutcome read_guarded(const fs::path& path, std::uint64_t limit, std::string& error,
                         const std::function<bool(std::string_view)>& each,
                         const std::function<void(std::uintmax_t)>& on_size = {}, struct stat* seen = nullptr) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    error = errno_text("Cannot read", path, err);
    if (err == ENOENT) return ReadOutcome::Missing;
    // What cannot even be opened for its kind (a socket: ENXIO) is no store either; a file or
    // folder the system will not open for us keeps its own reason.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      error = "Cannot read " + path.string() + ": not a regular file";
      return ReadOutcome::NotRegular;
    }
    return ReadOutcome::OpenFailed;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    error = errno_text("Cannot read", path, err);
    return ReadOutcome::ReadFailed;
  }
  // A folder keeps the system's own reason (EISDIR) below: it is not damage.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    ::close(fd);
    error = "Cannot read " + path.string() + ": not a regular file";
    return ReadOutcome::NotRegular;
  }
  if (S_ISREG(st.st_mode) && st.st_size > 0 && static_cast<std::uintmax_t>(st.st_size) > limit) {
    ::close(fd);
    error = "Cannot read " + path.string() + ": larger than " + size_text(limit);
    return ReadOutcome::TooLarge;
  }
  if (on_size && S_ISREG(st.st_mode) && st.st_size > 0) on_size(static_cast<std::uintmax_t>(st.st_size));
  if (seen) *seen = st;
  std::uint64_t total = 0;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      error = errno_text("Cannot read", path, err);
      return ReadOutcome::ReadFailed;
    }
    total += static_cast<std::uint64_t>(n);
    if (total > limit) {
      ::close(fd);
      error = "Cannot read " + path.string() + ": larger than " + size_text(limit);
      return ReadOutcome::TooLarge;
    }
    if (!each(std::string_view(buf, static_cast<std::size_t>(n)))) break;
  }
  ::close(fd);
  return ReadOutcome::Read;
}

ReadOutcome read_bounded(const fs::path& path, std::size_t limit, std::string& out, std::string& error,
                         struct stat* seen = nullptr) {
  out.clear();
  const ReadOutcome got = read_guarded(
      path, limit, error,
      [&](std::string_view chunk) {
        out.append(chunk);
        return true;
      },
      [&](std::uintmax_t size) { out.reserve(static_cast<std::size_t>(size)); }, seen);
  if (got != ReadOutcome::Read) out.clear();
  return got;
}

}  // namespace

Result<std::string> read_file(const fs::path& path, std::size_t limit) {
  if (auto queued = queued_bytes(path); queued && queued->size() <= limit) return std::move(*queued);
  std::string out, error;
  if (read_bounded(path, limit, out, error) != ReadOutcome::Read) return fail(error);
  return out;
}

Result<std::uint64_t> read_chunks(const fs::path& path, const std::function<bool(std::string_view)>& each,
                                  std::uint64_t limit) {
  if (auto queued = queued_bytes(path); queued && queued->size() <= limit) {
    if (!queued->empty()) each(*queued);
    return static_cast<std::uint64_t>(queued->size());
  }
  std::string error;
  std::uint64_t handed = 0;
  const ReadOutcome got = read_guarded(path, limit, error, [&](std::string_view chunk) {
    handed += chunk.size();
    return each(chunk);
  });
  if (got != ReadOutcome::Read) return fail(error);
  return handed;
}

Result<std::string> read_file_start(const fs::path& path, std::size_t max_bytes) {
  std::string out;
  auto got = read_chunks(path, [&](std::string_view chunk) {
    out.append(chunk.substr(0, max_bytes - out.size()));
    return out.size() < max_bytes;
  });
  if (!got) return fail(got.error());
  return out;
}

std::optional<fs::path> store_path(std::string_view file_name) {
  auto dir = os::data_folder();
  if (!dir) return std::nullopt;
  return *dir / std::string(file_name);
}

namespace {

std::optional<fs::path> set_aside_as(const fs::path& path, std::string_view mark) {
  const auto secs = std::to_string(unix_now_secs());
  auto target = path;
  target += std::string(mark) + secs;
  std::error_code ec;
  // Never overwrite an earlier set-aside copy of the same second.
  for (int i = 1; fs::exists(fs::symlink_status(target, ec)) && i < 100; ++i) {
    target = path;
    target += std::string(mark) + secs + "-" + std::to_string(i);
  }
  fs::rename(path, target, ec);
  if (ec) return std::nullopt;
  // What an older version left readable by others may hold secrets: the copy is the owner's alone.
  // Not through a link: what a link in the store's place points at is not ours to change.
  ::fchmodat(AT_FDCWD, target.c_str(), kFileMode, AT_SYMLINK_NOFOLLOW);
  return target;
}

}  // namespace

std::optional<fs::path> set_aside_unreadable(const fs::path& path) {
  auto target = set_aside_as(path, ".unreadable-");
  if (target) forget_stamp(path);
  return target;
}

std::optional<std::string> load_text(const fs::path& path, LoadReport& r, std::size_t limit) {
  r = LoadReport{};
  r.path = path;
  if (auto queued = queued_bytes(path); queued && queued->size() <= limit) {
    r.existed = true;
    set_blocked(path, false);
    return queued;
  }
  std::string text, error;
  struct stat seen {};
  switch (read_bounded(path, limit, text, error, &seen)) {
    case ReadOutcome::Read:
      r.existed = true;
      set_blocked(path, false);
      // A folder is not remembered: it is no file of ours to guard.
      if (S_ISREG(seen.st_mode)) remember_stamp(path, stamp_of(seen));
      return text;
    case ReadOutcome::Missing:
      // Missing: the default is used and the first save writes the file (a file another
      // program puts there meanwhile is kept aside by that save).
      set_blocked(path, false);
      remember_stamp(path, Stamp{});
      return std::nullopt;
    case ReadOutcome::NotRegular:
    case ReadOutcome::TooLarge:
      // Never a store of ours: kept aside like a damaged one, and the next save writes afresh.
      r.existed = true;
      set_aside_damaged(r, std::move(error));
      return std::nullopt;
    case ReadOutcome::OpenFailed:
    case ReadOutcome::ReadFailed:
      break;
  }
  r.existed = true;
  r.read_failed = true;
  r.error = std::move(error);
  set_blocked(path, true);
  note_problem(r);
  return std::nullopt;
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
  // Tightened to the owner's alone, never widened: a folder the user made read-only stays so.
  if (struct stat st {}; ::stat(dir.c_str(), &st) == 0) ::chmod(dir.c_str(), st.st_mode & kFolderMode);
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

void make_private_folder(const fs::path& dir) { make_folders(dir, true); }

std::optional<fs::path> make_data_dir() {
  auto dir = os::data_folder();
  if (dir) make_folders(*dir, true);
  return dir;
}

std::size_t prepare_data_dir() {
  auto dir = os::data_folder();
  if (!dir) return 0;
  return prepare_folder(*dir);
}

}  // namespace wd::store
