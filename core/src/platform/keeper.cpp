#include "platform/keeper.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

namespace wd::platform {

namespace {

// Only async-signal-safe calls here: the keeper may run in a forked copy of a process with other
// threads, whose locks are copied held.

// The pids listed in a /proc ".../children" file of ours, into `out`; their count.
int read_children(int* out, int cap) {
  char path[64] = "/proc/self/task/";
  char digits[16];
  int n = 0;
  for (pid_t v = ::getpid(); v > 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
  std::size_t at = std::strlen(path);
  while (n > 0) path[at++] = digits[--n];
  const char tail[] = "/children";
  for (char c : tail) path[at++] = c;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[4096];
  int count = 0, value = -1;
  for (;;) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      if (buf[i] >= '0' && buf[i] <= '9') {
        value = (value < 0 ? 0 : value * 10) + (buf[i] - '0');
      } else if (value >= 0) {
        if (count < cap) out[count++] = value;
        value = -1;
      }
    }
  }
  if (value >= 0 && count < cap) out[count++] = value;
  ::close(fd);
  return count;
}

// Kills every program below the keeper: its children, and theirs, which come to it as they are
// orphaned (it is their subreaper), also when they left its process group.
void end_below() {
  int kids[512];
  for (int round = 0; round < 4096; ++round) {
    const int n = read_children(kids, 512);
    if (n == 0) break;
    for (int i = 0; i < n; ++i) {
      if (::getpgid(kids[i]) == kids[i]) ::killpg(kids[i], SIGKILL);
      ::kill(kids[i], SIGKILL);
    }
    for (int i = 0; i < n; ++i) {
      int st;
      while (::waitpid(kids[i], &st, 0) < 0 && errno == EINTR) {
      }
    }
  }
}

// Every program below the keeper, then the group and the keeper itself.
[[noreturn]] void end_tree() {
  end_below();
  ::killpg(0, SIGKILL);
  ::kill(::getpid(), SIGKILL);
  ::_exit(137);
}

// Ends the keeper the way the program ended, so that our waitpid reads the program's status.
[[noreturn]] void end_like(int status) {
  if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
  rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  ::signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::kill(::getpid(), sig);
  ::_exit(128 + sig);
}

}  // namespace

[[noreturn]] void run_keeper(const char* program, char* const* argv, char* const* envp, pid_t parent,
                             bool whole_process) {
  sigset_t handled, previous;
  sigemptyset(&handled);
  for (int sig : {SIGHUP, SIGUSR1, SIGCHLD, SIGTERM, SIGINT, SIGQUIT}) sigaddset(&handled, sig);
  ::sigprocmask(SIG_BLOCK, &handled, &previous);
  ::prctl(PR_SET_PDEATHSIG, SIGHUP);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  if (::getppid() != parent) end_tree();  // the starter ended before the death signal was set
  ::signal(SIGCHLD, SIG_DFL);              // an inherited SIG_IGN would reap the program unseen
  const pid_t node = ::fork();
  if (node < 0) ::_exit(127);
  if (node == 0) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    ::execve(program, argv, envp);
    ::_exit(127);
  }
  // The pipes are the program's alone: their ends close when it is done with them.
  for (int fd : {0, 1, 2}) ::close(fd);
  // Kept for the whole starting process: once the starting thread has ended (the death signal
  // came while the process lives on), the process is looked at four times a second.
  bool watching = false;
  for (;;) {
    siginfo_t info;
    int sig;
    if (watching) {
      const timespec quarter{0, 250 * 1000 * 1000};
      sig = ::sigtimedwait(&handled, &info, &quarter);
      if (::getppid() != parent) end_tree();
      if (sig < 0) continue;
    } else {
      sig = ::sigwaitinfo(&handled, &info);
    }
    if (sig == SIGHUP && whole_process && ::getppid() == parent) {
      watching = true;
      continue;
    }
    if (sig == SIGHUP || sig == SIGUSR1) end_tree();
    if (sig != SIGCHLD) continue;  // SIGTERM and the like reach the program through the group
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(-1, &status, WNOHANG)) > 0)
      if (r == node) {
        // What the program left running ends with it, also what left its group: nothing it
        // started outlives it unseen.
        end_below();
        end_like(status);
      }
  }
}


}  // namespace wd::platform
