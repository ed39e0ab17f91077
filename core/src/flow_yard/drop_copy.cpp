#include "flow_yard/drop_copy.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "flow_yard/hub_jobs.hpp"

namespace wd::flow_yard {

namespace fs = std::filesystem;

namespace {

std::string errno_text() { return std::strerror(errno); }

constexpr std::uint64_t kSyncEvery = 4u << 20;

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

std::uint64_t size_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// The hidden name a copy is written under: the file's name cut (at a letter's start) so that the
// whole fits the 255 bytes a folder entry may have, as the file's own name does.
std::string temp_name(const std::string& name, std::uint64_t serial) {
  constexpr std::size_t kNameMax = 255;
  const std::string tail = fmt::format(".{}-{}.part", ::getpid(), serial);
  std::size_t keep = std::min(name.size(), kNameMax - 1 - tail.size());
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return "." + name.substr(0, keep) + tail;
}

class Copier {
 public:
  Copier(const fs::path& folder, DropCopyShare& share, jobs::JobContext& ctx, std::uint64_t total)
      : folder_(folder), share_(share), ctx_(ctx), total_(total) {}

  // The final name, or why the file is not there.
  // `counted`: the source's size as counted into the drop's total.
  DropCopyFile copy(const fs::path& source, std::uint64_t counted) {
    DropCopyFile out;
    out.source = source;
    const std::string name = source.filename().string();
    if (name.empty()) {
      out.error = "drop has no file name";
      return out;
    }
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) {
      out.error = "create watch folder: " + ec.message();
      return out;
    }
    if (fs::equivalent(folder_ / name, source, ec)) {
      // Dropped from the folder itself: it is taken as it is.
      claim(folder_ / name);
      out.copied = folder_ / name;
      return out;
    }
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) {
      out.error = "open: " + errno_text();
      return out;
    }
    struct stat st {};
    if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      out.error = "not a regular file";
      return out;
    }
    // A file still being written has grown (or shrunk) since the drop was counted.
    total_ = total_ - std::min(total_, counted) + static_cast<std::uint64_t>(st.st_size);
    static std::atomic<std::uint64_t> serial{0};
    const fs::path temp = folder_ / temp_name(name, ++serial);
    claim(temp);
    auto failed = [&](std::string why) {
      ::unlink(temp.c_str());
      unclaim(temp);
      out.error = std::move(why);
      return out;
    };
    {
      Fd dst(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777));
      if (dst.fd < 0) return failed("write into watch folder: " + errno_text());
      std::vector<char> buf(1 << 20);
      std::uint64_t unsynced = 0;
      for (;;) {
        if (ctx_.cancelled()) return failed("cancelled");
        const ssize_t n = ::read(in.fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed("read: " + errno_text());
        if (n == 0) break;
        for (ssize_t off = 0; off < n;) {
          const ssize_t w = ::write(dst.fd, buf.data() + off, static_cast<std::size_t>(n - off));
          if (w < 0 && errno == EINTR) continue;
          if (w < 0) return failed("write into watch folder: " + errno_text());
          off += w;
        }
        moved(static_cast<std::uint64_t>(n), name);
        // Written out as it goes: a large copy never leaves much unwritten data behind, which
        // every flush of a store on the same disk (the GUI thread's saves) would wait for.
        unsynced += static_cast<std::uint64_t>(n);
        if (unsynced >= kSyncEvery) {
          if (::fdatasync(dst.fd) != 0) return failed("write into watch folder: " + errno_text());
          unsynced = 0;
        }
      }
      // Whole on disk before it takes its name.
      if (::fdatasync(dst.fd) != 0) return failed("write into watch folder: " + errno_text());
      const int fd = dst.fd;
      dst.fd = -1;
      if (::close(fd) != 0) return failed("write into watch folder: " + errno_text());
    }
    // A hard link takes the free name without replacing a file that took it meanwhile.
    for (int attempt = 0; attempt < 1000; ++attempt) {
      auto target = free_name_in(folder_, name);
      if (!target) return failed("no free name for " + name);
      claim(*target);
      if (::link(temp.c_str(), target->c_str()) == 0) {
        ::unlink(temp.c_str());
        unclaim(temp);
        out.copied = *target;
        return out;
      }
      const int err = errno;
      unclaim(*target);
      if (err == EEXIST) continue;
      // A file system without hard links: the name was free a moment ago.
      claim(*target);
      if (::rename(temp.c_str(), target->c_str()) == 0) {
        unclaim(temp);
        out.copied = *target;
        return out;
      }
      unclaim(*target);
      return failed("name the copy: " + errno_text());
    }
    return failed("no free name for " + name);
  }

 private:
  void claim(const fs::path& p) {
    std::lock_guard lock(share_.mu);
    share_.claimed.insert(p.string());
  }
  void unclaim(const fs::path& p) {
    std::lock_guard lock(share_.mu);
    share_.claimed.erase(p.string());
  }
  void moved(std::uint64_t n, const std::string& name) {
    done_ += n;
    total_ = std::max(total_, done_);  // it grows while it is read
    const std::uint64_t percent = total_ ? done_ * 100 / total_ : 100;
    if (percent == reported_) return;
    reported_ = percent;
    ctx_.report(done_, total_, name);
  }

  fs::path folder_;
  DropCopyShare& share_;
  jobs::JobContext& ctx_;
  std::uint64_t total_ = 0;
  std::uint64_t done_ = 0;
  std::uint64_t reported_ = 0;
};

}  // namespace

void copy_drops_into(const std::vector<fs::path>& sources, const fs::path& folder, DropCopyShare& share,
                     jobs::JobContext& ctx) {
  std::uint64_t total = 0;
  std::vector<std::uint64_t> sizes;
  for (const auto& s : sources) total += sizes.emplace_back(size_of(s));
  Copier copier(folder, share, ctx, total);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const fs::path& source = sources[i];
    DropCopyFile file =
        ctx.cancelled() ? DropCopyFile{source, std::nullopt, "cancelled"} : copier.copy(source, sizes[i]);
    {
      std::lock_guard lock(share.mu);
      share.done.push_back(std::move(file));
    }
    ctx.wake();  // the panel queues it (a file's run starts as soon as it is whole)
  }
}

}  // namespace wd::flow_yard
