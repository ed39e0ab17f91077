#include "platform/folder_lock.hpp"
#include "platform/folder_watch.hpp"
#include "platform/open_file.hpp"
#include "platform/platform.hpp"
#include "platform/socket_owner.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <langinfo.h>
#include <locale.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>
#include <gtest/gtest.h>

#include "common/jobs.hpp"
#include "support/wait.hpp"

namespace wd::platform {
namespace {

// The owner of the other end of a loopback connection is this user; ends that are not a
// connection (another port, a closed socket) have no owner.
TEST(Platform, TheOwnerOfALoopbackPeerIsFoundByItsExactEnds) {
  auto bound = [](int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return std::pair<std::uint32_t, std::uint16_t>(ntohl(a.sin_addr.s_addr), ntohs(a.sin_port));
  };
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  const auto [server_addr, server_port] = bound(listener);
  at.sin_port = htons(server_port);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  const int accepted = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  const auto [client_addr, client_port] = bound(client);
  // A port nobody holds: a socket bound and closed again.
  const int gone = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(gone, reinterpret_cast<sockaddr*>(&any), sizeof any);
  const std::uint16_t gone_port = bound(gone).second;
  ::close(gone);
  struct Case {
    const char* what;
    std::uint16_t peer_port, our_port;
    bool found;
  };
  const Case cases[] = {
      {"the client seen from the server", client_port, server_port, true},
      {"the server seen from the client", server_port, client_port, true},
      {"the client's port with another of ours", client_port, gone_port, false},
      {"a closed port", gone_port, server_port, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto uid = tcp_peer_uid(client_addr, c.peer_port, server_addr, c.our_port);
    if (c.found) {
      ASSERT_TRUE(uid.has_value());
      EXPECT_EQ(*uid, current_uid());
    } else {
      EXPECT_FALSE(uid.has_value());
    }
  }
  ::close(accepted);
  ::close(client);
  ::close(listener);
}

// Started where the environment names no locale (or one not installed), the program's text is
// UTF-8 all the same: a host name past ASCII reaches its ASCII form, as libcurl makes it for a
// send; a UTF-8 locale of the environment is kept.
TEST(Platform, TheCharacterSetIsUtf8WhateverTheEnvironmentNames) {
  const std::string old = ::setlocale(LC_CTYPE, nullptr);
  auto ascii_host = [] {
    CURLU* u = curl_url();
    char* host = nullptr;
    std::string out;
    if (curl_url_set(u, CURLUPART_URL, "http://b\xC3\xBC" "cher.localhost/", 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, CURLU_PUNYCODE) == CURLUE_OK)
      out = host;
    curl_free(host);
    curl_url_cleanup(u);
    return out;
  };
  for (const char* lang : {"C", "xx_YY.UTF-8", "C.UTF-8"}) {
    SCOPED_TRACE(lang);
    ::setlocale(LC_CTYPE, "C");
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_CTYPE");
    ::setenv("LANG", lang, 1);
    wd::platform::use_utf8_ctype();
    EXPECT_STREQ(::nl_langinfo(CODESET), "UTF-8");
    EXPECT_EQ(ascii_host(), "xn--bcher-kva.localhost");
  }
  ::setlocale(LC_CTYPE, old.c_str());
}

TEST(Platform, DataDirFollowsXdgThenHome) {
  std::string old_xdg = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("XDG_DATA_HOME", "/srv/xdg", 1);
  EXPECT_EQ(data_dir(), fs::path("/srv/xdg/Workdeck/data"));
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(data_dir(), fs::path("/home/u/.local/share/Workdeck/data"));
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  EXPECT_FALSE(data_dir());
  if (!old_home.empty()) ::setenv("HOME", old_home.c_str(), 1);
  if (!old_xdg.empty()) ::setenv("XDG_DATA_HOME", old_xdg.c_str(), 1);
}

TEST(Platform, PrivateTempFilesAreUniqueAndOwnerOnly) {
  auto a = create_private_temp_file("workdeck_preview_", "html");
  auto b = create_private_temp_file("workdeck_preview_", "html");
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->extension(), ".html");
  struct stat st {};
  ASSERT_EQ(::stat(a->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  fs::remove(*a);
  fs::remove(*b);
}

TEST(Platform, RunProcessPassesInputAndCollectsOutputs) {
  ProcessSpec spec;
  spec.argv = {"sh", "-c", "cat; echo err >&2; echo \"$WD_X\"; exit 3"};
  spec.stdin_data = std::string(200000, 'x');  // larger than a pipe buffer
  spec.env["WD_X"] = "value; rm -rf /";  // passed as data, never interpreted
  auto r = run_process(spec);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 3);
  std::string expected(200000, 'x');
  expected += "value; rm -rf /\n";
  EXPECT_EQ(r->out, expected);
  EXPECT_EQ(r->err, "err\n");
  EXPECT_EQ(r->signal, 0);
}

TEST(Platform, ChildEndedBySignalReportsItsNumber) {
  ProcessSpec spec;
  spec.argv = {"sh", "-c", "echo before; kill -TERM $$; echo after"};
  auto r = run_process(spec);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, -1);
  EXPECT_EQ(r->signal, 15);
  EXPECT_EQ(r->out, "before\n");
}

TEST(Platform, RunProcessArgumentsAreNotParsedByAShell) {
  ProcessSpec spec;
  spec.argv = {"printf", "%s|", "a b", "$(id)", ";ls"};
  auto r = run_process(spec);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "a b|$(id)|;ls|");
}

TEST(Platform, RunProcessTimeoutAndMissingProgram) {
  ProcessSpec spec;
  spec.argv = {"sleep", "5"};
  spec.timeout = std::chrono::milliseconds(100);
  auto r = run_process(spec);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  ProcessSpec missing;
  missing.argv = {"no-such-program-workdeck"};
  auto m = run_process(missing);
  ASSERT_FALSE(m);
  EXPECT_NE(m.error().find("no-such-program-workdeck"), std::string::npos);
}

TEST(Platform, ProcessWorkingFolder) {
  ProcessSpec spec;
  spec.argv = {"pwd"};
  spec.cwd = "/";
  auto r = run_process(spec);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "/\n");
}

TEST(Platform, RunProcessNeverStallsOnLargeInputAndOutput) {
  // Ten megabytes in and out: far beyond both pipe buffers in either order of the child's work.
  std::string input(10 * 1000 * 1000, '\0');
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>('a' + i % 26);
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::string expected_prefix;  // before the echoed input
  };
  const Case cases[] = {
      {"cat", {"cat"}, ""},
      // Answers ten megabytes before it reads a byte of its input.
      {"output first", {"sh", "-c", "head -c 10000000 /dev/zero | tr '\\0' z; cat"}, std::string(10000000, 'z')},
  };
  for (const auto& c : cases) {
    ProcessSpec spec;
    spec.argv = c.argv;
    spec.stdin_data = input;
    spec.timeout = std::chrono::seconds(60);
    auto r = run_process(spec);
    ASSERT_TRUE(r) << c.name;
    EXPECT_FALSE(r->timed_out) << c.name;
    EXPECT_EQ(r->exit_code, 0) << c.name;
    ASSERT_EQ(r->out.size(), c.expected_prefix.size() + input.size()) << c.name;
    EXPECT_TRUE(r->out.compare(0, c.expected_prefix.size(), c.expected_prefix) == 0) << c.name;
    EXPECT_TRUE(r->out.compare(c.expected_prefix.size(), input.size(), input) == 0) << c.name;
  }
}

TEST(Platform, RunProcessChildThatStopsReadingEndsCleanly) {
  ProcessSpec spec;
  spec.argv = {"head", "-c", "5"};
  spec.stdin_data = std::string(5 * 1000 * 1000, 'q');
  spec.timeout = std::chrono::seconds(30);
  auto r = run_process(spec);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->out, "qqqqq");
}

// Opening a file waits for the hand-over's answer: a refusal comes back with its reason, an open
// (or a hand-over still busy when the wait ends) is a success.
TEST(Platform, OpeningAFileReportsARefusal) {
  char tmpl[] = "/tmp/wd-open-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  ::setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
  struct Case {
    const char* script;
    bool opens;
    const char* reason;
  };
  const Case cases[] = {
      {"echo \"xdg-open: no method available for opening '$1'\" >&2; exit 3", false,
       "xdg-open: no method available for opening '/tmp/file.xyz'"},
      {"exit 4", false, "xdg-open ended with status 4"},
      {"exit 0", true, ""},
      {"exec sleep 30", true, ""},
  };
  for (const auto& c : cases) {
    {
      std::ofstream f(dir / "xdg-open");
      f << "#!/bin/sh\n" << c.script << "\n";
    }
    fs::permissions(dir / "xdg-open", fs::perms::owner_all);
    const auto st = open_with_default_checked("/tmp/file.xyz", std::chrono::milliseconds(300));
    EXPECT_EQ(static_cast<bool>(st), c.opens) << c.script;
    if (!c.opens && !st) {
      EXPECT_EQ(st.error(), c.reason);
    }
  }
  ::setenv("PATH", old_path.c_str(), 1);
  fs::remove_all(dir);
}

// A program we start gets its three streams and nothing else of ours, on every road a start
// takes (spawned, in its own group, under the keeper, detached), also where a descriptor of ours
// was opened without close-on-exec (a library's socket, a file).
TEST(Platform, AStartedProgramHoldsOnlyItsThreeStreams) {
  const int file = ::open("/dev/null", O_RDONLY);
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(file, 3);
  ASSERT_GE(sock, 3);
  // The shell's own descriptors, listed by a child of it (a pipe or a redirection of the shell
  // itself would add its own).
  const std::string list = "ls /proc/$$/fd";
  for (int road = 0; road < 3; ++road) {
    SCOPED_TRACE(road);
    ProcessSpec spec;
    spec.argv = {"sh", "-c", list};
    spec.own_process_group = road == 1;
    spec.end_with_parent = road == 2;
    auto r = run_process(spec);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "0\n1\n2\n");
  }
  // A detached program is found by its unique argument and its descriptors read from outside.
  const std::string mark = "30." + std::to_string(::getpid());
  ASSERT_TRUE(spawn_detached({"sleep", mark}));
  std::string pid;
  ASSERT_TRUE(testsupport::wait_until([&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
      std::ifstream in(e.path() / "cmdline", std::ios::binary);
      std::stringstream cmd;
      cmd << in.rdbuf();
      if (cmd.str() == std::string("sleep\0", 6) + mark + '\0') pid = e.path().filename().string();
    }
    return !pid.empty();
  }));
  // Right after its start the program itself holds a file for a moment (the loader reads its
  // libraries, the locale is read) and a busy machine may show it; a descriptor it was given
  // would stay to its end.
  const std::vector<std::string> three{"0", "1", "2"};
  std::vector<std::string> fds;
  EXPECT_TRUE(testsupport::wait_until([&] {
    fds.clear();
    std::error_code ec;
    for (fs::directory_iterator it(fs::path("/proc") / pid / "fd", ec), end; !ec && it != end; it.increment(ec))
      fds.push_back(it->path().filename().string());
    std::sort(fds.begin(), fds.end());
    return fds == three;
  })) << "descriptors of the program: " << ::testing::PrintToString(fds);
  ::kill(std::stoi(pid), SIGKILL);
  ::close(file);
  ::close(sock);
}

TEST(Platform, SpawnDetachedRunsTheProgramInItsOwnSessionWithItsArguments) {
  char tmpl[] = "/tmp/wd-spawn-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const fs::path out = dir / "out";
  // The program writes its arguments, its parent and its session, then renames the file into
  // place so that the test never reads half a file.
  const std::string script =
      "{ printf '%s|' \"$@\"; echo; echo \"$PPID $(cut -d' ' -f6 /proc/$$/stat)\"; } > \"$0.part\"; "
      "mv \"$0.part\" \"$0\"";
  ASSERT_TRUE(spawn_detached({"sh", "-c", script, out.string(), "a b", "$(id)", ";ls"}));
  // Nothing of ours waits for the program: its file is looked for until it is there.
  ASSERT_TRUE(wd::testsupport::wait_until([&] { return fs::exists(out); }, std::chrono::minutes(2),
                                          std::chrono::milliseconds(20)));
  std::ifstream in(out);
  std::string args, ids;
  std::getline(in, args);
  std::getline(in, ids);
  EXPECT_EQ(args, "a b|$(id)|;ls|");
  long ppid = 0, sid = 0;
  std::istringstream(ids) >> ppid >> sid;
  EXPECT_NE(ppid, ::getpid());     // not our child
  EXPECT_NE(sid, ::getsid(0));      // its own session
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // nothing of ours left to reap
  EXPECT_FALSE(spawn_detached({}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace wd::platform

namespace wd::platform {
namespace {

// Whether a process is still running (a zombie waiting for its reaper counts as ended).
bool alive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Waits (hang guard only) until none of the processes runs.
bool all_end(const std::vector<int>& pids) {
  return wd::testsupport::wait_until([&] { return std::none_of(pids.begin(), pids.end(), alive); },
                                     std::chrono::minutes(2), std::chrono::milliseconds(10));
}

// A program that leaves a child in its group and one in a session of its own, then prints the
// three pids and waits.
ProcessSpec tree_spec() {
  ProcessSpec spec;
  spec.argv = {"/bin/sh", "-c", "sleep 1000 & a=$!; setsid sleep 1000 & b=$!; echo $$ $a $b; wait"};
  spec.end_with_parent = true;
  return spec;
}

std::vector<int> read_pids(Process& p) {
  std::string out, err;
  for (int i = 0; i < 3000 && std::count(out.begin(), out.end(), ' ') < 2; ++i)
    if (!p.read_some(out, err, std::chrono::milliseconds(20))) break;
  std::istringstream in(out);
  std::vector<int> pids;
  for (int v; in >> v;) pids.push_back(v);
  return pids;
}

TEST(PlatformKeptProcess, AKillEndsTheWholeTreeAndReportsTheKill) {
  auto started = Process::start(tree_spec());
  ASSERT_TRUE(started) << started.error();
  const auto pids = read_pids(*started);
  ASSERT_EQ(pids.size(), 3u);
  for (int pid : pids) EXPECT_TRUE(alive(pid)) << pid;
  started->kill();
  started->wait();
  EXPECT_EQ(started->term_signal(), SIGKILL);
  EXPECT_TRUE(all_end(pids)) << "a program outlived the kill, its session of its own included";
}

TEST(PlatformKeptProcess, TheTreeEndsWithTheThreadThatStartedIt) {
  std::vector<int> pids;
  {
    // The job's thread starts the tree and goes away without a kill, as a worker that is killed
    // does; the runner's end joins it.
    jobs::JobRunner runner;
    runner.start("starter", [&](jobs::JobContext&) {
      auto started = Process::start(tree_spec());
      ASSERT_TRUE(started) << started.error();
      pids = read_pids(*started);
      new Process(std::move(*started));
    });
    runner.wait_idle();
  }
  ASSERT_EQ(pids.size(), 3u);
  EXPECT_TRUE(all_end(pids));
}

// A server a test's set-up starts from a job lives on after the job's thread ended, and ends
// with the test program however it ends (here: killed outright), its whole tree included.
TEST(PlatformKeptProcess, AProcessKeptForTheWholeProgramOutlivesItsThreadAndEndsWithTheProgram) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    std::vector<int> pids;
    {
      jobs::JobRunner runner;
      runner.start("starter", [&](jobs::JobContext&) {
        ProcessSpec spec = tree_spec();
        spec.end_with_parent = false;
        spec.end_with_process = true;
        auto started = Process::start(spec);
        if (!started) return;
        pids = read_pids(*started);
        new Process(std::move(*started));
      });
      runner.wait_idle();
    }
    // The starting thread is gone (joined); a program that followed it would be ending now.
    (void)run_process(ProcessSpec{{"true"}});
    std::string line;
    for (int pid : pids) line += std::to_string(alive(pid) ? pid : -pid) + " ";
    line += "\n";
    (void)!::write(report[1], line.data(), line.size());
    for (;;) ::pause();
  }
  ::close(report[1]);
  std::string line;
  char c;
  while (::read(report[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(report[0]);
  std::vector<int> pids;
  std::istringstream in(line);
  for (int v; in >> v;) pids.push_back(v);
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  ASSERT_EQ(pids.size(), 3u) << line;
  for (int pid : pids) EXPECT_GT(pid, 0) << "ended with the thread that started it";
  for (int& pid : pids) pid = std::abs(pid);
  EXPECT_TRUE(testsupport::wait_until([&] { return std::none_of(pids.begin(), pids.end(), alive); }))
      << "a program outlived the test program";
}

TEST(PlatformKeptProcess, ExitStatusOutputAndInputPassThrough) {
  ProcessSpec spec;
  spec.argv = {"/bin/sh", "-c", "read x; echo got:$x; echo err >&2; exit 7"};
  spec.stdin_data = "hello\n";
  spec.end_with_parent = true;
  auto r = run_process(spec);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 7);
  EXPECT_EQ(r->out, "got:hello\n");
  EXPECT_EQ(r->err, "err\n");
  spec.argv = {"/bin/sh", "-c", "kill -TERM $$"};
  r = run_process(spec);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->signal, SIGTERM);
}


// A change made the moment the watch is armed is seen: a caller that reads the folder again then
// (as FrameReel's open folder does) misses nothing that came before the watch. A folder that
// cannot be watched says so and arms nothing.
TEST(FolderWatch, AChangeMadeWhenTheWatchIsArmedIsSeen) {
  const auto dir = std::filesystem::temp_directory_path() / ("wd_folder_watch_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::atomic<bool> cancel{false};
  int armed = 0;
  auto changed = wait_for_folder_change({dir}, cancel, std::chrono::milliseconds(50), [&] {
    ++armed;
    std::ofstream(dir / "new.wav") << "x";
  });
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_TRUE(*changed);
  EXPECT_EQ(armed, 1);

  armed = 0;
  auto missing = wait_for_folder_change({dir / "gone"}, cancel, std::chrono::milliseconds(50), [&] { ++armed; });
  EXPECT_FALSE(missing);
  EXPECT_EQ(armed, 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace wd::platform

namespace wd::platform {
namespace {

// A folder's lock refuses a second taker, in this process or another, and is free again once its
// holder lets go or its process dies (a kill leaves nothing stale behind).
TEST(FolderLock, OneHolderAtATimeAndFreeOnceItsProcessIsGone) {
  char pattern[] = "/tmp/workdeck-lock-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;

  LockAttempt first = lock_folder(dir, "x.lock");
  ASSERT_TRUE(first.lock.held()) << first.error;
  LockAttempt second = lock_folder(dir, "x.lock");
  EXPECT_FALSE(second.lock.held());
  EXPECT_TRUE(second.held_elsewhere);
  EXPECT_TRUE(second.error.empty()) << second.error;
  first.lock.release();
  LockAttempt third = lock_folder(dir, "x.lock");
  EXPECT_TRUE(third.lock.held()) << third.error;
  third.lock.release();

  // Another process holds it (util-linux flock, the same kind of lock) until it is killed.
  if (!find_program("flock")) GTEST_SKIP() << "flock is not installed (package util-linux)";
  ProcessSpec spec;
  // Without a fork: the process holding the lock is the one killed and waited for.
  spec.argv = {"flock", "--nonblock", "--no-fork", (dir / "x.lock").string(), "sleep", "600"};
  auto holder = Process::start(spec);
  ASSERT_TRUE(holder) << holder.error();
  ASSERT_TRUE(wd::testsupport::wait_until([&] { return lock_folder(dir, "x.lock").held_elsewhere; }));
  holder->kill();
  holder->wait();
  LockAttempt after = lock_folder(dir, "x.lock");
  EXPECT_TRUE(after.lock.held()) << after.error;
  after.lock.release();

  // Not a file to lock: a folder in its place is an error, not a holder.
  fs::create_directory(dir / "y.lock");
  LockAttempt odd = lock_folder(dir, "y.lock");
  EXPECT_FALSE(odd.lock.held());
  EXPECT_FALSE(odd.held_elsewhere);
  EXPECT_FALSE(odd.error.empty());
  fs::remove_all(dir);
}

// The one-writer lock holds whatever the lock file's mode or owner, as an ordinary user finds it
// (the test runs the takers in a child that has dropped to "nobody" when run as root): a lock
// file that cannot be opened for writing is locked through a read-only open; one that cannot be
// opened at all is refused as in the way; a folder where nothing can be made is read-only, and
// takes the lock once it is writable again.
TEST(FolderLock, TheLockHoldsWhateverTheLockFilesModeOrOwner) {
  char pattern[] = "/tmp/workdeck-lockmodes-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  const bool as_root = ::geteuid() == 0;
  const uid_t user = as_root ? 65534 : ::geteuid();
  const gid_t group = as_root ? 65534 : ::getegid();
  ::chmod(root.c_str(), 0755);
  struct Case {
    const char* name;
    mode_t lock_mode;      // 0: no lock file
    bool root_owned;       // the lock file is root's (what `sudo -E workdeck` leaves)
    mode_t folder_mode;
    const char* expected;  // what a first and a second taker find
  };
  std::vector<Case> cases{
      {"0600 lock", 0600, false, 0700, "held,elsewhere"},
      {"0400 lock", 0400, false, 0700, "held,elsewhere"},
      {"read-only folder with its lock", 0600, false, 0500, "held,elsewhere"},
      {"read-only folder without a lock", 0, false, 0500, "read-only,read-only"},
  };
  if (as_root) {
    cases.push_back({"root's 0644 lock", 0644, true, 0700, "held,elsewhere"});
    cases.push_back({"root's 0600 lock", 0600, true, 0700, "refused,refused"});
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const fs::path dir = root / ("case" + std::to_string(i));
    fs::create_directory(dir);
    if (c.lock_mode) {
      { std::ofstream(dir / "x.lock") << ""; }
      ASSERT_EQ(::chown((dir / "x.lock").c_str(), c.root_owned ? 0 : user, c.root_owned ? 0 : group), 0);
      ::chmod((dir / "x.lock").c_str(), c.lock_mode);
    }
    ASSERT_EQ(::chown(dir.c_str(), user, group), 0);
    ::chmod(dir.c_str(), c.folder_mode);
    // Two takers in a child of the user's: its findings come back through a pipe.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(out[0]);
      if (as_root && (::setgid(group) != 0 || ::setuid(user) != 0)) ::_exit(3);
      auto seen = [](const LockAttempt& a) {
        return std::string(a.lock.held() ? "held" : a.held_elsewhere ? "elsewhere" : a.read_only ? "read-only"
                                                : a.unopenable || a.in_the_way ? "refused" : "error:" + a.error);
      };
      LockAttempt first = lock_folder(dir, "x.lock");
      LockAttempt second = lock_folder(dir, "x.lock");
      const std::string line = seen(first) + "," + seen(second);
      if (::write(out[1], line.data(), line.size()) < 0) ::_exit(4);
      ::_exit(0);
    }
    ::close(out[1]);
    std::string got;
    char buf[256];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(got, c.expected);
  }
  // The read-only folder made writable: the next start takes the lock as usual.
  const fs::path later = root / "case3";
  ::chmod(later.c_str(), 0700);
  LockAttempt now = lock_folder(later, "x.lock");
  EXPECT_TRUE(now.lock.held()) << now.error;
  now.lock.release();
  fs::remove_all(root);
}

// A call waits for the owner's answer and gets that answer; a call left unanswered as the owner's
// window goes, or by an owner that went away, is told the owner is closing; one not answered in
// time is told so. With no listener (never opened, or its owner gone) a call fails at once.
TEST(FolderLock, AWakeCallGetsTheOwnersAnswerAndFailsAtOnceWithoutAListener) {
  char pattern[] = "/tmp/workdeck-wake-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const auto in_a_minute = [] { return std::chrono::steady_clock::now() + std::chrono::minutes(1); };
  EXPECT_EQ(call_owner(dir, "w", in_a_minute()), CallOutcome::NoListener);
  wd::jobs::JobRunner jobs;
  auto call = [&](std::chrono::steady_clock::time_point until) {
    return jobs.start("call", [&dir, until](wd::jobs::JobContext&) { return call_owner(dir, "w", until); });
  };
  auto outcome = [](auto& job) {
    EXPECT_TRUE(wd::testsupport::wait_until([&] { return job.finished(); }));
    auto got = job.take();
    return got && *got ? **got : CallOutcome::NoListener;
  };
  {
    auto listener = WakeListener::open(dir, "w");
    ASSERT_TRUE(listener) << listener.error();
    EXPECT_FALSE(listener->wait_for_call(std::chrono::milliseconds(0)));
    struct Case {
      const char* what;
      int calls;
      bool end;  // the owner's window goes instead of answering
      WakeAnswer answer;
      CallOutcome told;
    };
    const Case cases[] = {
        {"in front", 1, false, WakeAnswer::Front, CallOutcome::Front},
        {"two callers in front", 2, false, WakeAnswer::Front, CallOutcome::Front},
        {"closing", 1, false, WakeAnswer::Closing, CallOutcome::Closing},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<wd::jobs::Job<CallOutcome>> calls;
      for (int i = 0; i < c.calls; ++i) calls.push_back(call(in_a_minute()));
      ASSERT_TRUE(wd::testsupport::wait_until([&] { return listener->wait_for_call(std::chrono::milliseconds(20)); }));
      for (auto& j : calls) EXPECT_FALSE(j.finished()) << "told before the answer";
      listener->answer(c.answer);
      // A call that came after the answer is answered by the next.
      ASSERT_TRUE(wd::testsupport::wait_until([&] {
        if (listener->wait_for_call(std::chrono::milliseconds(20))) listener->answer(c.answer);
        return std::all_of(calls.begin(), calls.end(), [](auto& j) { return j.finished(); });
      }));
      for (auto& j : calls) EXPECT_EQ(outcome(j), c.told);
    }
    // Taken, not answered in time.
    {
      auto late = call(std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
      ASSERT_TRUE(wd::testsupport::wait_until([&] { return listener->wait_for_call(std::chrono::milliseconds(20)); }));
      EXPECT_EQ(outcome(late), CallOutcome::NoAnswer);
      listener->answer(WakeAnswer::Front);  // to a caller that has gone: no harm
    }
    // Taken as the window goes: told it is closing. So is every call after it, as it comes, also
    // where the note could not be made (a full folder), until the channel is taken away.
    {
      auto closing = call(in_a_minute());
      ASSERT_TRUE(wd::testsupport::wait_until([&] { return listener->wait_for_call(std::chrono::milliseconds(20)); }));
      listener->end();
      EXPECT_EQ(outcome(closing), CallOutcome::Closing);
      EXPECT_TRUE(fs::exists(dir / "w.ending"));
      fs::remove(dir / "w.ending");
      auto later = call(in_a_minute());
      ASSERT_TRUE(wd::testsupport::wait_until([&] {
        EXPECT_FALSE(listener->wait_for_call(std::chrono::milliseconds(20))) << "a call to the front after the end";
        return later.finished();
      }));
      EXPECT_EQ(outcome(later), CallOutcome::Closing);
      listener->close();
      EXPECT_FALSE(fs::exists(dir / "w"));
      EXPECT_EQ(call_owner(dir, "w", in_a_minute()), CallOutcome::NoListener);
    }
    // A second listener (the next owner after a crash) makes the channel afresh; its process
    // going away (the listener with it) leaves a taken call told it is closing.
    auto next = WakeListener::open(dir, "w");
    ASSERT_TRUE(next) << next.error();
    EXPECT_FALSE(fs::exists(dir / "w.ending"));
    auto orphan = call(in_a_minute());
    ASSERT_TRUE(wd::testsupport::wait_until([&] { return next->wait_for_call(std::chrono::milliseconds(20)); }));
    *next = WakeListener();
    EXPECT_EQ(outcome(orphan), CallOutcome::Closing);
  }
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(call_owner(dir, "w", in_a_minute()), CallOutcome::NoListener);  // the channel is there, nobody listens
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  fs::remove_all(dir);
}

// Something other than a file in the lock's place (left there by hand or by another program)
// guards nothing: a start is told what is there instead of running beside another one.
TEST(FolderLock, AStartIsToldWhatIsInThePlaceOfTheLockFile) {
  using Outcome = FolderClaim::Outcome;
  char pattern[] = "/tmp/workdeck-in-the-way-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }},
      {"a link", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "elsewhere", p); }},
      {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a socket",
       [](const fs::path& p) {
         auto listener = WakeListener::open(p.parent_path(), p.filename().string());
         ASSERT_TRUE(listener) << listener.error();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path lock = dir / "x.lock";
    c.make(lock);
    for (int start = 0; start < 2; ++start) {
      FolderClaim claim = claim_folder(dir, "x.lock", "w", std::chrono::milliseconds(300));
      EXPECT_EQ(claim.outcome, Outcome::InTheWay) << claim.error;
      EXPECT_FALSE(claim.lock.held());
      EXPECT_NE(claim.error.find(lock.string() + " is " + c.what), std::string::npos) << claim.error;
    }
    fs::remove_all(lock);
  }
  // Once it is gone, the folder is guarded again.
  FolderClaim claim = claim_folder(dir, "x.lock", "w", std::chrono::milliseconds(300));
  EXPECT_EQ(claim.outcome, Outcome::Held) << claim.error;
  claim.lock.release();
  fs::remove_all(dir);
}

// A channel in a folder whose path is too long for a socket address is reached all the same.
TEST(FolderLock, AWakeCallReachesAListenerInADeepFolder) {
  char pattern[] = "/tmp/workdeck-wake-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  fs::path dir = pattern;
  while (dir.string().size() < 150) dir /= "a-rather-long-folder-name";
  fs::create_directories(dir);
  auto listener = WakeListener::open(dir, "w");
  ASSERT_TRUE(listener) << listener.error();
  EXPECT_EQ(fs::status(dir / "w").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  wd::jobs::JobRunner jobs;
  auto call = jobs.start("call", [&dir](wd::jobs::JobContext&) {
    return call_owner(dir, "w", std::chrono::steady_clock::now() + std::chrono::minutes(1));
  });
  ASSERT_TRUE(wd::testsupport::wait_until([&] { return listener->wait_for_call(std::chrono::milliseconds(20)); }));
  listener->answer(WakeAnswer::Front);
  ASSERT_TRUE(wd::testsupport::wait_until([&] { return call.finished(); }));
  auto got = call.take();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, CallOutcome::Front);
  fs::remove_all(pattern);
}

// A start takes a free folder, is told a running owner came to the front once it answers, waits
// for an owner whose window is closing (by its note, or by its answer to the call) and takes the
// folder once that one's process has ended, and says which of these it found.
TEST(FolderLock, AStartWaitsForAClosingOwnerAndCallsARunningOne) {
  using Outcome = FolderClaim::Outcome;
  char pattern[] = "/tmp/workdeck-claim-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const auto wait = std::chrono::milliseconds(300);
  wd::jobs::JobRunner jobs;
  auto claim = [&](std::chrono::milliseconds within) {
    return jobs.start("claim", [&dir, within](wd::jobs::JobContext&) {
      FolderClaim c = claim_folder(dir, "x.lock", "w", within);
      return std::make_pair(c.outcome, c.lock.held());
    });
  };
  auto outcome = [](auto& job) {
    EXPECT_TRUE(wd::testsupport::wait_until([&] { return job.finished(); }));
    auto got = job.take();
    return got && *got ? **got : std::make_pair(Outcome::Unguarded, false);
  };
  {
    FolderClaim free = claim_folder(dir, "x.lock", "w", wait);
    ASSERT_EQ(free.outcome, Outcome::Held) << free.error;
    // The owner runs and listens: the call reaches it, and the start is told once it answers.
    auto listener = WakeListener::open(dir, "w");
    ASSERT_TRUE(listener) << listener.error();
    auto called = claim(std::chrono::minutes(1));
    ASSERT_TRUE(wd::testsupport::wait_until([&] { return listener->wait_for_call(std::chrono::milliseconds(20)); }));
    EXPECT_FALSE(called.finished());
    listener->answer(WakeAnswer::Front);
    EXPECT_EQ(outcome(called).first, Outcome::Called);
    // An owner that takes the call and never answers is not one the start can bring forward.
    auto unanswered = claim(wait);
    ASSERT_TRUE(wd::testsupport::wait_until([&] { return listener->wait_for_call(std::chrono::milliseconds(20)); }));
    EXPECT_EQ(outcome(unanswered).first, Outcome::Unreachable);
    listener->answer(WakeAnswer::Front);
    // Its window closes but its process goes on past the wait.
    listener->end();
    EXPECT_TRUE(fs::exists(dir / "w.ending"));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(claim_folder(dir, "x.lock", "w", wait).outcome, Outcome::Closing);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, wait);
  }
  // The owner is gone without its exit's end (a kill): its note is cleared by the start that
  // takes the folder.
  ASSERT_TRUE(fs::exists(dir / "w.ending"));
  FolderClaim next = claim_folder(dir, "x.lock", "w", wait);
  ASSERT_EQ(next.outcome, Outcome::Held) << next.error;
  EXPECT_FALSE(fs::exists(dir / "w.ending"));
  // A running owner nobody can call (its channel was left by the last one) is told so within a
  // moment.
  {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(claim_folder(dir, "x.lock", "w", std::chrono::minutes(1)).outcome, Outcome::Unreachable);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, kNoChannelGrace + std::chrono::seconds(5));
  }
  // An owner that has taken the folder and opens its channel a moment later is called on it.
  {
    auto early = claim(std::chrono::minutes(1));
    EXPECT_FALSE(wd::testsupport::wait_until([&] { return early.finished(); }, std::chrono::milliseconds(300)))
        << "told before the owner could open its channel";
    auto listener = WakeListener::open(dir, "w");
    ASSERT_TRUE(listener) << listener.error();
    ASSERT_TRUE(wd::testsupport::wait_until([&] { return listener->wait_for_call(std::chrono::milliseconds(20)); }));
    listener->answer(WakeAnswer::Front);
    EXPECT_EQ(outcome(early).first, Outcome::Called);
  }
  // An owner whose note could not be made (a full folder) is waited for all the same: its
  // channel says it is closing until it lets go of the folder.
  {
    auto listener = WakeListener::open(dir, "w");
    ASSERT_TRUE(listener) << listener.error();
    listener->end();
    fs::remove(dir / "w.ending");
    auto waiting = claim(std::chrono::minutes(1));
    // Past the moment a start gives an owner without a channel.
    EXPECT_FALSE(wd::testsupport::wait_until(
        [&] {
          listener->wait_for_call(std::chrono::milliseconds(20));
          return waiting.finished();
        },
        kNoChannelGrace + std::chrono::milliseconds(500)))
        << "told before the owner let go of the folder";
    leave_folder(next.lock, *listener);
    const auto [told, held] = outcome(waiting);
    EXPECT_EQ(told, Outcome::Held);
    EXPECT_TRUE(held);
    next = claim_folder(dir, "x.lock", "w", wait);
    ASSERT_EQ(next.outcome, Outcome::Held) << next.error;
  }
  // A call that comes as the owner decides to close is told it is closing: the start waits for
  // the owner's end and then holds the folder.
  {
    auto listener = WakeListener::open(dir, "w");
    ASSERT_TRUE(listener) << listener.error();
    auto racing = claim(std::chrono::minutes(1));
    ASSERT_TRUE(wd::testsupport::wait_until([&] { return listener->wait_for_call(std::chrono::milliseconds(20)); }));
    listener->end();
    ASSERT_TRUE(fs::exists(dir / "w.ending"));
    EXPECT_FALSE(racing.finished());
    // An owner at the end of its exit leaves nothing behind, and the folder free.
    leave_folder(next.lock, *listener);
    EXPECT_FALSE(next.lock.held());
    const auto [told, held] = outcome(racing);
    EXPECT_EQ(told, Outcome::Held);
    EXPECT_TRUE(held);
    EXPECT_FALSE(fs::exists(dir / "w.ending"));
    EXPECT_FALSE(fs::exists(dir / "w"));
  }
  FolderClaim again = claim_folder(dir, "x.lock", "w", wait);
  EXPECT_EQ(again.outcome, Outcome::Held) << again.error;
  again.lock.release();

  // Another process closing: the start waits for it to end, then holds the folder.
  if (!find_program("flock")) GTEST_SKIP() << "flock is not installed (package util-linux)";
  ProcessSpec spec;
  spec.argv = {"flock", "--nonblock", "--no-fork", (dir / "x.lock").string(), "sleep", "1"};
  auto holder = Process::start(spec);
  ASSERT_TRUE(holder) << holder.error();
  ASSERT_TRUE(wd::testsupport::wait_until([&] { return lock_folder(dir, "x.lock").held_elsewhere; }));
  std::ofstream(dir / "w.ending").close();
  FolderClaim after = claim_folder(dir, "x.lock", "w", std::chrono::minutes(1));
  EXPECT_EQ(after.outcome, Outcome::Held) << after.error;
  holder->wait();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace wd::platform
