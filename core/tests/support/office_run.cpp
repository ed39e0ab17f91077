#include "support/office_run.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace wd::test {

namespace {

// One slot, taken for the life of the value: an exclusive lock on one of the slot files. The
// lock goes with the descriptor, so a test process that dies frees its slot.
class OfficeSlot {
 public:
  OfficeSlot() {
    const unsigned slots = office_slots();
    const auto dir = std::filesystem::temp_directory_path();
    std::vector<int> fds;
    for (unsigned i = 0; i < slots; ++i) {
      const auto path = dir / ("workdeck-test-office-slot-" + std::to_string(i) + ".lock");
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (fd >= 0) fds.push_back(fd);
    }
    if (fds.empty()) return;  // no temporary folder to lock in: run unlimited
    // A free slot is taken at once; when all are busy, wait on one, starting from a different one
    // in each process so that waiters spread over the slots.
    for (int fd : fds)
      if (fd_ < 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) fd_ = fd;
    if (fd_ < 0) {
      const int fd = fds[static_cast<std::size_t>(::getpid()) % fds.size()];
      while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
      }
      fd_ = fd;
    }
    for (int fd : fds)
      if (fd != fd_) ::close(fd);
  }
  ~OfficeSlot() {
    if (fd_ >= 0) ::close(fd_);
  }
  OfficeSlot(const OfficeSlot&) = delete;
  OfficeSlot& operator=(const OfficeSlot&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

unsigned office_slots() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores >= 8 ? cores / 4 : 1;
}

platform::ProcessResult run_office(const std::filesystem::path& profile, const std::vector<std::string>& args,
                                   const std::filesystem::path& cwd) {
  platform::ProcessSpec spec;
  spec.argv = {"soffice", "-env:UserInstallation=file://" + std::filesystem::absolute(profile).string(), "--headless"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  if (!cwd.empty()) spec.cwd = cwd;
  // A hang guard below CTest's own time-out for a test program; a start on a loaded machine may
  // take minutes.
  spec.timeout = std::chrono::minutes(8);
  spec.own_process_group = true;
  spec.kill_grace = std::chrono::seconds(5);
  OfficeSlot slot;
  auto r = platform::run_process(spec);
  if (!r) {
    platform::ProcessResult failed;
    failed.err = r.error();
    return failed;
  }
  return *r;
}

}  // namespace wd::test
