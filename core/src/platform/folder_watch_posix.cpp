#include "platform/folder_watch.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wd::platform {

Result<bool> wait_for_folder_change(const std::vector<std::filesystem::path>& folders, const std::atomic<bool>& cancel,
                                    std::chrono::milliseconds slice, const std::function<void()>& armed) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return fail(std::string("cannot watch folders: ") + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  constexpr std::uint32_t kEvents =
      IN_CREATE | IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR;
  for (const auto& f : folders)
    if (::inotify_add_watch(fd, f.c_str(), kEvents) < 0)
      return fail("cannot watch " + f.string() + ": " + std::strerror(errno));
  if (armed) armed();
  while (!cancel.load()) {
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(slice.count()));
    if (n < 0 && errno != EINTR) return fail(std::string("watching folders failed: ") + std::strerror(errno));
    if (n > 0) return true;
  }
  return false;
}

}  // namespace wd::platform
