#include "paper_turn/archive.hpp"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>
#include <zip.h>

#include "common/text.hpp"
#include "paper_turn/package.hpp"
#include "paper_turn/zip_directory.hpp"
#include "platform/platform.hpp"

namespace wd::paper_turn {

std::string format_archive_error(const ArchiveError& error) {
  switch (error.kind) {
    case ArchiveError::Kind::NeedPassword: return "password required";
    case ArchiveError::Kind::WrongPassword: return "wrong password";
    default: return error.text;
  }
}

namespace {

tl::unexpected<ArchiveError> arch_fail(ArchiveError e) { return tl::unexpected(std::move(e)); }
tl::unexpected<ArchiveError> arch_message(std::string t) { return arch_fail(ArchiveError::message(std::move(t))); }
tl::unexpected<ArchiveError> arch_errno() {
  return arch_fail(ArchiveError::io(std::error_code(errno, std::generic_category())));
}

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The relative path an entry name stands for: split at "/" and "\", "." and empty parts
// dropped. None for an absolute name, a drive or network prefix, or a ".." part.
std::optional<fs::path> relative_entry_path(std::string_view name) {
  const auto sep = [](char c) { return c == '/' || c == '\\'; };
  if (name.size() >= 2 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) && name[1] == ':')
    return std::nullopt;
  if (!name.empty() && sep(name[0])) return std::nullopt;  // absolute, or a network/device prefix
  fs::path rel;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !sep(name[end])) ++end;
    const auto part = name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") rel /= std::string(part);
    start = end + 1;
  }
  return rel;
}

// Where an entry lands below the target, or the message that refuses it.
ArchResult<fs::path> entry_destination(const fs::path& target, std::string_view name) {
  const auto rel = relative_entry_path(name);
  if (!rel) return arch_message("unsafe path in archive: " + std::string(name));
  const fs::path dest = target / *rel;
  auto t = target.begin();
  auto d = dest.begin();
  for (; t != target.end(); ++t, ++d) {
    if (t->empty()) continue;
    if (d == dest.end() || *d != *t) return arch_message("path escape: " + std::string(name));
  }
  return dest;
}

// --- writing below a folder ---------------------------------------------------------------------

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now; false (errno set) when the close reported an error.
  bool close() {
    const int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

tl::unexpected<ArchiveError> io_error(const std::string& what, std::string_view name, int err = errno) {
  ArchiveError e = ArchiveError::io(std::error_code(err, std::generic_category()));
  e.text = what + " " + std::string(name) + ": " + e.code.message();
  return arch_fail(std::move(e));
}

std::vector<std::string> path_parts(const fs::path& rel) {
  std::vector<std::string> parts;
  for (const auto& p : rel) {
    const auto s = p.string();
    if (!s.empty() && s != "." && s != "/") parts.push_back(s);
  }
  return parts;
}

// Opens the folder `parts` below `root` one component at a time, never through a link, creating
// the missing ones when asked. -1 with errno set on failure (ELOOP or ENOTDIR where a component
// is a link or a file).
Fd open_dir_below(int root, const std::vector<std::string>& parts, std::size_t count, bool create) {
  Fd cur(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  for (std::size_t i = 0; i < count && cur; ++i) {
    const char* part = parts[i].c_str();
    int fd = ::openat(cur.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdirat(cur.get(), part, 0755) != 0 && errno != EEXIST) return Fd();
      fd = ::openat(cur.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return Fd();
    cur = Fd(fd);
  }
  return cur;
}

std::uint64_t free_bytes(int fd) {
  struct statvfs st {};
  if (::fstatvfs(fd, &st) != 0) return UINT64_MAX;  // unknown: not a reason to stop
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

// "32 GiB", "1 MiB" or "12345 bytes".
std::string bytes_text(std::uint64_t n) {
  if (n >= (1ULL << 30) && n % (1ULL << 30) == 0) return std::to_string(n >> 30) + " GiB";
  if (n >= (1ULL << 20) && n % (1ULL << 20) == 0) return std::to_string(n >> 20) + " MiB";
  return std::to_string(n) + " bytes";
}

// A link stored at `entry` (a path below the root) pointing at `link` ends below the root once
// every component that already exists is resolved: in `first` (the folder being filled) or else
// in `second` (the destination it goes into, -1 for none). Links found on the way are followed,
// at most 40 of them; an absolute link, or ".." above the root, leaves. A ".." after a name that
// does not exist yet leaves too: a later entry, or a later extraction, may make that name a link
// ("a -> d/../x" and then "d -> ." points at the root's parent).
bool link_resolves_inside(int first, int second, const fs::path& entry, std::string_view link) {
  const auto absolute = [](std::string_view t) {
    return t.empty() || t[0] == '/' || t[0] == '\\' || (t.size() >= 2 && t[1] == ':');
  };
  if (absolute(link)) return false;
  std::vector<std::string> cur = path_parts(entry.parent_path());
  std::deque<std::string> pending;
  const auto push_front_parts = [&](std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
      auto end = text.find_first_of("/\\", start);
      if (end == std::string_view::npos) end = text.size();
      parts.emplace_back(text.substr(start, end - start));
      start = end + 1;
    }
    pending.insert(pending.begin(), parts.begin(), parts.end());
  };
  push_front_parts(link);
  int hops = 0;
  bool missing = false;  // `cur` names something that does not exist yet
  while (!pending.empty()) {
    const std::string part = std::move(pending.front());
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (cur.empty() || missing) return false;
      cur.pop_back();
      continue;
    }
    std::string joined;
    for (const auto& c : cur) joined += c + "/";
    joined += part;
    std::string target;
    bool is_link = false, found = false;
    for (const int root : {first, second}) {
      if (root < 0) continue;
      struct stat st {};
      if (::fstatat(root, joined.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      found = true;
      if (S_ISLNK(st.st_mode)) {
        std::vector<char> buf(static_cast<std::size_t>(std::max<off_t>(st.st_size, 255)) + 1);
        const auto n = ::readlinkat(root, joined.c_str(), buf.data(), buf.size());
        if (n < 0 || static_cast<std::size_t>(n) >= buf.size()) return false;
        target.assign(buf.data(), static_cast<std::size_t>(n));
        is_link = true;
      }
      break;  // the first folder that holds the name decides
    }
    if (!is_link) {
      if (!found) missing = true;
      cur.push_back(part);
      continue;
    }
    if (++hops > 40 || absolute(target)) return false;
    push_front_parts(target);
  }
  return true;
}

// Writes entries below one folder (the temporary one) and keeps the limits.
class EntryWriter {
 public:
  EntryWriter(int root, int destination, const ExtractLimits& limits)
      : root_(root), destination_(destination), limits_(limits) {}

  ArchStatus check_space_now() {
    if (free_bytes(root_) < limits_.min_free_bytes) return no_space();
    return {};
  }

  // The size of the archive file: all entries together may unpack to the expansion ratio over it.
  void set_archive_bytes(std::uint64_t bytes) {
    archive_bytes_ = bytes;
    archive_cap_ = limits_.expansion.archive_allowed(bytes);
  }

  // Counts one more entry.
  ArchStatus begin_entry() {
    entry_declared_.reset();
    if (limits_.cancel && limits_.cancel->load(std::memory_order_relaxed)) return arch_message("cancelled");
    if (limits_.on_progress) limits_.on_progress(entries_, total_bytes_);
    if (++entries_ > limits_.max_entries)
      return arch_message("the archive holds more than " + std::to_string(limits_.max_entries) + " entries");
    return {};
  }

  ArchStatus make_dir(const fs::path& rel, std::string_view name) {
    const auto parts = path_parts(rel);
    if (!open_dir_below(root_, parts, parts.size(), true)) return refused_path("cannot create the folder", name);
    return {};
  }

  // The folder that receives the entry's last component, and that component.
  ArchResult<std::pair<Fd, std::string>> parent_of(const fs::path& rel, std::string_view name) {
    const auto parts = path_parts(rel);
    if (parts.empty()) return arch_message("unsafe path in archive: " + std::string(name));
    Fd dir = open_dir_below(root_, parts, parts.size() - 1, true);
    if (!dir) return refused_path("cannot create the folder for", name);
    // Whatever holds the name now (a file or link of an earlier entry) is replaced, not followed.
    if (::unlinkat(dir.get(), parts.back().c_str(), 0) != 0 && errno != ENOENT)
      return io_error("cannot replace", name);
    return std::pair{std::move(dir), parts.back()};
  }

  // `executable`: the entry is a program (any execute bit in its mode): rwxr-xr-x, as unzip and tar
  // make it; else rw-r--r--. No set-id bits, nothing others may write.
  ArchResult<Fd> create_file(const fs::path& rel, std::string_view name, bool executable = false) {
    if (free_bytes(root_) < limits_.min_free_bytes) return no_space();
    auto parent = parent_of(rel, name);
    if (!parent) return arch_fail(parent.error());
    const int fd = ::openat(parent->first.get(), parent->second.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, executable ? 0755 : 0644);
    if (fd < 0) return io_error("cannot create", name);
    entry_bytes_ = 0;
    return Fd(fd);
  }

  // Refuses an entry whose declared size already expands more than the ratio allows over the
  // archive bytes it can use at most, before anything of it is written; its data may then not
  // grow past that size.
  ArchStatus check_declared(std::uint64_t size, std::uint64_t packed, std::string_view name) {
    if (limits_.expansion.exceeded(size, packed)) return too_expanded(name);
    entry_declared_ = size;
    return {};
  }

  // Writes a block at `offset`, all of it or an error. `packed` is what the entry has used of the
  // archive so far, for the expansion check: the block is refused, unwritten, when the entry
  // would pass the ratio or its declared size with it, or the archive its total, so no more than
  // the limit is ever written.
  ArchStatus write(int fd, const void* data, std::size_t size, std::int64_t offset, std::uint64_t packed,
                   std::string_view name) {
    if (limits_.cancel && limits_.cancel->load(std::memory_order_relaxed)) return arch_message("cancelled");
    entry_bytes_ += size;
    total_bytes_ += size;
    if (total_bytes_ > limits_.max_bytes)
      return arch_message("the archive unpacks to more than " + bytes_text(limits_.max_bytes));
    if (entry_declared_ && entry_bytes_ > *entry_declared_)
      return arch_message(ExpansionLimit::overrun_message(*entry_declared_, name));
    if (auto st = check_ratio(packed, name); !st) return st;
    if (total_bytes_ > archive_cap_) return arch_message(limits_.expansion.archive_message(archive_bytes_));
    since_space_check_ += size;
    if (since_space_check_ >= (4ULL << 20)) {
      since_space_check_ = 0;
      if (free_bytes(root_) < limits_.min_free_bytes) return no_space();
    }
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      const auto n = ::pwrite(fd, p, size, offset);
      if (n < 0) {
        if (errno == EINTR) continue;
        return io_error("cannot write", name);
      }
      if (n == 0) return io_error("cannot write", name, EIO);
      p += n;
      size -= static_cast<std::size_t>(n);
      offset += n;
    }
    if (limits_.on_written) limits_.on_written(total_bytes_);
    return {};
  }

  tl::unexpected<ArchiveError> too_expanded(std::string_view name) const {
    return arch_message(limits_.expansion.message(name));
  }
  ArchStatus check_ratio(std::uint64_t packed, std::string_view name) const {
    if (limits_.expansion.exceeded(entry_bytes_, packed)) return too_expanded(name);
    return {};
  }

  static constexpr std::int64_t kNoTime = INT64_MIN;
  // Closes a written file, setting its length (sparse entries end in a hole; -1: as written) and
  // its time (kNoTime: left).
  ArchStatus finish_file(Fd& fd, std::int64_t length, std::int64_t mtime, std::string_view name) {
    if (length >= 0) {
      struct stat st {};
      if (::fstat(fd.get(), &st) == 0 && st.st_size < length && ::ftruncate(fd.get(), length) != 0)
        return io_error("cannot write", name);
    }
    if (mtime != kNoTime) {
      const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(mtime), 0}};
      ::futimens(fd.get(), times);
    }
    if (!fd.close()) return io_error("cannot write", name);
    return {};
  }

  ArchStatus make_symlink(const fs::path& rel, std::string_view link, std::string_view name) {
    if (!link_resolves_inside(root_, destination_, rel, link))
      return arch_message("link points outside the destination: " + std::string(name) + " -> " + std::string(link));
    auto parent = parent_of(rel, name);
    if (!parent) return arch_fail(parent.error());
    if (::symlinkat(std::string(link).c_str(), parent->first.get(), parent->second.c_str()) != 0)
      return io_error("cannot create the link", name);
    return {};
  }

  // A hard link to an entry already written below the root.
  ArchStatus make_hardlink(const fs::path& rel, const fs::path& source, std::string_view name) {
    const auto src = path_parts(source);
    if (src.empty()) return arch_message("link points outside the destination: " + std::string(name));
    Fd src_dir = open_dir_below(root_, src, src.size() - 1, false);
    if (!src_dir) return refused_path("missing link target for", name);
    auto parent = parent_of(rel, name);
    if (!parent) return arch_fail(parent.error());
    if (::linkat(src_dir.get(), src.back().c_str(), parent->first.get(), parent->second.c_str(), 0) != 0)
      return io_error("cannot create the link", name);
    return {};
  }

 private:
  tl::unexpected<ArchiveError> no_space() const {
    return arch_message("less than " + bytes_text(limits_.min_free_bytes) + " would be left free on the destination's disk");
  }
  tl::unexpected<ArchiveError> refused_path(const std::string& what, std::string_view name) const {
    if (errno == ELOOP || errno == ENOTDIR) return arch_message("path goes through a link or a file: " + std::string(name));
    return io_error(what, name);
  }

  int root_;
  int destination_;
  ExtractLimits limits_;
  std::uint64_t entries_ = 0;
  std::uint64_t total_bytes_ = 0;
  std::uint64_t entry_bytes_ = 0;
  std::optional<std::uint64_t> entry_declared_;
  std::uint64_t archive_bytes_ = UINT64_MAX;
  std::uint64_t archive_cap_ = UINT64_MAX;
  std::uint64_t since_space_check_ = 0;
};

// The temporary folder beside the destination that an extraction fills. Removed unless moved into
// place by commit().
class Staging {
 public:
  static ArchResult<Staging> create(const fs::path& target) {
    std::error_code ec;
    const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    fs::create_directories(parent, ec);
    if (ec) return arch_fail(ArchiveError::io(ec));
    const auto status = fs::symlink_status(target, ec);
    Fd destination;
    if (status.type() == fs::file_type::directory || status.type() == fs::file_type::symlink) {
      destination = Fd(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!destination) return io_error("cannot open the destination", path_text(target));
    } else if (status.type() != fs::file_type::not_found) {
      return arch_message("the destination is not a folder: " + path_text(target));
    }
    std::string pattern = (parent / ("." + target.filename().string() + ".unpacking-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return io_error("cannot create a folder beside", path_text(target));
    Staging s;
    s.path_ = pattern;
    s.target_ = target;
    s.destination_ = std::move(destination);
    s.fd_ = Fd(::open(s.path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!s.fd_) return io_error("cannot open", path_text(s.path_));
    return s;
  }
  Staging() = default;
  Staging(Staging&&) noexcept = default;
  Staging& operator=(Staging&&) noexcept = default;
  ~Staging() {
    if (!path_.empty()) {
      std::error_code ec;
      fs::remove_all(path_, ec);  // removes links, never what they point at
    }
  }

  int fd() const { return fd_.get(); }
  int destination_fd() const { return destination_ ? destination_.get() : -1; }
  const fs::path& path() const { return path_; }

  // Moves the unpacked entries into the destination: the whole folder when the destination is
  // new, otherwise entry by entry once it is clear that every move can be made.
  ArchStatus commit() {
    if (!destination_) {
      if (::rename(path_.c_str(), target_.c_str()) != 0) return io_error("cannot move the files into", path_text(target_));
      path_.clear();
      return {};
    }
    if (auto st = merge(fd_.get(), destination_.get(), "", true); !st) return st;
    if (auto st = merge(fd_.get(), destination_.get(), "", false); !st) return st;
    return {};
  }

 private:
  // Every entry of `from` into `to`: a name `to` lacks is moved, a folder both hold is merged,
  // a file replaces a file or link. A folder where `to` holds a file or link, or a file where it
  // holds a folder, stops the whole move (found by the dry run before anything moves).
  static ArchStatus merge(int from, int to, const std::string& prefix, bool dry_run) {
    const int dup = ::fcntl(from, F_DUPFD_CLOEXEC, 0);
    DIR* d = dup < 0 ? nullptr : ::fdopendir(dup);
    if (!d) {
      const int err = errno;
      if (dup >= 0) ::close(dup);
      return io_error("cannot read", prefix.empty() ? "." : prefix, err);
    }
    std::unique_ptr<DIR, int (*)(DIR*)> dir(d, ::closedir);  // closes `dup` too
    ::rewinddir(d);  // the copy shares its position with `from`, which an earlier pass moved
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      const std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    for (const auto& n : names) {
      const std::string shown = prefix.empty() ? n : prefix + "/" + n;
      struct stat src {}, dst {};
      if (::fstatat(from, n.c_str(), &src, AT_SYMLINK_NOFOLLOW) != 0) return io_error("cannot read", shown);
      const bool exists = ::fstatat(to, n.c_str(), &dst, AT_SYMLINK_NOFOLLOW) == 0;
      if (exists && S_ISDIR(src.st_mode) && S_ISDIR(dst.st_mode)) {
        Fd sub_from(::openat(from, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        Fd sub_to(::openat(to, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub_from || !sub_to) return io_error("cannot open", shown);
        if (auto st = merge(sub_from.get(), sub_to.get(), shown, dry_run); !st) return st;
        continue;
      }
      if (exists && (S_ISDIR(src.st_mode) || S_ISDIR(dst.st_mode)))
        return arch_message("the destination holds " + std::string(S_ISDIR(dst.st_mode) ? "a folder" : "a file or link") +
                            " where the archive has " + (S_ISDIR(src.st_mode) ? "a folder" : "a file") + ": " + shown);
      if (!dry_run && ::renameat(from, n.c_str(), to, n.c_str()) != 0) return io_error("cannot move", shown);
    }
    return {};
  }

  fs::path path_;
  fs::path target_;
  Fd fd_;
  Fd destination_;
};

// --- ZIP ---------------------------------------------------------------------------------------

// The ZIP reader takes an empty password for none: with a password given, that is a refusal too.
// (and refuses an empty one for AES entries as an invalid argument).
bool refused_password(zip_error_t* e, const Password& password) {
  const int code = zip_error_code_zip(e);
  if (code == ZIP_ER_WRONGPASSWD) return true;
  return password && (code == ZIP_ER_NOPASSWD || (password->empty() && code == ZIP_ER_INVAL));
}

// A ZIP reader error while reading an entry's data. A traditionally encrypted entry checks the
// password against one byte only, so a wrong one passes 1 time in 256 and then shows as bad data.
ArchiveError zip_read_error(zip_file_t* f, bool traditional) {
  zip_error_t* e = zip_file_get_error(f);
  const int code = zip_error_code_zip(e);
  if (traditional && (code == ZIP_ER_CRC || code == ZIP_ER_COMPRESSED_DATA || code == ZIP_ER_ZLIB || code == ZIP_ER_INCONS ||
                      code == ZIP_ER_WRONGPASSWD))
    return ArchiveError::wrong_password();
  return ArchiveError::io_text(zip_error_strerror(e));
}

// A ZIP entry's mode as a file: a symbolic link, a program (any execute bit) or a plain file.
bool zip_link(std::uint32_t unix_mode) { return S_ISLNK(unix_mode); }
bool zip_executable(std::uint32_t unix_mode) { return S_ISREG(unix_mode) && (unix_mode & 0111) != 0; }
// A link's target is the entry's data: a path, never more than this.
constexpr std::size_t kMaxLinkTarget = 4096;

bool traditional_encryption(zip* z, std::uint64_t index) {
  zip_stat_t st;
  zip_stat_init(&st);
  return zip_stat_index(z, index, 0, &st) == 0 && (st.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
         st.encryption_method == ZIP_EM_TRAD_PKWARE;
}

// Whether every entry of the directory is of the common form, and so the whole archive can be
// unpacked from a walk of the directory; also checks the limits that the entries' headers show.
ArchResult<bool> plain_zip(ZipDirectory& directory, const ExtractLimits& limits) {
  if (directory.count() > limits.max_entries)
    return arch_message("the archive holds more than " + std::to_string(limits.max_entries) + " entries");
  std::uint64_t declared = 0;
  ZipDirEntry entry;
  ZipDirectory::Step step;
  while ((step = directory.next(entry)) == ZipDirectory::Step::Entry) declared = add_saturating(declared, entry.size);
  directory.rewind();
  if (step == ZipDirectory::Step::Uncommon) return false;
  if (declared > limits.max_bytes) return arch_message("the archive unpacks to more than " + bytes_text(limits.max_bytes));
  return true;
}

// Unpacks an archive of the common form entry by entry as its directory is walked: the memory
// used stays the same whatever the number of entries.
ArchStatus extract_plain_zip(int fd, ZipDirectory& directory, EntryWriter& writer) {
  writer.set_archive_bytes(directory.file_size());
  ZipDirEntry entry;
  ZipUnpacker unpacker;
  for (;;) {
    const auto step = directory.next(entry);
    if (step == ZipDirectory::Step::End) return {};
    if (step == ZipDirectory::Step::Uncommon) return arch_message("the archive changed while it was unpacked");
    if (auto st = writer.begin_entry(); !st) return st;
    const std::string& name = entry.name;
    const auto rel = relative_entry_path(name);
    if (!rel) return arch_message("unsafe path in archive: " + name);
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) {
      if (auto st = writer.make_dir(*rel, name); !st) return st;
      continue;
    }
    if (auto st = writer.check_declared(entry.size, entry.packed_size, name); !st) return st;
    if (zip_link(entry.unix_mode)) {
      if (entry.size > kMaxLinkTarget) return arch_message("damaged archive entry " + name + ": the link is too long");
      std::string target;
      auto r = unpacker.unpack(fd, directory, entry, [&](const char* data, std::size_t size, std::uint64_t, std::uint64_t) {
        target.append(data, size);
        return target.size() <= kMaxLinkTarget;
      });
      if (!r) return arch_message("damaged archive entry " + name + ": " + r.error());
      if (!*r) return arch_message("damaged archive entry " + name + ": the link is too long");
      if (auto st = writer.make_symlink(*rel, target, name); !st) return st;
      continue;
    }
    auto out = writer.create_file(*rel, name, zip_executable(entry.unix_mode));
    if (!out) return arch_fail(out.error());
    ArchStatus failed;
    auto r = unpacker.unpack(fd, directory, entry,
                             [&](const char* data, std::size_t size, std::uint64_t offset, std::uint64_t packed) {
                               failed = writer.write(out->get(), data, size, static_cast<std::int64_t>(offset),
                                                     packed, name);
                               return failed.has_value();
                             });
    if (!r) return arch_message("damaged archive entry " + name + ": " + r.error());
    if (!*r) return failed;
    if (auto st = writer.finish_file(*out, -1, EntryWriter::kNoTime, name); !st) return st;
  }
}

ArchStatus extract_zip(const fs::path& path, EntryWriter& writer, const Password& password,
                       const ExtractLimits& limits) {
  {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return arch_errno();
    if (auto directory = ZipDirectory::open(fd.get())) {
      auto plain = plain_zip(*directory, limits);
      if (!plain) return arch_fail(plain.error());
      if (*plain) return extract_plain_zip(fd.get(), *directory, writer);
    }
  }
  // Encrypted entries, other compression methods, names in other encodings, damaged or unusual
  // directories: the general reader, which holds the whole directory.
  auto zr = ZipReader::open(path);
  if (!zr) {
    if (zr.error().kind == ConversionError::Kind::Io) return arch_fail(ArchiveError::io(zr.error().code));
    return arch_message(zr.error().text);
  }
  const auto count = zr->count();
  std::uint64_t declared = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto info = zr->info(i);
    if (!password && info.encrypted) return arch_fail(ArchiveError::need_password());
    declared = add_saturating(declared, info.size);
  }
  if (count > limits.max_entries)
    return arch_message("the archive holds more than " + std::to_string(limits.max_entries) + " entries");
  if (declared > limits.max_bytes) return arch_message("the archive unpacks to more than " + bytes_text(limits.max_bytes));
  zip* z = zr->handle();
  std::error_code size_ec;
  const std::uint64_t file_bytes = fs::file_size(path, size_ec);
  if (!size_ec) writer.set_archive_bytes(file_bytes);
  std::vector<char> buf(8192);
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto info = zr->info(i);
    if (auto st = writer.begin_entry(); !st) return st;
    zip_file_t* f = password ? zip_fopen_index_encrypted(z, i, 0, password->c_str()) : zip_fopen_index(z, i, 0);
    if (!f) {
      zip_error_t* e = zip_get_error(z);
      if (refused_password(e, password)) return arch_fail(ArchiveError::wrong_password());
      return arch_message(zip_error_strerror(e));
    }
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(f, zip_fclose);
    const auto rel = relative_entry_path(info.name);
    if (!rel) return arch_message("unsafe path in archive: " + info.name);
    if (!info.name.empty() && (info.name.back() == '/' || info.name.back() == '\\')) {
      if (auto st = writer.make_dir(*rel, info.name); !st) return st;
      continue;
    }
    const bool traditional = info.encrypted && traditional_encryption(z, i);
    const std::uint64_t packed_bound = size_ec ? UINT64_MAX : std::max<std::uint64_t>(file_bytes, 1);
    if (auto st = writer.check_declared(info.size, std::min(info.packed_size, packed_bound), info.name); !st) return st;
    if (zip_link(info.unix_mode)) {
      std::string target;
      while (target.size() <= kMaxLinkTarget) {
        const auto n = zip_fread(f, buf.data(), buf.size());
        if (n < 0) return arch_fail(zip_read_error(f, traditional));
        if (n == 0) break;
        target.append(buf.data(), static_cast<std::size_t>(n));
      }
      if (target.size() > kMaxLinkTarget) return arch_message("damaged archive entry " + info.name + ": the link is too long");
      if (auto st = writer.make_symlink(*rel, target, info.name); !st) return st;
      continue;
    }
    auto out = writer.create_file(*rel, info.name, zip_executable(info.unix_mode));
    if (!out) return arch_fail(out.error());
    // The expansion check counts the archive bytes the entry has really been read from so far
    // (the reader takes them a buffer at a time), never its declared packed size.
    const std::uint64_t read_before = zr->bytes_read();
    std::int64_t offset = 0;
    while (true) {
      const auto n = zip_fread(f, buf.data(), buf.size());
      if (n < 0) return arch_fail(zip_read_error(f, traditional));
      if (n == 0) break;
      const std::uint64_t packed = std::min(zr->bytes_read() - read_before, packed_bound);
      if (auto st = writer.write(out->get(), buf.data(), static_cast<std::size_t>(n), offset, packed, info.name); !st)
        return st;
      offset += n;
    }
    if (auto st = writer.finish_file(*out, -1, EntryWriter::kNoTime, info.name); !st) return st;
  }
  return {};
}

ArchResult<platform::ProcessResult> run_seven_zip(std::vector<std::string> args, const std::string& password);
std::string seven_zip_error(const platform::ProcessResult& r);

// Whether an entry is encrypted with AES and stored uncompressed, which the ZIP library cannot read
// (it reports a CRC error with the right password): such archives go to 7-Zip, like a password 7z.
bool stored_aes(const ZipEntryInfo& info) { return info.aes && info.method == 0 && info.size > 0; }

bool zip_has_stored_aes(const fs::path& path) {
  auto zr = ZipReader::open(path);
  if (!zr) return false;
  for (std::uint64_t i = 0; i < zr->count(); ++i)
    if (stored_aes(zr->info(i))) return true;
  return false;
}

ArchResult<ArchiveListing> list_zip(const fs::path& path, const Password& password) {
  auto zr = ZipReader::open(path);
  if (!zr) {
    if (zr.error().kind == ConversionError::Kind::Io) return arch_fail(ArchiveError::io(zr.error().code));
    return arch_message(zr.error().text);
  }
  const auto count = zr->count();
  if (password && count > 0) {
    // The smallest encrypted entry is read whole: opening it checks the password against one or
    // two bytes only, its checksum at the end settles it.
    std::optional<std::uint64_t> smallest;
    std::uint64_t smallest_size = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
      const auto info = zr->info(i);
      if (info.encrypted && (!smallest || info.size < smallest_size)) smallest = i, smallest_size = info.size;
    }
    if (smallest && stored_aes(zr->info(*smallest))) {
      auto r = run_seven_zip({"t", "-sccUTF-8", "--", path.string()}, *password);
      if (!r) return arch_fail(r.error());
      if (r->exit_code != 0) return arch_fail(classify_7z_error(seven_zip_error(*r), true));
    } else if (smallest) {
      zip_file_t* f = zip_fopen_index_encrypted(zr->handle(), *smallest, 0, password->c_str());
      if (!f) {
        zip_error_t* e = zip_get_error(zr->handle());
        if (refused_password(e, password)) return arch_fail(ArchiveError::wrong_password());
        return arch_message(zip_error_strerror(e));
      }
      std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(f, zip_fclose);
      if (smallest_size <= kMaxPartBytes) {
        const bool traditional = traditional_encryption(zr->handle(), *smallest);
        std::vector<char> buf(8192);
        zip_int64_t n = 0;
        while ((n = zip_fread(f, buf.data(), buf.size())) > 0) {
        }
        if (n < 0) return arch_fail(zip_read_error(f, traditional));
      }
    }
  }
  ArchiveListing out;
  out.kind = ArchiveKind::Zip;
  for (std::uint64_t i = 0; i < count; ++i) {
    auto info = zr->info(i);
    const bool dir = !info.name.empty() && (info.name.back() == '/' || info.name.back() == '\\');
    out.total_size = add_saturating(out.total_size, info.size);
    out.packed_size = add_saturating(out.packed_size, info.packed_size);
    out.encrypted = out.encrypted || info.encrypted;
    if (out.entries.size() < kListedEntries) out.entries.push_back({std::move(info.name), info.size, info.packed_size, dir});
  }
  out.total_entries = count;
  out.truncated = count > kListedEntries;
  return out;
}

// --- libarchive readers --------------------------------------------------------------------------

struct ReadCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ReadArchive = std::unique_ptr<archive, ReadCloser>;

// A reader for one kind. Tar archives may be compressed with any filter libarchive knows.
ArchResult<ReadArchive> open_reader(const fs::path& path, ArchiveKind kind) {
  {
    std::ifstream probe(path, std::ios::binary);
    if (!probe) return arch_errno();
  }
  ReadArchive a(archive_read_new());
  switch (kind) {
    case ArchiveKind::Rar:
      archive_read_support_format_rar(a.get());
      archive_read_support_format_rar5(a.get());
      break;
    case ArchiveKind::SevenZ: archive_read_support_format_7zip(a.get()); break;
    default:
      archive_read_support_format_tar(a.get());
      archive_read_support_filter_all(a.get());
      break;
  }
  if (archive_read_open_filename(a.get(), path.c_str(), 32768) != ARCHIVE_OK) {
    const char* e = archive_error_string(a.get());
    return arch_message(e ? e : "cannot open the archive");
  }
  return a;
}

std::string error_text(archive* a) {
  const char* e = archive_error_string(a);
  // A reader left in a state it cannot go on from says so in its own terms; never shown as such.
  if (!e || std::string_view(e).rfind("INTERNAL ERROR", 0) == 0) return "archive read error";
  return e;
}

// The text for a header that could not be read after the entry `last` (empty: none yet). A hard
// link that carries data of its own makes the reader lose its place in the archive right after it.
std::string unreadable_header_text(std::uint64_t index, const std::string& last, bool last_was_hard_link,
                                   const std::string& why) {
  if (last_was_hard_link) return "the hard link " + last + " carries data, which cannot be unpacked";
  return "damaged archive entry #" + std::to_string(index) + (last.empty() ? "" : " (after " + last + ")") + ": " + why;
}

// The classifier for one kind's error texts.
using Classify = std::function<ArchiveError(const std::string&)>;

// libarchive says "encryption ... not supported"; RAR errors carry their own word for it.
std::string rar_text(const std::string& text) {
  const auto lower = lower_ascii(text);
  if (lower.find("encrypt") != std::string::npos)
    return "the RAR archive is encrypted; encrypted RAR archives need the UnRAR library, which this build lacks";
  return text;
}

// A read error inside an entry: a password problem as such, anything else names the entry.
ArchiveError damaged_entry(const Classify& classify, std::string_view label, const std::string& text) {
  auto e = classify(text);
  if (e.kind != ArchiveError::Kind::Message) return e;
  return ArchiveError::message("damaged archive entry " + std::string(label) + ": " + text);
}

// A header read that said "warning" because it found damage rather than, say, a name it could
// not convert.
bool damage_warning(const std::string& text) {
  const auto t = lower_ascii(text);
  for (const char* word : {"damage", "corrupt", "truncat", "crc", "checksum", "invalid", "bad "})
    if (t.find(word) != std::string::npos) return true;
  return false;
}

// What libarchive reads from the file at a time (open_reader), and so what it may hold ahead of
// the data it has handed out.
constexpr std::uint64_t kReadBlock = 32768;

ArchStatus extract_with_libarchive(const fs::path& path, EntryWriter& writer, ArchiveKind kind, const Classify& classify,
                                   const ExtractLimits& limits) {
  // No entry can have used more of the archive than the whole file: the bound for the expansion
  // check of declared sizes, and for the count of what an entry used as its data flows.
  std::error_code size_ec;
  const std::uint64_t file_bytes = fs::file_size(path, size_ec);
  const std::uint64_t packed_bound = size_ec ? UINT64_MAX : std::max<std::uint64_t>(file_bytes, 1);
  if (!size_ec) writer.set_archive_bytes(file_bytes);
  const Utf8EntryNames utf8_names;
  auto reader = open_reader(path, kind);
  if (!reader) {
    if (reader.error().kind == ArchiveError::Kind::Io) return arch_fail(reader.error());
    return arch_fail(classify(reader.error().text));
  }
  archive* a = reader->get();
  archive_entry* entry = nullptr;
  std::uint64_t index = 0;
  std::string last_name;
  bool last_hard_link = false;
  while (true) {
    const int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    ++index;
    if (r != ARCHIVE_OK && (r != ARCHIVE_WARN || damage_warning(error_text(a)))) {
      const std::string why = error_text(a);
      auto e = classify(why);
      if (e.kind != ArchiveError::Kind::Message) return arch_fail(std::move(e));
      return arch_message(unreadable_header_text(index, last_name, last_hard_link, why));
    }
    last_hard_link = false;
    if (auto st = writer.begin_entry(); !st) return st;
    const char* raw = archive_entry_pathname_utf8(entry);
    if (!raw) raw = archive_entry_pathname(entry);
    // A name that cannot be read at all is told by the entry's place.
    const std::string name = raw ? raw : "(entry " + std::to_string(index) + ", its name cannot be read)";
    last_name = name;
    const auto rel = relative_entry_path(name);
    if (!rel) return arch_message("unsafe path in archive: " + name);
    if (archive_entry_is_encrypted(entry)) return arch_fail(classify("the entry is encrypted: " + name));
    const auto type = archive_entry_filetype(entry);
    if (const char* hard = archive_entry_hardlink(entry)) {
      const auto source = relative_entry_path(hard);
      if (!source || source->empty()) return arch_message("link points outside the destination: " + name + " -> " + hard);
      if (auto st = writer.make_hardlink(*rel, *source, name); !st) return st;
      last_hard_link = true;
      continue;
    }
    if (type == AE_IFLNK) {
      const char* link = archive_entry_symlink(entry);
      if (auto st = writer.make_symlink(*rel, link ? link : "", name); !st) return st;
      continue;
    }
    if (type == AE_IFDIR) {
      if (auto st = writer.make_dir(*rel, name); !st) return st;
      continue;
    }
    if (type != AE_IFREG && type != 0) {
      // Devices, pipes and sockets are not unpacked; the caller says which were left out.
      if (limits.on_skipped) limits.on_skipped(name);
      continue;
    }
    if (archive_entry_size_is_set(entry)) {
      const auto declared = static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry)));
      if (auto st = writer.check_declared(declared, packed_bound, name); !st) return st;
    }
    auto out = writer.create_file(*rel, name, (archive_entry_perm(entry) & 0111) != 0);
    if (!out) return arch_fail(out.error());
    // The archive bytes this entry used, for the expansion check.
    const PackedMeter packed(a, kReadBlock, packed_bound);
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
      const int rr = archive_read_data_block(a, &block, &size, &offset);
      if (rr == ARCHIVE_EOF) break;
      if (rr != ARCHIVE_OK) return arch_fail(damaged_entry(classify, name, error_text(a)));
      if (auto st = writer.write(out->get(), block, size, offset, packed.used(), name); !st) return st;
    }
    const std::int64_t length = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    const std::int64_t mtime = archive_entry_mtime_is_set(entry) ? archive_entry_mtime(entry) : EntryWriter::kNoTime;
    if (auto st = writer.finish_file(*out, length, mtime, name); !st) return st;
  }
  return {};
}

struct Scan {
  ArchiveListing listing;
  bool entry_encrypted = false;
};

// Walks the headers without unpacking anything.
ArchResult<Scan> scan_with_libarchive(const fs::path& path, ArchiveKind kind, const Classify& classify) {
  const Utf8EntryNames utf8_names;
  auto reader = open_reader(path, kind);
  if (!reader) {
    if (reader.error().kind == ArchiveError::Kind::Io) return arch_fail(reader.error());
    return arch_fail(classify(reader.error().text));
  }
  archive* a = reader->get();
  Scan scan;
  scan.listing.kind = kind;
  archive_entry* entry = nullptr;
  std::string last_name;
  bool last_hard_link = false;
  while (true) {
    const int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      // The reader cannot go on from a header it could not read (a retry would read garbage).
      if (last_hard_link) return arch_message(unreadable_header_text(0, last_name, true, {}));
      return arch_fail(classify(error_text(a)));
    }
    const char* raw = archive_entry_pathname_utf8(entry);
    if (!raw) raw = archive_entry_pathname(entry);
    last_name = raw ? raw : "";
    last_hard_link = archive_entry_hardlink(entry) != nullptr;
    const auto size = archive_entry_size_is_set(entry) ? static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry))) : 0;
    if (archive_entry_is_encrypted(entry)) scan.entry_encrypted = true;
    auto& l = scan.listing;
    if (l.entries.size() < kListedEntries)
      l.entries.push_back({raw ? raw : "", size, 0, archive_entry_filetype(entry) == AE_IFDIR});
    ++l.total_entries;
    l.total_size = add_saturating(l.total_size, size);
    archive_read_data_skip(a);
  }
  scan.listing.truncated = scan.listing.total_entries > kListedEntries;
  return scan;
}

// --- 7-Zip program for encrypted 7z archives ----------------------------------------------------

std::optional<fs::path> seven_zip_program() {
  for (const char* name : {"7zz", "7z", "7za"}) {
    if (auto p = platform::find_program(name)) return p;
  }
  return std::nullopt;
}

// The error lines of a 7-Zip run, or its exit code.
std::string seven_zip_error(const platform::ProcessResult& r) {
  std::string text;
  for (const std::string* s : {&r.err, &r.out}) {
    std::size_t start = 0;
    while (start < s->size()) {
      auto end = s->find('\n', start);
      if (end == std::string::npos) end = s->size();
      const auto line = wd::trim(std::string_view(*s).substr(start, end - start));
      if (line.starts_with("ERROR") || line.find("Wrong password") != std::string_view::npos)
        text += (text.empty() ? "" : "; ") + std::string(line);
      start = end + 1;
    }
  }
  if (text.empty()) text = "7-Zip failed with exit code " + std::to_string(r.exit_code);
  return text;
}

// Runs 7-Zip with the password on its standard input, never on its command line.
ArchResult<platform::ProcessResult> run_seven_zip(std::vector<std::string> args, const std::string& password) {
  const auto program = seven_zip_program();
  if (!program) return arch_message("encrypted 7z archives need the 7-Zip program (7zz), which is not installed");
  platform::ProcessSpec spec;
  spec.argv.push_back(program->string());
  for (auto& a : args) spec.argv.push_back(std::move(a));
  spec.stdin_data = password + "\n";
  spec.env["LC_ALL"] = "C.UTF-8";
  spec.timeout = std::chrono::minutes(30);
  auto r = platform::run_process(spec);
  if (!r) return arch_message(r.error());
  return *r;
}

// The entries of an encrypted 7z archive from 7-Zip's technical listing.
ArchResult<ArchiveListing> list_seven_zip_program(const fs::path& path, const std::string& password) {
  auto r = run_seven_zip({"l", "-slt", "-sccUTF-8", "--", path.string()}, password);
  if (!r) return arch_fail(r.error());
  if (r->exit_code != 0) return arch_fail(classify_7z_error(seven_zip_error(*r), true));
  ArchiveListing out;
  out.kind = ArchiveKind::SevenZ;
  const std::string& s = r->out;
  const auto body = s.find("\n----------\n");
  if (body == std::string::npos) return out;
  std::optional<ArchiveEntry> cur;
  auto flush = [&] {
    if (!cur) return;
    ++out.total_entries;
    out.total_size = add_saturating(out.total_size, cur->size);
    if (out.entries.size() < kListedEntries) out.entries.push_back(*cur);
    cur.reset();
  };
  std::size_t start = body + 12;
  while (start < s.size()) {
    auto end = s.find('\n', start);
    if (end == std::string::npos) end = s.size();
    std::string_view line(s.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("Path = ")) {
      flush();
      cur = ArchiveEntry{std::string(line.substr(7)), 0, 0, false};
    } else if (cur && line.starts_with("Size = ")) {
      cur->size = std::strtoull(std::string(line.substr(7)).c_str(), nullptr, 10);
    } else if (cur && line.starts_with("Folder = ")) {
      cur->is_dir = line.substr(9) == "+";
    }
    start = end + 1;
  }
  flush();
  out.truncated = out.total_entries > kListedEntries;
  return out;
}

// Every symbolic link below `root` (relative path `rel`) resolves inside it.
ArchStatus check_links_below(int root, int destination, int dir, const fs::path& rel) {
  const int dup = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  DIR* d = dup < 0 ? nullptr : ::fdopendir(dup);
  if (!d) {
    const int err = errno;
    if (dup >= 0) ::close(dup);
    return io_error("cannot read", rel.empty() ? "." : rel.string(), err);
  }
  std::unique_ptr<DIR, int (*)(DIR*)> stream(d, ::closedir);
  ::rewinddir(d);
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st {};
    if (::fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const fs::path entry = rel / n;
    if (S_ISLNK(st.st_mode)) {
      std::vector<char> buf(4097);
      const auto len = ::readlinkat(dir, n.c_str(), buf.data(), buf.size());
      const std::string link = len < 0 ? std::string() : std::string(buf.data(), static_cast<std::size_t>(len));
      if (len < 0 || static_cast<std::size_t>(len) >= buf.size() || !link_resolves_inside(root, destination, entry, link))
        return arch_message("link points outside the destination: " + entry.string() + " -> " + link);
    } else if (S_ISDIR(st.st_mode)) {
      Fd sub(::openat(dir, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub) return io_error("cannot open", entry.string());
      if (auto r = check_links_below(root, destination, sub.get(), entry); !r) return r;
    }
  }
  return {};
}

ArchStatus extract_seven_zip_program(const fs::path& path, const Staging& staging, const std::string& password,
                                     const ExtractLimits& limits) {
  // Every name is checked before anything is written, and the links 7-Zip made are checked
  // after it ran (7-Zip itself also refuses links that point outside the folder).
  auto listing = list_seven_zip_program(path, password);
  if (!listing) return arch_fail(listing.error());
  if (listing->total_entries > limits.max_entries)
    return arch_message("the archive holds more than " + std::to_string(limits.max_entries) + " entries");
  if (listing->total_size > limits.max_bytes)
    return arch_message("the archive unpacks to more than " + bytes_text(limits.max_bytes));
  const auto space = free_bytes(staging.fd());
  if (space < limits.min_free_bytes || space - limits.min_free_bytes < listing->total_size)
    return arch_message("less than " + bytes_text(limits.min_free_bytes) + " would be left free on the destination's disk");
  const fs::path& target = staging.path();
  if (listing->total_entries > listing->entries.size()) {
    // Names past the listing's first 200: check them from a full listing.
    auto r = run_seven_zip({"l", "-slt", "-sccUTF-8", "--", path.string()}, password);
    if (!r) return arch_fail(r.error());
    std::size_t p = 0;
    while ((p = r->out.find("\nPath = ", p)) != std::string::npos) {
      const auto e = r->out.find('\n', p + 8);
      const std::string name = r->out.substr(p + 8, e - p - 8);
      if (name != path.string()) {
        if (auto d = entry_destination(target, name); !d) return arch_fail(d.error());
      }
      p = e;
    }
  }
  for (const auto& e : listing->entries) {
    if (auto d = entry_destination(target, e.name); !d) return arch_fail(d.error());
  }
  auto r = run_seven_zip({"x", "-y", "-sccUTF-8", "-o" + target.string(), "--", path.string()}, password);
  if (!r) return arch_fail(r.error());
  if (r->exit_code != 0) return arch_fail(classify_7z_error(seven_zip_error(*r), true));
  return check_links_below(staging.fd(), staging.destination_fd(), staging.fd(), {});
}

Classify seven_z_classifier(bool given) {
  return [given](const std::string& text) {
    // libarchive cannot decrypt 7z; its texts say "encrypted", which here means a password.
    if (lower_ascii(text).find("encrypted") != std::string::npos)
      return classify_7z_error("password required: " + text, given);
    return classify_7z_error(text, given);
  };
}

}  // namespace

// --- public functions ----------------------------------------------------------------------------

std::string sanitize_file_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    switch (c) {
      case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|': c = '_'; break;
      default: break;
    }
  }
  return out;
}

fs::path unique_extract_dir(const fs::path& parent, std::string_view name) {
  std::string base = sanitize_file_name(name);
  if (wd::trim(base).empty()) base = "archive";
  fs::path candidate = parent / base;
  for (std::uint64_t k = 1;; ++k) {
    std::error_code ec;
    const auto status = fs::symlink_status(candidate, ec);
    if (ec || status.type() == fs::file_type::not_found) return candidate;
    candidate = parent / (base + "_" + std::to_string(k));
  }
}

ArchiveError classify_7z_error(std::string_view text, bool given) {
  if (lower_ascii(text).find("password") != std::string::npos)
    return given ? ArchiveError::wrong_password() : ArchiveError::need_password();
  return ArchiveError::message(std::string(text));
}

ArchiveError classify_rar_error(std::string_view text, bool given) {
  const auto t = lower_ascii(text);
  if (t.find("password") != std::string::npos) return given ? ArchiveError::wrong_password() : ArchiveError::need_password();
  if (t.find("encrypted") != std::string::npos)
    return given ? ArchiveError::message(std::string(text)) : ArchiveError::need_password();
  return ArchiveError::message(std::string(text));
}

namespace {

Classify plain_classifier() {
  return [](const std::string& text) { return ArchiveError::message(text); };
}

// Unpacks into a fresh folder beside the target and moves the result into place.
ArchStatus extract_staged(const fs::path& target, const ExtractLimits& limits,
                          const std::function<ArchStatus(Staging&, EntryWriter&)>& unpack) {
  auto staging = Staging::create(target);
  if (!staging) return arch_fail(staging.error());
  EntryWriter writer(staging->fd(), staging->destination_fd(), limits);
  if (auto st = writer.check_space_now(); !st) return st;
  if (auto st = unpack(*staging, writer); !st) return st;
  return staging->commit();
}

}  // namespace

ArchStatus extract_tar(const fs::path& archive, const fs::path& target, const ExtractLimits& limits) {
  return extract_staged(target, limits, [&](Staging&, EntryWriter& writer) {
    return extract_with_libarchive(archive, writer, ArchiveKind::Tar, plain_classifier(), limits);
  });
}

ArchStatus extract_archive(const fs::path& path, const fs::path& target, const Password& password,
                           const ExtractLimits& limits) {
  const auto kind = archive_kind_of(path);
  if (!kind) return arch_message("unsupported archive: " + path_text(path));
  const bool present = password.has_value();
  const bool non_empty = present && !password->empty();
  switch (*kind) {
    case ArchiveKind::Zip:
      if (non_empty && zip_has_stored_aes(path))
        return extract_staged(target, limits, [&](Staging& staging, EntryWriter&) {
          return extract_seven_zip_program(path, staging, *password, limits);
        });
      return extract_staged(target, limits, [&](Staging&, EntryWriter& writer) {
        return extract_zip(path, writer, password, limits);
      });
    case ArchiveKind::Rar:
      return extract_staged(target, limits, [&](Staging&, EntryWriter& writer) {
        return extract_with_libarchive(path, writer, ArchiveKind::Rar, [present](const std::string& text) {
          return classify_rar_error(rar_text(text), present);
        }, limits);
      });
    case ArchiveKind::SevenZ: {
      const auto classify = seven_z_classifier(non_empty);
      auto scan = scan_with_libarchive(path, ArchiveKind::SevenZ, classify);
      const bool header_encrypted = !scan && (scan.error().kind == ArchiveError::Kind::NeedPassword ||
                                              scan.error().kind == ArchiveError::Kind::WrongPassword);
      if (!scan && !header_encrypted) return arch_fail(scan.error());
      if (!header_encrypted && !scan->entry_encrypted)
        return extract_staged(target, limits, [&](Staging&, EntryWriter& writer) {
          return extract_with_libarchive(path, writer, ArchiveKind::SevenZ, classify, limits);
        });
      if (!non_empty) return arch_fail(ArchiveError::need_password());
      return extract_staged(target, limits, [&](Staging& staging, EntryWriter&) {
        return extract_seven_zip_program(path, staging, *password, limits);
      });
    }
    case ArchiveKind::Tar:
    case ArchiveKind::TarGz: return extract_tar(path, target, limits);
  }
  return {};
}

ArchResult<ArchiveListing> list_tar(const fs::path& archive, ArchiveKind kind) {
  auto scan = scan_with_libarchive(archive, kind, plain_classifier());
  if (!scan) return arch_fail(scan.error());
  return std::move(scan->listing);
}

ArchResult<ArchiveListing> inspect_archive(const fs::path& path, const Password& password) {
  const auto kind = archive_kind_of(path);
  if (!kind) return arch_message("unsupported archive: " + path_text(path));
  const bool present = password.has_value();
  const bool non_empty = present && !password->empty();
  switch (*kind) {
    case ArchiveKind::Zip: return list_zip(path, password);
    case ArchiveKind::Rar: {
      auto scan = scan_with_libarchive(path, ArchiveKind::Rar, [present](const std::string& text) {
        return classify_rar_error(rar_text(text), present);
      });
      if (!scan) return arch_fail(scan.error());
      scan->listing.encrypted = scan->entry_encrypted;
      return std::move(scan->listing);
    }
    case ArchiveKind::SevenZ: {
      auto scan = scan_with_libarchive(path, ArchiveKind::SevenZ, seven_z_classifier(non_empty));
      if (!scan) {
        const auto k = scan.error().kind;
        if (k != ArchiveError::Kind::WrongPassword) return arch_fail(scan.error());
        // Encrypted headers and a password: 7-Zip lists them, or tells that it is wrong.
        auto listing = list_seven_zip_program(path, *password);
        if (!listing) return arch_fail(listing.error());
        listing->encrypted = true;
        return listing;
      }
      scan->listing.encrypted = non_empty;
      return std::move(scan->listing);
    }
    case ArchiveKind::Tar:
    case ArchiveKind::TarGz: return list_tar(path, *kind);
  }
  return arch_message("unsupported archive: " + path_text(path));
}

}  // namespace wd::paper_turn
