#include "common/store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/platform.hpp"

namespace wd::store {

namespace {

std::string errno_text(const char* what, const fs::path& p) {
  return std::string(what) + " " + p.string() + ": " + std::strerror(errno);
}

}  // namespace

Status write_atomic(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);

  // A temporary name unique to this process and call, in the same folder so rename is atomic.
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  auto tmp = path;
  tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
         std::to_string(rd());

  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errno_text("Cannot write", path));
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto err = errno_text("Cannot write", path);
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail(err);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    auto err = errno_text("Cannot flush", path);
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(err);
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    auto err = errno_text("Cannot replace", path);
    ::unlink(tmp.c_str());
    return fail(err);
  }
  return {};
}

Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(errno_text("Cannot read", path));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return fail(errno_text("Cannot read", path));
  return ss.str();
}

std::optional<fs::path> store_path(std::string_view file_name) {
  auto dir = platform::data_dir();
  if (!dir) return std::nullopt;
  return *dir / std::string(file_name);
}

std::optional<fs::path> set_aside_unreadable(const fs::path& path) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  auto target = path;
  target += ".unreadable-" + std::to_string(secs);
  std::error_code ec;
  // Never overwrite an earlier set-aside copy of the same second.
  for (int i = 1; fs::exists(target, ec) && i < 100; ++i) {
    target = path;
    target += ".unreadable-" + std::to_string(secs) + "-" + std::to_string(i);
  }
  fs::rename(path, target, ec);
  if (ec) return std::nullopt;
  return target;
}

Status save_json(const fs::path& path, const json::Json& value) {
  return write_atomic(path, json::to_pretty(value));
}

Status save_store(std::string_view file_name, const json::Json& value) {
  auto path = store_path(file_name);
  if (!path) return {};
  return save_json(*path, value);
}

}  // namespace wd::store
