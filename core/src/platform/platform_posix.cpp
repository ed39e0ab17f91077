// POSIX side of the platform layer (Linux and other Unix systems).
#include <cctype>
#include <dlfcn.h>
#include <langinfo.h>
#include <locale.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "common/text.hpp"
#include "platform/keeper.hpp"
#include "platform/open_file.hpp"
#include "platform/platform.hpp"

extern char** environ;

namespace wd::platform {

fs::path temp_dir() {
  std::error_code ec;
  auto p = fs::temp_directory_path(ec);
  if (ec) return "/tmp";
  return p;
}

Result<fs::path> create_private_temp_file(const std::string& prefix, const std::string& extension) {
  std::string tmpl = (temp_dir() / (prefix + "XXXXXX")).string();
  int suffix_len = 0;
  if (!extension.empty()) {
    tmpl += "." + extension;
    suffix_len = static_cast<int>(extension.size() + 1);
  }
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  int fd = ::mkstemps(buf.data(), suffix_len);  // created with mode 0600
  if (fd < 0) return fail(std::string("Cannot create a temporary file: ") + std::strerror(errno));
  ::fchmod(fd, S_IRUSR | S_IWUSR);
  ::close(fd);
  return fs::path(buf.data());
}

void ignore_sigpipe() { ::signal(SIGPIPE, SIG_IGN); }

Status spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("No program given");
  // Everything the new process needs is built here, before the spawn.
  std::vector<char*> args;
  static char sh[] = "/bin/sh", dash_c[] = "-c", script[] = "\"$@\" &", name[] = "sh";
  for (char* a : {sh, dash_c, script, name}) args.push_back(a);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (::posix_spawn_file_actions_init(&actions) != 0) return fail("Cannot start " + argv[0]);
  if (::posix_spawnattr_init(&attr) != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return fail("Cannot start " + argv[0]);
  }
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The program gets its three streams and nothing else of ours (sockets, pipes, files).
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Signals we ignore (SIGPIPE) would stay ignored in the program; it gets the defaults.
  sigset_t defaults, empty;
  ::sigemptyset(&defaults);
  ::sigaddset(&defaults, SIGPIPE);
  ::sigaddset(&defaults, SIGCHLD);
  ::sigemptyset(&empty);
  ::posix_spawnattr_setsigdefault(&attr, &defaults);
  ::posix_spawnattr_setsigmask(&attr, &empty);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(std::string("Cannot start ") + argv[0] + ": " + std::strerror(rc));
  // The shell backgrounds the program and ends at once.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return {};
}

Status open_with_default(const std::string& file_or_url) {
  if (file_or_url.empty()) return fail("Nothing to open");
  if (!find_program("xdg-open")) return fail("No program to open files with (xdg-open is missing)");
  return spawn_detached({"xdg-open", file_or_url});
}

Status open_with_default_checked(const std::string& file_or_url, std::chrono::milliseconds settle) {
  if (file_or_url.empty()) return fail("Nothing to open");
  if (!find_program("xdg-open")) return fail("No program to open files with (xdg-open is missing)");
  ProcessSpec spec;
  spec.argv = {"xdg-open", file_or_url};
  spec.timeout = settle;
  spec.max_output = 64 * 1024;
  auto r = run_process(spec);
  if (!r) return fail(r.error());
  // A program that took the file may keep xdg-open waiting: past `settle` that is an open.
  if (r->timed_out || r->exit_code == 0) return {};
  std::string reason(trim(r->err));
  if (auto nl = reason.find('\n'); nl != std::string::npos) reason.resize(nl);
  if (reason.empty()) reason = "xdg-open ended with status " + std::to_string(r->exit_code);
  return fail(reason);
}

static std::string file_uri(const fs::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) abs = path;
  std::string out = "file://";
  for (unsigned char c : abs.string()) {
    const bool plain = std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

Status reveal_in_file_manager(const fs::path& path) {
  std::error_code ec;
  const bool folder_given = fs::is_directory(path, ec);
  fs::path folder = folder_given ? path : path.parent_path();
  if (folder.empty()) folder = ".";
  // A file manager on the session bus shows the file selected in its folder (ShowItems of
  // org.freedesktop.FileManager1); without one the folder opens. The URI is percent-encoded, so
  // the GVariant text holds no quote or backslash of the path; both go as arguments, no shell
  // text is built from them.
  if (!folder_given && std::getenv("DBUS_SESSION_BUS_ADDRESS") && find_program("gdbus") && find_program("xdg-open")) {
    const std::string items = "['" + file_uri(path) + "']";
    return spawn_detached({"/bin/sh", "-c",
                           "gdbus call --session --dest org.freedesktop.FileManager1 --object-path "
                           "/org/freedesktop/FileManager1 --method org.freedesktop.FileManager1.ShowItems "
                           "\"$1\" '' || xdg-open \"$2\"",
                           "reveal", items, folder.string()});
  }
  return open_with_default(folder.string());
}

Status reveal_in_file_manager_checked(const fs::path& path, std::chrono::milliseconds settle) {
  std::error_code ec;
  const bool folder_given = fs::is_directory(path, ec);
  fs::path folder = folder_given ? path : path.parent_path();
  if (folder.empty()) folder = ".";
  if (!folder_given && std::getenv("DBUS_SESSION_BUS_ADDRESS") && find_program("gdbus")) {
    ProcessSpec spec;
    spec.argv = {"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                 "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
                 "['" + file_uri(path) + "']", ""};
    spec.timeout = settle;
    spec.max_output = 64 * 1024;
    // Shown only when the file manager answered; no answer, a refusal or a hang opens the folder.
    if (auto r = run_process(spec); r && !r->timed_out && r->exit_code == 0) return {};
  }
  return open_with_default_checked(folder.string(), settle);
}

std::optional<fs::path> find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (::access(name.c_str(), X_OK) == 0) return fs::path(name);
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= p.size()) {
    auto end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    fs::path cand = end > start ? fs::path(p.substr(start, end - start)) : fs::path(".");
    cand /= name;
    if (::access(cand.c_str(), X_OK) == 0 && !fs::is_directory(cand)) return cand;
    start = end + 1;
  }
  return std::nullopt;
}

Process::Process(Process&& o) noexcept
    : pid_(o.pid_), group_(o.group_), kept_(o.kept_), in_(o.in_), out_(o.out_), err_(o.err_), exit_(o.exit_), signal_(o.signal_) {
  o.pid_ = -1;
  o.in_ = o.out_ = o.err_ = -1;
}

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    this->~Process();
    pid_ = o.pid_;
    group_ = o.group_;
    kept_ = o.kept_;
    in_ = o.in_;
    out_ = o.out_;
    err_ = o.err_;
    exit_ = o.exit_;
    signal_ = o.signal_;
    o.pid_ = -1;
    o.in_ = o.out_ = o.err_ = -1;
  }
  return *this;
}

Process::~Process() {
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
  if (pid_ > 0 && !exit_) {
    kill();
    int st;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
  }
  if (pid_ > 0 && group_) ::killpg(pid_, SIGKILL);
}


Result<Process> Process::start(const ProcessSpec& spec) {
  if (spec.argv.empty()) return fail("No program given");
  auto program = find_program(spec.argv[0]);
  if (!program) return fail("Program not found: " + spec.argv[0]);

  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return fail(std::strerror(errno));
  }
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) ::close(fd);
    return fail(std::strerror(errno));
  }

  // Environment: inherited, with the caller's additions replacing same-named entries.
  std::vector<std::string> env_store;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    std::string key = entry.substr(0, eq);
    if (spec.env.count(key)) continue;
    if (std::find(spec.env_remove.begin(), spec.env_remove.end(), key) != spec.env_remove.end()) continue;
    env_store.push_back(std::move(entry));
  }
  for (const auto& [k, v] : spec.env)
    if (std::find(spec.env_remove.begin(), spec.env_remove.end(), k) == spec.env_remove.end()) env_store.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::string program_path = program->string();
  std::string cwd = spec.cwd ? spec.cwd->string() : std::string();
  const bool keeper = spec.end_with_parent || spec.end_with_process;
  const pid_t parent = ::getpid();
  // A kept program is started through the keeper program when it is there:
  // "workdeck-keeper PARENT PROGRAM ARGV0 ARGS…".
  const std::string keeper_exe = keeper ? keeper_program() : "";
  const bool keeper_by_exec = !keeper_exe.empty();
  std::vector<std::string> keeper_head;
  std::vector<char*> spawn_argv = argv;
  std::string spawn_path = program_path;
  if (keeper_by_exec) {
    keeper_head = {keeper_exe, std::to_string(spec.end_with_process ? -parent : parent), program_path};
    spawn_argv.clear();
    for (auto& h : keeper_head) spawn_argv.push_back(h.data());
    spawn_argv.insert(spawn_argv.end(), argv.begin(), argv.end());
    spawn_path = keeper_exe;
  }

  // posix_spawn (vfork-like, no copy of our address space) whenever it can do all the child
  // set-up; a working folder it cannot enter keeps the fork path, whose child reports it.
  pid_t pid = -1;
  bool spawned = false;
  const bool own_group = spec.own_process_group || keeper;
  if (!keeper || keeper_by_exec) {
    struct stat st {};
    const bool cwd_ok = cwd.empty() || (::stat(cwd.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(cwd.c_str(), X_OK) == 0);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (cwd_ok && ::posix_spawn_file_actions_init(&actions) == 0) {
      if (::posix_spawnattr_init(&attr) == 0) {
        ::posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
        ::posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
        ::posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
        // Nothing of ours above the three streams reaches the program (listening sockets, other
        // children's pipes, open stores), whether or not it was opened close-on-exec.
        ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        if (!cwd.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        short flags = POSIX_SPAWN_SETSIGDEF;
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        ::posix_spawnattr_setsigdefault(&attr, &defaults);
        if (own_group) {
          flags |= POSIX_SPAWN_SETPGROUP;
          ::posix_spawnattr_setpgroup(&attr, 0);
        }
        ::posix_spawnattr_setflags(&attr, flags);
        int rc = ::posix_spawn(&pid, spawn_path.c_str(), &actions, &attr, spawn_argv.data(), envp.data());
        spawned = rc == 0;
        if (!spawned) pid = -1;
        ::posix_spawnattr_destroy(&attr);
      }
      ::posix_spawn_file_actions_destroy(&actions);
    }
  }
  if (!spawned) pid = ::fork();
  if (pid < 0) {
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      ::close(fd);
    return fail(std::string("Cannot start ") + spec.argv[0] + ": " + std::strerror(errno));
  }
  if (pid == 0) {
    if (own_group) ::setpgid(0, 0);
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::signal(SIGPIPE, SIG_DFL);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
      const char msg[] = "cannot enter the working folder\n";
      (void)!::write(2, msg, sizeof msg - 1);
      ::_exit(126);
    }
    // Everything but the three streams closes, so the program alone holds its pipes and gets
    // nothing else of ours.
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
    if (keeper) {
      run_keeper(program_path.c_str(), argv.data(), envp.data(), parent, spec.end_with_process);
    }
    ::execve(program_path.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  // Set on both sides so that the group exists before either side relies on it.
  if (own_group) ::setpgid(pid, pid);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  Process p;
  p.pid_ = pid;
  p.group_ = own_group;
  p.kept_ = keeper;
  p.in_ = in_pipe[1];
  p.out_ = out_pipe[0];
  p.err_ = err_pipe[0];
  return p;
}

bool Process::write_stdin(std::string_view data) {
  if (in_ < 0) return false;
  ignore_sigpipe();
  while (!data.empty()) {
    ssize_t n = ::write(in_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        // Left non-blocking by pump: wait until the pipe takes more.
        pollfd w{in_, POLLOUT, 0};
        ::poll(&w, 1, -1);
        continue;
      }
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void Process::close_stdin() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

namespace {

// Reads what one polled pipe has ready into `sink`; at its end or on an error the pipe is closed
// and `fd` becomes -1. `idx` -1: the pipe was not polled.
void drain_polled(const pollfd* fds, int idx, int& fd, std::string& sink) {
  if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
  char buf[65536];
  ssize_t got = ::read(fd, buf, sizeof buf);
  if (got > 0) {
    sink.append(buf, static_cast<std::size_t>(got));
  } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
    ::close(fd);
    fd = -1;
  }
}

}  // namespace

bool Process::read_some(std::string& out, std::string& err, std::chrono::milliseconds wait) {
  if (out_ < 0 && err_ < 0) return false;
  pollfd fds[2];
  int n = 0;
  int idx_out = -1, idx_err = -1;
  if (out_ >= 0) {
    idx_out = n;
    fds[n++] = {out_, POLLIN, 0};
  }
  if (err_ >= 0) {
    idx_err = n;
    fds[n++] = {err_, POLLIN, 0};
  }
  int r = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(wait.count()));
  if (r <= 0) return true;
  drain_polled(fds, idx_out, out_, out);
  drain_polled(fds, idx_err, err_, err);
  return out_ >= 0 || err_ >= 0;
}

bool Process::pump(std::string_view& input, std::string& out, std::string& err, std::chrono::milliseconds wait,
                   bool more_input) {
  if (in_ >= 0 && input.empty() && !more_input) close_stdin();
  if (in_ < 0) input = {};
  if (in_ < 0 && out_ < 0 && err_ < 0) return false;
  if (in_ >= 0) {
    ignore_sigpipe();
    int flags = ::fcntl(in_, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(in_, F_SETFL, flags | O_NONBLOCK);
  }
  pollfd fds[3];
  int n = 0;
  int idx_in = -1, idx_out = -1, idx_err = -1;
  if (in_ >= 0 && !input.empty()) {
    idx_in = n;
    fds[n++] = {in_, POLLOUT, 0};
  }
  if (out_ >= 0) {
    idx_out = n;
    fds[n++] = {out_, POLLIN, 0};
  }
  if (err_ >= 0) {
    idx_err = n;
    fds[n++] = {err_, POLLIN, 0};
  }
  int r = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(wait.count()));
  if (r < 0 && errno != EINTR) return false;
  if (r <= 0) return true;
  if (idx_in >= 0 && fds[idx_in].revents) {
    if (fds[idx_in].revents & (POLLERR | POLLHUP)) {
      // The child closed its standard input: what is left cannot be delivered.
      input = {};
      close_stdin();
    } else {
      // A pipe that polls writable takes at least one page without blocking; more is written
      // as far as the non-blocking pipe takes it.
      while (!input.empty()) {
        ssize_t w = ::write(in_, input.data(), std::min<std::size_t>(input.size(), 1 << 16));
        if (w > 0) {
          input.remove_prefix(static_cast<std::size_t>(w));
          continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) break;
        input = {};  // EPIPE or another error: the child does not take input any more
        break;
      }
      if (input.empty() && !more_input) close_stdin();
    }
  }
  drain_polled(fds, idx_out, out_, out);
  drain_polled(fds, idx_err, err_, err);
  return in_ >= 0 || out_ >= 0 || err_ >= 0;
}

namespace {
int decode_status(int status, int& signal) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) signal = WTERMSIG(status);
  return -1;
}
}  // namespace

int Process::wait() {
  if (exit_) return *exit_;
  if (pid_ <= 0) return -1;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) {
      exit_ = -1;
      return -1;
    }
  }
  exit_ = decode_status(status, signal_);
  return *exit_;
}

std::optional<int> Process::poll_exit() {
  if (exit_) return exit_;
  if (pid_ <= 0) return -1;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) exit_ = decode_status(status, signal_);
  return exit_;
}

void Process::kill() {
  // A live keeper kills the tree itself, programs that left the group included.
  if (pid_ > 0 && kept_ && !exit_) {
    ::kill(pid_, SIGUSR1);
    return;
  }
  if (pid_ > 0 && group_) ::killpg(pid_, SIGKILL);
  if (pid_ > 0 && !exit_) ::kill(pid_, SIGKILL);
}

void Process::terminate() {
  if (pid_ > 0 && group_) ::killpg(pid_, SIGTERM);
  if (pid_ > 0 && !exit_) ::kill(pid_, SIGTERM);
}

std::string signal_text(int signal) {
  if (const char* abbrev = ::sigabbrev_np(signal)) return "SIG" + std::string(abbrev) + " (" + std::to_string(signal) + ")";
  return "signal " + std::to_string(signal);
}

Result<ProcessResult> run_process(const ProcessSpec& spec) {
  auto started = Process::start(spec);
  if (!started) return fail(started.error());
  Process& p = *started;
  ProcessResult result;
  std::string_view pending = spec.stdin_data;
  const auto now = [] { return std::chrono::steady_clock::now(); };
  auto deadline = spec.timeout ? std::optional(now() + *spec.timeout) : std::nullopt;
  // Set once SIGTERM went out at the time-out: SIGKILL follows at this time.
  std::optional<std::chrono::steady_clock::time_point> kill_at;
  const auto over_cap = [&] {
    return spec.max_output > 0 && (result.out.size() > spec.max_output || result.err.size() > spec.max_output);
  };
  while (true) {
    auto wait = std::chrono::milliseconds(50);
    const auto limit = kill_at ? kill_at : deadline;
    if (limit) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*limit - now());
      if (left.count() < 0) {
        if (!kill_at && spec.kill_grace.count() > 0) {
          p.terminate();
          result.timed_out = true;
          kill_at = now() + spec.kill_grace;
          continue;
        }
        p.kill();
        result.timed_out = true;
        break;
      }
      wait = std::min(wait, left + std::chrono::milliseconds(1));
    }
    if (!p.pump(pending, result.out, result.err, wait)) break;
    if (over_cap()) {
      p.kill();
      result.output_exceeded = true;
      break;
    }
    if (spec.end_at_exit && p.poll_exit()) {
      // What is in the pipes now was written by the program (or what it left running) before
      // this: taken until a read brings nothing more.
      while (!over_cap()) {
        const std::size_t had = result.out.size() + result.err.size();
        if (!p.read_some(result.out, result.err, std::chrono::milliseconds(0))) break;
        if (result.out.size() + result.err.size() == had) break;
      }
      if (over_cap()) result.output_exceeded = true;
      if (spec.own_process_group) p.kill();
      break;
    }
  }
  if (kill_at) p.kill();  // whatever of the group outlived SIGTERM
  if (spec.max_output > 0) {
    if (result.out.size() > spec.max_output) result.out.resize(spec.max_output);
    if (result.err.size() > spec.max_output) result.err.resize(spec.max_output);
  }
  result.exit_code = p.wait();
  result.signal = p.term_signal();
  return result;
}

Result<void*> load_library(const std::string& file_name) {
  if (void* h = dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
  const char* why = dlerror();
  return fail(why ? std::string(why) : file_name + ": cannot be loaded");
}

void* library_symbol(void* library, const char* name) {
  return library ? dlsym(library, name) : nullptr;
}

Result<void*> load_own_library(const std::string& file_name, const std::string& build_copy) {
  std::vector<std::string> candidates;
  if (!build_copy.empty()) candidates.push_back(build_copy);
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    const std::string program(self, static_cast<std::size_t>(n));
    candidates.push_back(program.substr(0, program.rfind('/') + 1) + file_name);
  }
  std::string why = file_name + " is missing";
  for (const std::string& file : candidates) {
    if (::access(file.c_str(), R_OK) != 0) continue;
    auto handle = load_library(file);
    if (handle) return handle;
    why = handle.error();
  }
  return fail(why);
}

void lower_priority(int pid) {
  if (pid > 0) (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), 10);
}

// On Linux a thread has a nice value of its own, set through its thread id.
void lower_this_thread_priority() { lower_priority(static_cast<int>(::gettid())); }

std::size_t thread_count() {
  std::error_code ec;
  std::size_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return ec ? 0 : n;
}

namespace {

// The advice for the whole pages inside [data, data + size).
[[maybe_unused]] void advise_whole_pages(void* data, std::size_t size, int advice) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) / page * page;
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}

}  // namespace

void advise_large_buffer(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  advise_whole_pages(data, size, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

void advise_buffer_unused(void* data, std::size_t size) {
#ifdef MADV_FREE
  advise_whole_pages(data, size, MADV_FREE);
#else
  (void)data;
  (void)size;
#endif
}

void use_utf8_ctype() {
  const char* named = ::setlocale(LC_CTYPE, "");
  if (named && std::strcmp(::nl_langinfo(CODESET), "UTF-8") == 0) return;
  const std::string from_environment = named ? named : "C";
  // No locale named, one not installed, or one of another character set.
  if (!::setlocale(LC_CTYPE, "C.UTF-8")) ::setlocale(LC_CTYPE, from_environment.c_str());
}

}  // namespace wd::platform
